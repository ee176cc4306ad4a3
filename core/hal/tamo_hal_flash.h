// The microcontroller's internal flash: the one-time option-byte correction and the
// one-time-programmable (OTP) area. An OTP row, once written, keeps its value for good.
#pragma once

#include <cstddef>
#include <cstdint>

// The OTP area: 512 bytes at this address, written in 16-byte rows; an erased word reads
// 0xFFFFFFFF.
inline constexpr uint32_t kTamoHalOtpBase = 0x0BFA0000;
inline constexpr uint32_t kTamoHalOtpSize = 512;
inline constexpr uint32_t kTamoHalOtpRowSize = 16;

// Board set-up: corrects the option bytes once when needed (the microcontroller then resets).
void tamo_hal_flash_init();

// Writes `size` bytes from `data` at `address` of the OTP area, row by row; a last partial row is
// padded with 0xFF. The whole range must lie in the area, `address` must start a row and `data`
// must be given (fatal checks). Returns false, writing nothing, when any row it touches is no
// longer erased. Thread context; blocks for the write.
bool tamo_hal_flash_program_otp(uint32_t address, const void* data, size_t size);

// Copies `size` bytes of the OTP area from `address` into `out` (on the device the area is plain
// memory). The range must lie in the area (fatal check). Any context.
void tamo_hal_flash_read_otp(uint32_t address, void* out, size_t size);
