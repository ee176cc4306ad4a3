/*
 * Reads and writes the 512-byte ustar header records of a tar stream. parse checks a record's
 * checksum and octal size, then joins the prefix and name fields into the entry's name.
 * extended_path pulls a "path" value out of the data of an extended-header entry, for the caller
 * to apply to the entry that follows. build lays out a file or folder header with a fixed mode,
 * zero owner and zero time, and splits long names across the prefix field. Both directions use the
 * same checksum helper, which counts the checksum field as eight spaces.
 */
#include "tar_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace toolbox::tar {

namespace {

// Field offsets and lengths of the ustar layout.
constexpr size_t kNameOffset = 0, kNameLength = 100;
constexpr size_t kModeOffset = 100, kModeLength = 8;
constexpr size_t kUidOffset = 108, kGidOffset = 116, kIdLength = 8;
constexpr size_t kSizeOffset = 124, kSizeLength = 12;
constexpr size_t kMtimeOffset = 136, kMtimeLength = 12;
constexpr size_t kChecksumOffset = 148, kChecksumLength = 8;
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257;
constexpr size_t kVersionOffset = 263;
constexpr size_t kPrefixOffset = 345, kPrefixLength = 155;

constexpr char kMagic[] = "ustar";              // followed by its zero, then the version "00"
// 8^11 - 1 = 8589934591 bytes is the largest size that eleven octal digits and a terminator can
// hold in the twelve-byte size field; build refuses anything larger.
constexpr uint64_t kMaxSize = 077777777777ull;  // eleven octal digits

struct Checksums {
    uint32_t unsigned_sum;
    int32_t signed_sum;  // some old writers summed signed chars
};

// Sums every byte with the checksum field counted as eight spaces (8 × 32 = 256), which is how the
// stored value is computed. One pass yields both the unsigned and the signed-byte sum, so parse
// can accept either.
Checksums checksums(const uint8_t (&record)[kRecordSize]) {
    Checksums sums{0, 0};
    for (size_t i = 0; i < kRecordSize; i++) {
        const bool in_field = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        const uint8_t byte = in_field ? uint8_t{' '} : record[i];
        sums.unsigned_sum += byte;
        sums.signed_sum += static_cast<int8_t>(byte);
    }
    return sums;
}

// An octal number, optionally led by spaces and ended by a zero or a space; false for anything else
// (including the base-256 form, which only sizes beyond this system's files use).
bool parse_octal(const uint8_t* field, size_t length, uint64_t* value) {
    size_t i = 0;
    while (i < length && field[i] == ' ')
        i++;
    uint64_t result = 0;
    size_t digits = 0;
    // Digits run until the first byte that is not 0 to 7, so the field length is the only bound on
    // how many are read.
    for (; i < length && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
        result = result * 8 + (field[i] - '0');
    }
    // A field of only spaces, or one that starts with a zero byte, has no digits and is rejected.
    if (digits == 0) return false;
    // When the digits fill the whole field no terminator is needed, because i then equals length.
    if (i < length && field[i] != '\0' && field[i] != ' ') return false;
    *value = result;
    return true;
}

std::string_view field_text(const uint8_t* field, size_t length) {
    const auto* text = reinterpret_cast<const char*>(field);
    // strnlen stops at the field length, so a name that fills all 100 bytes with no zero still
    // yields 100 characters.
    return std::string_view(text, strnlen(text, length));
}

void put_octal(uint8_t* field, size_t length, uint64_t value) {
    // length - 1 digits and a terminating zero.
    char text[16];
    // With length 12 the format is %011llo: eleven zero-padded digits and a zero, and memcpy
    // copies exactly those twelve bytes. build keeps every value within length - 1 digits.
    std::snprintf(text, sizeof(text), "%0*llo", static_cast<int>(length - 1),
                  static_cast<unsigned long long>(value));
    std::memcpy(field, text, length);
}

}  // namespace

