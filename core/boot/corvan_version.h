// The firmware version record: one constant instance built into the image, filled in by the
// build (commit, branch, date, dirty flag, release tag).
#pragma once

#include <cstdint>

typedef struct {
    uint16_t magic;  // 0xBE40
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;  // YYYY-MM-DD
    const char* version;     // release tag, or "unknown"
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;  // "Official"
    const char* git_origin;
} Version;

inline constexpr uint16_t kVersionMagic = 0xBE40;

// The record of the firmware the board runs, from the board support: the image in the internal
// flash carries it (toolbox/firmware_image.h), so on the device it is the built-in record. Valid
// until the next reset. Any thread.
const Version* tamo_hal_version_get_firmware_version();

// Field accessors: with a record, its field; with null, the running build's own value.
const Version* version_get();
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_gitbranchnum(const Version* version);  // always "0"
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);
