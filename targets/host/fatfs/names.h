// Path and name rules of the FAT volumes: how a "<volume>:<path>" text splits into a volume number
// and entry names, which names FAT accepts, and how names compare.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fatfs/ff.h"

namespace hostfatfs {

struct ParsedPath {
    unsigned volume = 0;
    std::vector<std::string> names;  // entry names from the root; empty for the root itself
};

// FR_OK, FR_INVALID_DRIVE (a bad or missing volume number before ':') or FR_INVALID_NAME (a name
// FAT rejects: reserved characters, control characters, "." and "..", text that is not UTF-8,
// over 255 UTF-16 units).
// Trailing spaces and dots of a name are dropped, as FAT does.
FRESULT parse_path(std::string_view path, ParsedPath& out);

// The volume number of a path; FR_INVALID_DRIVE as above.
FRESULT parse_volume(std::string_view path, unsigned& volume, std::string_view& rest);

// True when `name` (one entry name, already trimmed) is a name FAT can hold.
bool valid_name(std::string_view name);

// Reads the first UTF-8 character of `text` (not empty) into `code_point` and drops it; false,
// leaving `text` as it was, when the text does not start with a well-formed character.
bool next_code_point(std::string_view& text, DWORD& code_point);

// The form names compare in: each character upper-cased (ff_wtoupper); a byte that starts no
// UTF-8 character stands for itself, outside the range of characters.
std::u32string fold_name(std::string_view name);

// Names compare as their upper-case forms.
bool same_name(std::string_view a, std::string_view b);

}  // namespace hostfatfs
