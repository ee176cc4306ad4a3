/*
 * Supplies the shared test fixture for the graphics tests. SetUp resets the static state, starts a
 * virtual clock at 1000 ms, and installs hooks so the library reads that clock, logs into memory,
 * and fails the test if its lock is taken twice. It also registers an in-memory file driver on
 * letter C backed by `files`, and creates a 72 x 16 RGB888 front display and a 160 x 80 L8 back
 * display. Both displays share a flush callback that records each flushed area. advance and
 * refresh drive time and the timer handler, and expect_golden checks a display buffer against a
 * reference PNG.
 */
#include "gfx_test_support.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "png2bin.h"

namespace gfx_test {

// These statics are shared by every test, so SetUp resets each one and no test sees what an
// earlier test left behind.
uint32_t GfxTest::now_ms = 0;
std::vector<std::string> GfxTest::log_lines;
int GfxTest::lock_depth = 0;
int GfxTest::lock_count = 0;
FileMap GfxTest::files;
size_t GfxTest::heap_free_bytes = 0;
std::vector<FlushRecord> GfxTest::flushes;

namespace {

// The handle returned by fs_open points at the vector held in `files` rather than a copy of it, so
// the file's bytes stay owned by the map.
struct OpenFile {
    const std::vector<uint8_t>* data;
    uint32_t pos;
};

void* fs_open(gfx::FsDriver*, const char* path, uint8_t) {
    auto it = GfxTest::files.find(path);
    if (it == GfxTest::files.end()) return nullptr;
    return new OpenFile{&it->second, 0};
}

gfx::FsResult fs_close(gfx::FsDriver*, void* file) {
    delete static_cast<OpenFile*>(file);
    return gfx::FsResult::Ok;
}

gfx::FsResult fs_read(gfx::FsDriver*, void* file, void* buf, uint32_t btr, uint32_t* br) {
    auto* f = static_cast<OpenFile*>(file);
    // This subtraction cannot wrap because fs_seek clamps pos to the size; for example, size 10,
    // pos 8 and btr 5 give br 2 and pos 10, and the next read returns 0 bytes.
    const uint32_t left = static_cast<uint32_t>(f->data->size()) - f->pos;
    *br = std::min(btr, left);
    if (*br > 0) std::memcpy(buf, f->data->data() + f->pos, *br);
    f->pos += *br;
    return gfx::FsResult::Ok;
}

gfx::FsResult fs_seek(gfx::FsDriver*, void* file, uint32_t pos, gfx::FsWhence whence) {
    auto* f = static_cast<OpenFile*>(file);
    const uint32_t size = static_cast<uint32_t>(f->data->size());
    switch (whence) {
        case gfx::FsWhence::Set:
            f->pos = pos;
            break;
        case gfx::FsWhence::Current:
            f->pos += pos;
            break;
        case gfx::FsWhence::End:
            // Counts back from the end; on a 100-byte file, pos 30 gives 70, and any pos beyond
            // the size gives 0.
            f->pos = pos > size ? 0 : size - pos;
            break;
    }
    // Keeps reads from starting past the data; Set to 200 on a 100-byte file leaves pos at 100.
    f->pos = std::min(f->pos, size);
    return gfx::FsResult::Ok;
}

gfx::FsResult fs_tell(gfx::FsDriver*, void* file, uint32_t* pos) {
    *pos = static_cast<OpenFile*>(file)->pos;
    return gfx::FsResult::Ok;
}

// Records which display and area were flushed, so tests can tell which pixels were redrawn, then
// reports the flush done at once.
void flush_cb(gfx::Display* disp, const gfx::Area& area, uint8_t*) {
    GfxTest::flushes.push_back({disp, area});
    gfx::display_flush_ready(disp);
}

std::filesystem::path golden_dir() {
    return std::filesystem::path(GFX_GOLDEN_DIR);
}

}  // namespace

void GfxTest::SetUp() {
    now_ms = 1000;
    log_lines.clear();
    lock_depth = 0;
    lock_count = 0;
    files.clear();
    flushes.clear();
    // With SIZE_MAX, the heap_free hook reports ample memory unless a test lowers heap_free_bytes.
    heap_free_bytes = SIZE_MAX;
    gfx::Hooks hooks;
    hooks.tick_get = [] { return now_ms; };
    hooks.lock = [](void*) {
        // The library lock is not recursive: taking it twice would deadlock on the device.
        ASSERT_EQ(lock_depth, 0) << "library lock taken twice";
        ++lock_depth;
        ++lock_count;
    };
    hooks.unlock = [](void*) { --lock_depth; };
    hooks.log = [](gfx::LogLevel, const char* line) { log_lines.emplace_back(line); };
    hooks.fatal = [](const char* message) {
        std::fprintf(stderr, "gfx fatal: %s\n", message);
        std::abort();
    };
    hooks.heap_free = [] { return heap_free_bytes; };
    gfx::init(hooks);
    drive = gfx::FsDriver{};
    drive.letter = 'C';
    drive.open = fs_open;
    drive.close = fs_close;
    drive.read = fs_read;
    drive.seek = fs_seek;
    drive.tell = fs_tell;
    gfx::fs_register_driver(&drive);

    front = gfx::display_create(72, 16);
    // Both buffers start filled with 0xAA, so pixels never drawn differ from both black and white.
    front_buf.assign(72 * 16 * 3, 0xAA);
    gfx::display_set_color_format(front, gfx::ColorFormat::RGB888);
    gfx::display_set_buffer(front, front_buf.data(), static_cast<uint32_t>(front_buf.size()));
    gfx::display_set_flush_cb(front, flush_cb);
    back = gfx::display_create(160, 80);
    back_buf.assign(160 * 80, 0xAA);
    gfx::display_set_color_format(back, gfx::ColorFormat::L8);
    gfx::display_set_buffer(back, back_buf.data(), static_cast<uint32_t>(back_buf.size()));
    gfx::display_set_flush_cb(back, flush_cb);
}

void GfxTest::TearDown() {
    gfx::deinit();
}

void GfxTest::advance(uint32_t ms) {
    now_ms += ms;
    gfx::timer_handler();
}

// Runs the timer handler eight times, each after kRefreshPeriodMs of virtual time, so timers due
// within that span get to run.
void GfxTest::refresh() {
    for (int i = 0; i < 8; ++i) {
        advance(gfx::kRefreshPeriodMs);
    }
}

void GfxTest::expect_golden(gfx::Display* disp, const std::string& name) {
    const unsigned w = static_cast<unsigned>(gfx::display_get_width(disp));
    const unsigned h = static_cast<unsigned>(gfx::display_get_height(disp));
    const bool rgb = gfx::display_get_color_format(disp) == gfx::ColorFormat::RGB888;
    const uint8_t* buf = gfx::display_get_buffer(disp);
    std::vector<uint8_t> actual;
    // The front buffer holds each pixel as blue, green, red (rgb_at reads red from byte 2), so the
    // bytes are swapped into the red, green, blue order the PNG expects; L8 bytes are copied as
    // they are.
    if (rgb) {
        actual.resize(w * h * 3);
        for (size_t i = 0; i < w * h; ++i) {
            actual[i * 3 + 0] = buf[i * 3 + 2];
            actual[i * 3 + 1] = buf[i * 3 + 1];
            actual[i * 3 + 2] = buf[i * 3 + 0];
        }
    } else {
        actual.assign(buf, buf + w * h);
    }
    expect_golden_image(golden_dir(), name, w, h, rgb, actual);
}

void expect_golden_image(const std::filesystem::path& dir, const std::string& name, unsigned w,
                         unsigned h, bool rgb, const std::vector<uint8_t>& actual) {
    const LodePNGColorType type = rgb ? LCT_RGB : LCT_GREY;
    const auto ref_path = dir / (name + ".png");
    const auto actual_path = dir / (name + ".actual.png");
    std::vector<unsigned char> ref;
    unsigned rw = 0;
    unsigned rh = 0;
    const bool have_ref = std::filesystem::exists(ref_path) &&
                          lodepng::decode(ref, rw, rh, ref_path.string(), type, 8) == 0;
    // When GFX_UPDATE_GOLDEN is set and no readable reference exists, the current image becomes
    // the reference and the check passes; an existing reference that differs is not overwritten.
    if (!have_ref && std::getenv("GFX_UPDATE_GOLDEN") != nullptr) {
        ASSERT_EQ(lodepng::encode(ref_path.string(), actual, w, h, type, 8), 0u);
        return;
    }
    // A match needs the same size and identical bytes; it also removes any .actual.png left from
    // an earlier mismatch.
    if (have_ref && rw == w && rh == h && ref == actual) {
        std::filesystem::remove(actual_path);
        return;
    }
    lodepng::encode(actual_path.string(), actual, w, h, type, 8);
    ADD_FAILURE() << "image differs from " << ref_path << "; actual image written to "
                  << actual_path;
}

// Expects an RGB888 display and an in-range x and y, and returns the colour as 0xRRGGBB.
uint32_t rgb_at(const gfx::Display* disp, int x, int y) {
    const uint8_t* p = gfx::display_get_buffer(disp) + (y * gfx::display_get_width(disp) + x) * 3;
    return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

uint8_t lum_at(const gfx::Display* disp, int x, int y) {
    return gfx::display_get_buffer(disp)[y * gfx::display_get_width(disp) + x];
}

std::vector<uint8_t> make_bin(gfx::ColorFormat cf, uint16_t w, uint16_t h, uint16_t stride,
                              const std::vector<uint8_t>& data, uint16_t flags) {
    // The file is the png2bin header followed by the pixel data unchanged.
    const auto header = png2bin::bin_header(cf, w, h, stride, flags);
    std::vector<uint8_t> file(header.size() + data.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(data.begin(), data.end(), file.begin() + header.size());
    return file;
}

std::vector<uint8_t> make_png(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    std::vector<unsigned char> out;
    // EXPECT rather than ASSERT, so a failed encode marks the test failed but the function still
    // returns `out`.
    EXPECT_EQ(lodepng::encode(out, rgba, w, h, LCT_RGBA, 8), 0u);
    return out;
}

}  // namespace gfx_test
