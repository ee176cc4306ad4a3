/*
 * Computes the reflected CRC-32 (polynomial 0xEDB88320) of buffers and of whole files, using a
 * 16-entry table that folds each byte in as its low nibble, then its high nibble.
 */
#include "toolbox/crc32.h"

#include <array>

#include "tamo.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kFileChunk = 512;

// Entry n is the CRC remainder of the nibble n.
constexpr std::array<uint32_t, 16> kNibbleTable = [] {
    std::array<uint32_t, 16> table{};
    for (uint32_t n = 0; n < table.size(); n++) {
        uint32_t crc = n;
        for (int bit = 0; bit < 4; bit++) {
            crc = (crc & 1u) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        table[n] = crc;
    }
    return table;
}();

}  // namespace

// The inversions on entry and exit let a result be passed back as crc to continue over the
// following bytes; start with 0.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc = kNibbleTable[(crc ^ bytes[i]) & 0x0Fu] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (bytes[i] >> 4)) & 0x0Fu] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(ToolboxFile* file, FileCrcProgressCb progress_cb, void* context) {
    tamo_check(file);
    tamo_check(file->seek(0));

    const uint64_t size = file->size();
    uint8_t chunk[kFileChunk];
    uint32_t crc = 0;
    uint64_t position = 0;
    while (position < size) {
        const size_t got = file->read(chunk, sizeof(chunk));
        if (got == 0) break;
        crc = crc32_calc_buffer(crc, chunk, got);
        position += got;
        // Progress is reported only at multiples of 512 bytes: a 1300-byte file reports 39 and 78,
        // but nothing at its end.
        if (progress_cb && position % kFileChunk == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
    }
    return crc;
}
