/*
 * Checks and writes a fixed-layout header stored at kFirmwareImageHeaderOffset inside a firmware
 * image. The header holds a magic, the total image size, a CRC-32 over the whole image, a record
 * magic, version numbers, a target, a dirty flag and six NUL-terminated text fields.
 * firmware_image_seal zeroes the header, fills it from a FirmwareImageVersion and writes the CRC
 * last. firmware_image_check reads the same layout back through the shared offsets and
 * for_each_text. firmware_image_set_text fills a single text field before sealing.
 */
#include "toolbox/firmware_image.h"

#include <algorithm>
#include <cstring>

#include "toolbox/crc32.h"

namespace {

constexpr uint8_t kMagic[4] = {'T', 'V', 'I', 'M'};
constexpr uint16_t kRecordMagic = 0xBE40;

// Field offsets inside the header.
constexpr size_t kSizeOffset = 0x04;
constexpr size_t kCrcOffset = 0x08;
constexpr size_t kRecordMagicOffset = 0x0C;
constexpr size_t kMajorOffset = 0x0E;
constexpr size_t kMinorOffset = 0x0F;
constexpr size_t kTargetOffset = 0x10;
constexpr size_t kDirtyOffset = 0x11;
constexpr size_t kVersionOffset = 0x14;
constexpr size_t kGitHashOffset = 0x34;
constexpr size_t kGitBranchOffset = 0x44;
constexpr size_t kBuildDateOffset = 0x64;
constexpr size_t kOriginOffset = 0x70;
constexpr size_t kGitOriginOffset = 0x80;

// Little-endian read: the bytes {0x78, 0x56, 0x34, 0x12} give 0x12345678.
uint32_t get32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// Inverse of get32: the low byte is written first.
void put32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The image's CRC-32 with its own CRC field counted as zero.
uint32_t image_crc(std::span<const uint8_t> image) {
    // The CRC is fed in three pieces: the bytes before the field, four zero bytes in its place,
    // then everything after it. The stored value therefore never feeds into its own CRC, so check
    // and seal get the same result whatever the field holds.
    const size_t crc_at = kFirmwareImageHeaderOffset + kCrcOffset;
    constexpr uint8_t kZero[4] = {};
    uint32_t crc = crc32_calc_buffer(0, image.data(), crc_at);
    crc = crc32_calc_buffer(crc, kZero, sizeof(kZero));
    return crc32_calc_buffer(crc, image.data() + crc_at + 4, image.size() - crc_at - 4);
}

// The version record's text fields with their header offsets.
template <typename Version, typename Visit>
void for_each_text(Version& version, Visit visit) {
    // Both check and seal go through this list, so each field's offset and length are defined in
    // one place; each field is copied at its full array size.
    visit(std::span(version.version), kVersionOffset);
    visit(std::span(version.git_hash), kGitHashOffset);
    visit(std::span(version.git_branch), kGitBranchOffset);
    visit(std::span(version.build_date), kBuildDateOffset);
    visit(std::span(version.firmware_origin), kOriginOffset);
    visit(std::span(version.git_origin), kGitOriginOffset);
}

// True when a NUL occurs anywhere inside the span; a field that is all NUL also counts.
template <typename Field>
bool terminated(Field field) {
    return std::find(field.begin(), field.end(), '\0') != field.end();
}

}  // namespace

FirmwareImageCheck firmware_image_check(std::span<const uint8_t> image,
                                        FirmwareImageVersion* version) {
    // The size bounds are checked before any header byte is read.
    if (image.size() < kFirmwareImageMinSize || image.size() > kFirmwareImageMaxSize) {
        return FirmwareImageCheckBadSize;
    }
    const uint8_t* header = image.data() + kFirmwareImageHeaderOffset;
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0 ||
        (header[kRecordMagicOffset] | header[kRecordMagicOffset + 1] << 8) != kRecordMagic) {
        return FirmwareImageCheckBadMagic;
    }
    // The stored size must equal the span exactly, so bytes appended after sealing give BadSize.
    if (get32(header + kSizeOffset) != image.size()) return FirmwareImageCheckBadSize;
    if (get32(header + kCrcOffset) != image_crc(image)) return FirmwareImageCheckBadCrc;

    // The record is built locally, and *version is written only after every check passes; a failed
    // check leaves the caller's struct as it was.
    FirmwareImageVersion record;
    bool texts_ok = true;
    for_each_text(record, [&](std::span<char> field, size_t offset) {
        std::memcpy(field.data(), header + offset, field.size());
        // Every field is still copied after one fails; only the terminated test is skipped.
        texts_ok = texts_ok && terminated(field);
    });
    if (!texts_ok) return FirmwareImageCheckBadRecord;
    record.major = header[kMajorOffset];
    record.minor = header[kMinorOffset];
    record.target = header[kTargetOffset];
    record.dirty = header[kDirtyOffset] != 0;
    // version may be null when the caller only wants the status.
    if (version) *version = record;
    return FirmwareImageCheckOk;
}

// Any value outside the enum falls through to "unknown".
const char* firmware_image_check_text(FirmwareImageCheck check) {
    switch (check) {
        case FirmwareImageCheckOk:
            return "ok";
        case FirmwareImageCheckBadSize:
            return "bad size";
        case FirmwareImageCheckBadMagic:
            return "no image header";
        case FirmwareImageCheckBadCrc:
            return "CRC mismatch";
        case FirmwareImageCheckBadRecord:
            return "bad version record";
    }
    return "unknown";
}

bool firmware_image_seal(std::span<uint8_t> image, const FirmwareImageVersion& version) {
    // Both failures return before any write, so the image is left untouched and a header with an
    // unterminated field is never written.
    if (image.size() < kFirmwareImageMinSize || image.size() > kFirmwareImageMaxSize) return false;
    bool texts_ok = true;
    for_each_text(version, [&](std::span<const char> field, size_t) {
        texts_ok = texts_ok && terminated(field);
    });
    if (!texts_ok) return false;

    uint8_t* header = image.data() + kFirmwareImageHeaderOffset;
    // Zeroing the whole header first leaves the gaps between fields and the CRC field at zero, so
    // the same inputs always give the same bytes.
    std::memset(header, 0, kFirmwareImageHeaderSize);
    std::memcpy(header, kMagic, sizeof(kMagic));
    put32(header + kSizeOffset, static_cast<uint32_t>(image.size()));
    header[kRecordMagicOffset] = static_cast<uint8_t>(kRecordMagic);
    header[kRecordMagicOffset + 1] = static_cast<uint8_t>(kRecordMagic >> 8);
    header[kMajorOffset] = version.major;
    header[kMinorOffset] = version.minor;
    header[kTargetOffset] = version.target;
    header[kDirtyOffset] = version.dirty ? 1 : 0;
    for_each_text(version, [&](std::span<const char> field, size_t offset) {
        std::memcpy(header + offset, field.data(), field.size());
    });
    // The CRC goes last because it covers every other header byte written above.
    put32(header + kCrcOffset, image_crc(image));
    return true;
}

// Clears the whole field first, so every byte after the text is NUL. When the text does not fit
// with its terminator, it returns false and the field stays all zero. An 8-byte field takes at
// most 7 characters, so "abcdefgh" fails.
bool firmware_image_set_text(std::span<char> field, const char* text) {
    std::fill(field.begin(), field.end(), '\0');
    const size_t length = std::strlen(text);
    if (length >= field.size()) return false;
    std::memcpy(field.data(), text, length);
    return true;
}
