// The main firmware image: the bytes the internal flash holds from its first address, as an update
// package's `updater_dfu` file carries them. It tells what it is through an image header at a fixed
// offset behind the vector table, which holds the image's size, its CRC-32 and its version record.
//
// Layout (little-endian):
//
// | offset | size | contents                                                                |
// |--------|------|-------------------------------------------------------------------------|
// | 0x000  | 1024 | vector table (initial stack pointer, reset and interrupt handlers)      |
// | 0x400  | 256  | image header (below)                                                    |
// | 0x500  | ...  | program code and data, up to the image size                             |
//
// Image header (offsets from 0x400); texts are NUL-terminated and NUL-padded in their fields:
//
// | offset | size | field                                                                   |
// |--------|------|-------------------------------------------------------------------------|
// | 0x00   | 4    | magic "TVIM"                                                            |
// | 0x04   | 4    | image size in bytes, header included (0x500 .. 4 MiB)                   |
// | 0x08   | 4    | CRC-32 of the whole image, computed with these four bytes zero          |
// | 0x0C   | 2    | version record magic 0xBE40                                             |
// | 0x0E   | 1    | major                                                                   |
// | 0x0F   | 1    | minor                                                                   |
// | 0x10   | 1    | hardware target                                                         |
// | 0x11   | 1    | built from a modified tree (0 or 1)                                     |
// | 0x12   | 2    | zero                                                                    |
// | 0x14   | 32   | release version                                                         |
// | 0x34   | 16   | commit hash                                                             |
// | 0x44   | 32   | branch                                                                  |
// | 0x64   | 12   | build date (YYYY-MM-DD)                                                 |
// | 0x70   | 16   | firmware origin                                                         |
// | 0x80   | 128  | source repository URL                                                   |
//
// Pure functions on memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kFirmwareImageHeaderOffset = 0x400;
inline constexpr size_t kFirmwareImageHeaderSize = 0x100;
inline constexpr size_t kFirmwareImageMinSize =
    kFirmwareImageHeaderOffset + kFirmwareImageHeaderSize;
inline constexpr size_t kFirmwareImageMaxSize = 4 * 1024 * 1024;

// The version record as the image stores it.
struct FirmwareImageVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t target = 0;
    bool dirty = false;
    char version[32] = {};
    char git_hash[16] = {};
    char git_branch[32] = {};
    char build_date[12] = {};
    char firmware_origin[16] = {};
    char git_origin[128] = {};
};

enum FirmwareImageCheck {
    FirmwareImageCheckOk = 0,
    FirmwareImageCheckBadSize = 1,    // outside 0x500 .. 4 MiB, or not the size its header says
    FirmwareImageCheckBadMagic = 2,   // no image header, or no version record in it
    FirmwareImageCheckBadCrc = 3,     // the bytes are not those the image was sealed with
    FirmwareImageCheckBadRecord = 4,  // a text of the version record is not terminated
};

// Checks `image` and, when it is sound, copies its version record into `version` (may be null).
FirmwareImageCheck firmware_image_check(std::span<const uint8_t> image,
                                        FirmwareImageVersion* version);

// A short text for a check result ("ok", "bad size", ...).
const char* firmware_image_check_text(FirmwareImageCheck check);

// Writes the image header into `image` (0x500 .. 4 MiB bytes): magic, size, `version` and, last,
// the CRC-32 over the result. False, changing nothing, for a size outside those bounds or a text of
// `version` that is not terminated inside its field.
bool firmware_image_seal(std::span<uint8_t> image, const FirmwareImageVersion& version);

// Copies `text` into the field `field`; false, leaving it empty, when it does not fit with its
// terminator.
bool firmware_image_set_text(std::span<char> field, const char* text);
