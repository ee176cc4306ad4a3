// The internal flash of the simulated board. The main firmware image is the file "flash.bin" of the
// state folder, replaced whole when programmed (written beside it, then renamed over it). The OTP
// area is the 512-byte file "otp.bin" (erased bytes 0xFF; a missing file is an erased area). The
// option bytes are those of a board that already left the factory corrected, so the set-up has
// nothing to change.
#include <algorithm>
#include <array>
#include <cstring>

#include "hal/tamo_hal_flash.h"
#include "host_board.h"
#include "tamo.h"
#include "toolbox/firmware_image.h"

namespace {

constexpr const char* kOtpFile = "otp.bin";
constexpr const char* kImageFile = "flash.bin";
uint32_t image_generation = 0;
constexpr uint8_t kErased = 0xFF;

using OtpArea = std::array<uint8_t, kTamoHalOtpSize>;

// Without a state folder the area lives in memory for the run.
OtpArea memory_area = [] {
    OtpArea area;
    area.fill(kErased);
    return area;
}();

OtpArea read_area() {
    if (hostboard::state_dir().empty()) return memory_area;
    OtpArea area;
    if (!hostboard::read_state_file(kOtpFile, area)) area.fill(kErased);
    return area;
}

bool write_area(const OtpArea& area) {
    if (hostboard::state_dir().empty()) {
        memory_area = area;
        return true;
    }
    return hostboard::write_state_file(kOtpFile, area);
}

// The offset of [address, address + size) inside the area; crashes when the range leaves it.
size_t area_offset(uint32_t address, size_t size) {
    tamo_assert(address >= kTamoHalOtpBase && address - kTamoHalOtpBase <= kTamoHalOtpSize &&
                size <= kTamoHalOtpSize - (address - kTamoHalOtpBase));
    return address - kTamoHalOtpBase;
}

}  // namespace

void tamo_hal_flash_init() {}

bool tamo_hal_flash_program_otp(uint32_t address, const void* data, size_t size) {
    const size_t offset = area_offset(address, size);
    tamo_assert(offset % kTamoHalOtpRowSize == 0 && data != nullptr);
    // Whole rows are written, the last one padded: every byte of them must still be erased.
    const size_t rows_end =
        std::min<size_t>(kTamoHalOtpSize, (offset + size + kTamoHalOtpRowSize - 1) /
                                              kTamoHalOtpRowSize * kTamoHalOtpRowSize);
    OtpArea area = read_area();
    if (!std::all_of(area.begin() + offset, area.begin() + rows_end,
                     [](uint8_t byte) { return byte == kErased; })) {
        return false;
    }
    std::memcpy(area.data() + offset, data, size);
    return write_area(area);
}

void tamo_hal_flash_read_otp(uint32_t address, void* out, size_t size) {
    const size_t offset = area_offset(address, size);
    tamo_assert(out != nullptr || size == 0);
    const OtpArea area = read_area();
    if (size > 0) std::memcpy(out, area.data() + offset, size);
}

namespace hostboard {

bool read_flash_image(std::vector<uint8_t>& image) {
    return read_state_file(kImageFile, image, kFirmwareImageMaxSize);
}

bool program_flash_image(std::span<const uint8_t> image) {
    ++image_generation;
    return write_state_file(kImageFile, image);
}

uint32_t flash_generation() {
    return image_generation;
}

}  // namespace hostboard
