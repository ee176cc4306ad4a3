// The 512-byte ustar header record: building one for an entry we write and reading the entry a
// record describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace toolbox::tar {

inline constexpr size_t kRecordSize = 512;
inline constexpr char kTypeFile = '0';
inline constexpr char kTypeFileOld = '\0';
inline constexpr char kTypeDir = '5';
// The data of this entry is the full name of the next one.
inline constexpr char kTypeLongName = 'L';
// The data of this entry holds extended attributes of the next one ("length key=value\n" records).
inline constexpr char kTypeExtended = 'x';

// Bytes of padding that bring `size` to a whole number of records.
constexpr size_t padding(uint64_t size) {
    return static_cast<size_t>((kRecordSize - size % kRecordSize) % kRecordSize);
}

struct Entry {
    std::string name;
    uint64_t size = 0;
    char type = kTypeFile;
};

enum class ParseResult {
    Entry,  // the record describes an entry
    End,    // an all-zero record: the end of the archive
    Bad,    // not a valid header (wrong checksum, unreadable size)
};

ParseResult parse(const uint8_t (&record)[kRecordSize], Entry* entry);

// The "path" attribute of extended-header data; false when there is none or the data is malformed.
bool extended_path(std::string_view data, std::string* path);

// Fills `record` with the header of a file or folder entry. False when the name does not fit the
// name and prefix fields or the size does not fit its field.
bool build(std::string_view name, uint64_t size, char type, uint8_t (&record)[kRecordSize]);

}  // namespace toolbox::tar