ParseResult parse(const uint8_t (&record)[kRecordSize], Entry* entry) {
    // This runs before the checksum test because an all-zero record would otherwise fail the octal
    // parse and come back as Bad instead of End.
    if (std::all_of(std::begin(record), std::end(record), [](uint8_t b) { return b == 0; })) {
        return ParseResult::End;
    }
    uint64_t stored = 0;
    if (!parse_octal(record + kChecksumOffset, kChecksumLength, &stored)) return ParseResult::Bad;
    const Checksums sums = checksums(record);
    // Either sum is accepted, since a stored checksum may match one or the other depending on how
    // its writer treated bytes above 127.
    if (stored != sums.unsigned_sum && static_cast<int64_t>(stored) != sums.signed_sum) {
        return ParseResult::Bad;
    }
    // entry->size is written only when parse_octal succeeds, so a Bad result here leaves the entry
    // as it was.
    if (!parse_octal(record + kSizeOffset, kSizeLength, &entry->size)) return ParseResult::Bad;

    // The type byte is copied without being checked against the known types.
    entry->type = static_cast<char>(record[kTypeOffset]);
    const std::string_view name = field_text(record + kNameOffset, kNameLength);
    const std::string_view prefix = field_text(record + kPrefixOffset, kPrefixLength);
    // Only the five letters are compared, not the zero or the version after them. Without this
    // magic the prefix field is ignored and the name comes from the name field alone.
    const bool ustar = std::memcmp(record + kMagicOffset, kMagic, sizeof(kMagic) - 1) == 0;
    // The name is cleared so an Entry reused across calls doesn't keep the previous name; size and
    // type have already been overwritten.
    entry->name.clear();
    if (ustar && !prefix.empty()) {
        entry->name.append(prefix);
        entry->name.push_back('/');
    }
    entry->name.append(name);
    return ParseResult::Entry;
}

// Each record is "<decimal length> <key>=<value>\n", where the length counts the whole record
// including its digits and newline. Example: "12 path=a/b\n" gives i = 2 and record =
// data.substr(3, 8) = "path=a/b", and the loop then drops 12 bytes. A later path record replaces
// an earlier one.
bool extended_path(std::string_view data, std::string* path) {
    bool found = false;
    while (!data.empty()) {
        size_t length = 0;
        size_t i = 0;
        for (; i < data.size() && data[i] >= '0' && data[i] <= '9'; i++) {
            length = length * 10 + static_cast<size_t>(data[i] - '0');
            // Stops a long digit run early, so length never grows past the data that is left.
            if (length > data.size()) return false;
        }
        // Rejects a missing length, a length too short for the digits, space and newline, and a
        // record that doesn't end in a newline. One malformed record fails the whole data, even
        // after a path was found.
        if (i == 0 || i >= data.size() || data[i] != ' ' || length <= i + 1 ||
            data[length - 1] != '\n') {
            return false;
        }
        const std::string_view record = data.substr(i + 1, length - i - 2);
        const size_t equals = record.find('=');
        // A record with no '=' also fails the whole data.
        if (equals == std::string_view::npos) return false;
        if (record.substr(0, equals) == "path") {
            path->assign(record.substr(equals + 1));
            found = true;
        }
        data.remove_prefix(length);
    }
    return found;
}

bool build(std::string_view name, uint64_t size, char type, uint8_t (&record)[kRecordSize]) {
    if (name.empty() || size > kMaxSize) return false;
    std::string_view prefix;
    if (name.size() > kNameLength) {
        // Split at the last "/" that leaves a prefix short enough; the "/" itself is not stored.
        const size_t split = name.rfind('/', kPrefixLength);
        // Searching back from kPrefixLength keeps the prefix at most 155 bytes. Example: a
        // 130-byte name whose last '/' is at 40 gives a 40-byte prefix and an 89-byte name. The
        // split fails for no usable '/', a '/' at position 0, a trailing '/', or a rest still over
        // 100 bytes.
        if (split == std::string_view::npos || split == 0 || split + 1 == name.size() ||
            name.size() - split - 1 > kNameLength) {
            return false;
        }
        prefix = name.substr(0, split);
        name = name.substr(split + 1);
    }

    // Zeroing first leaves every unwritten byte zero, such as the ends of the name fields and the
    // owner name areas, both in the record and in its checksum.
    std::memset(record, 0, kRecordSize);
    std::memcpy(record + kNameOffset, name.data(), name.size());
    if (!prefix.empty()) std::memcpy(record + kPrefixOffset, prefix.data(), prefix.size());
    put_octal(record + kModeOffset, kModeLength, type == kTypeDir ? 0755 : 0644);
    put_octal(record + kUidOffset, kIdLength, 0);
    put_octal(record + kGidOffset, kIdLength, 0);
    put_octal(record + kSizeOffset, kSizeLength, size);
    put_octal(record + kMtimeOffset, kMtimeLength, 0);
    record[kTypeOffset] = static_cast<uint8_t>(type);
    // sizeof(kMagic) copies "ustar" with its terminating zero, six bytes, so the version lands
    // right after at 263.
    std::memcpy(record + kMagicOffset, kMagic, sizeof(kMagic));
    std::memcpy(record + kVersionOffset, "00", 2);

    // The checksum field holds six digits, a zero and a space.
    char checksum[kChecksumLength + 1];
    // This runs after every other field is written. The largest possible sum, 512 × 255 = 130560,
    // is 377000 in octal, so six digits always suffice.
    std::snprintf(checksum, sizeof(checksum), "%06o", checksums(record).unsigned_sum);
    std::memcpy(record + kChecksumOffset, checksum, 7);
    record[kChecksumOffset + 7] = ' ';
    return true;
}

}  // namespace toolbox::tar
