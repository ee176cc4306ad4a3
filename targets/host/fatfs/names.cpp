/*
 * Splits a "<volume>:<path>" text into a volume number and entry names, checks each name against
 * FAT's rules, and folds names into the form they compare in. parse_path calls parse_volume first,
 * then trims and checks every name between separators with valid_name. valid_name and fold_name
 * both decode UTF-8 through next_code_point.
 */
#include "names.h"

#include <algorithm>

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
    // A prefix of one or two digits names the volume. Any other prefix is an error, unless it
    // holds a separator: "x/a:b" returns FR_OK with volume 0, and valid_name then rejects the ':'
    // in "a:b".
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

bool next_code_point(std::string_view& text, DWORD& code_point) {
    const auto lead = static_cast<unsigned char>(text.front());
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC2 ? 2
                                         : 0;
    if (length == 0 || length > text.size() || lead > 0xF4) return false;
    // This keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9, 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 = 0xE9.
    code_point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return false;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    constexpr DWORD kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
    if (code_point < kShortest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return false;
    }
    text.remove_prefix(length);
    return true;
}

bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    size_t utf16_units = 0;
    for (std::string_view rest = name; !rest.empty();) {
        DWORD code_point = 0;
        if (!next_code_point(rest, code_point)) return false;
        if (code_point < 0x20 ||
            (code_point < 0x80 &&
             kReservedCharacters.find(static_cast<char>(code_point)) != std::string_view::npos)) {
            return false;
        }
        // A character above 0xFFFF takes a surrogate pair, so it counts twice against FF_MAX_LFN.
        utf16_units += code_point >= 0x10000 ? 2 : 1;
    }
    return utf16_units <= FF_MAX_LFN;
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
        // "a. " becomes "a". "." and ".." trim to empty, and valid_name rejects an empty name.
        while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
            name.remove_suffix(1);
        if (!valid_name(name)) return FR_INVALID_NAME;
        out.names.emplace_back(name);
        position = end;
    }
    return FR_OK;
}

std::u32string fold_name(std::string_view name) {
    std::u32string folded;
    folded.reserve(name.size());
    while (!name.empty()) {
        DWORD code_point = 0;
        if (next_code_point(name, code_point)) {
            folded.push_back(static_cast<char32_t>(ff_wtoupper(code_point)));
        } else {
            // A stray byte folds to 0x110000 plus its value, which lies beyond every code point.
            // It therefore matches only the same byte, never a character.
            folded.push_back(static_cast<char32_t>(0x110000 + static_cast<unsigned char>(name[0])));
            name.remove_prefix(1);
        }
    }
    return folded;
}

bool same_name(std::string_view a, std::string_view b) {
    return fold_name(a) == fold_name(b);
}

}  // namespace hostfatfs
