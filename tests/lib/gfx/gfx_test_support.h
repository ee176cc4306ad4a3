// Test harness of the graphics library: host hooks (virtual tick, a checked lock, captured log),
// the two displays of the device (72 x 16 RGB888 front, 160 x 80 L8 back), an in-memory file
// system and golden-frame comparison against PNG files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gfx/core.h"
#include "gfx/display.h"
#include "gfx/fs.h"
#include "gfx/object.h"
#include "gfx/timer.h"

namespace gfx_test {

// Files of the in-memory drive, by path (without drive letter).
using FileMap = std::map<std::string, std::vector<uint8_t>>;

struct FlushRecord {
    gfx::Display* display;
    gfx::Area area;
};

class GfxTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Advances the virtual tick by ms and runs the timer handler (as the GUI thread does).
    void advance(uint32_t ms);
    // Runs refresh runs until both displays have nothing left to draw.
    void refresh();

    // Compares the display's buffer with tests/lib/gfx/golden/<name>.png; a mismatch writes
    // <name>.actual.png beside it. GFX_UPDATE_GOLDEN=1 (re)writes missing references.
    void expect_golden(gfx::Display* disp, const std::string& name);

  public:
    static uint32_t now_ms;
    static std::vector<std::string> log_lines;
    static int lock_depth;
    static int lock_count;
    static FileMap files;
    static size_t heap_free_bytes;  // what the heap hook reports
    static std::vector<FlushRecord> flushes;

  protected:
    gfx::Display* front = nullptr;
    gfx::Display* back = nullptr;
    std::vector<uint8_t> front_buf;
    std::vector<uint8_t> back_buf;
    gfx::FsDriver drive;
};

// Pixel of an RGB888 buffer as 0xRRGGBB.
uint32_t rgb_at(const gfx::Display* disp, int x, int y);

// Compares `pixels` (w x h, RGB or gray, rows top to bottom) with <dir>/<name>.png; a mismatch
// writes <name>.actual.png beside it. GFX_UPDATE_GOLDEN=1 (re)writes missing references.
void expect_golden_image(const std::filesystem::path& dir, const std::string& name, unsigned w,
                         unsigned h, bool rgb, const std::vector<uint8_t>& pixels);
// Pixel of an L8 buffer.
uint8_t lum_at(const gfx::Display* disp, int x, int y);

// Builds a ".bin" image file.
std::vector<uint8_t> make_bin(gfx::ColorFormat cf, uint16_t w, uint16_t h, uint16_t stride,
                              const std::vector<uint8_t>& data, uint16_t flags = 0);
// Encodes RGBA pixels as PNG.
std::vector<uint8_t> make_png(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba);

}  // namespace gfx_test
