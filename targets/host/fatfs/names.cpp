#include "names.h"

#include <algorithm>
#include <cctype>

namespace hostfatfs {
namespace {

// A backslash separates names, so no name holds one.
constexpr std::string_view kReservedCharacters = "\"*:<>?|\\\x7f";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

FRESULT parse_volume(std::string_view path, unsigned& volume, std::string_view& rest) {
    volume = 0;
    rest = path;
    const size_t colon = path.find(':');
    if (colon == std::string_view::npos) return FR_OK;
    const std::string_view prefix = path.substr(0, colon);
    if (prefix.empty() || prefix.size() > 2 ||
        !std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // A ':' after a separator belongs to a name, and FAT rejects it there.
        if (std::any_of(prefix.begin(), prefix.end(), is_separator)) return FR_OK;
        return FR_INVALID_DRIVE;
    }
    volume = static_cast<unsigned>(std::stoul(std::string(prefix)));
    rest = path.substr(colon + 1);
    return FR_OK;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > FF_MAX_LFN) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               kReservedCharacters.find(c) != std::string_view::npos;
    });
}

FRESULT parse_path(std::string_view path, ParsedPath& out) {
    std::string_view rest;
    if (const FRESULT result = parse_volume(path, out.volume, rest); result != FR_OK) return result;
    out.names.clear();
    size_t position = 0;
    while (position < rest.size()) {
        if (is_separator(rest[position])) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        std::string_view name = rest.substr(position, end - position);
        while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
            name.remove_suffix(1);
        if (!valid_name(name)) return FR_INVALID_NAME;
        out.names.emplace_back(name);
        position = end;
    }
    return FR_OK;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace hostfatfs
