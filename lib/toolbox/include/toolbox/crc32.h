// CRC-32 of buffers and files: the reflected CRC-32 with polynomial 0xEDB88320 and initial and
// final inversion (the zlib and IEEE 802.3 one), computed with a 16-entry table to keep it at 64
// bytes.
//
// Any thread; no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolbox/file_access.h"

// Continues the CRC `crc` over `size` bytes of `buffer`; start with 0. Continuing over two halves
// gives the CRC of the whole.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// Progress of `crc32_calc_file` in percent, with the caller's context.
using FileCrcProgressCb = void (*)(uint8_t progress, void* context);

// CRC-32 of the whole content of `file`, which must be open and able to seek to its start (a fatal
// check otherwise). Reads 512-byte pieces until the size is reached or a read returns nothing;
// after each piece that ends on a multiple of 512, `progress_cb` (when given) gets the percentage
// read. An empty file gives 0. Blocks while the file is read.
uint32_t crc32_calc_file(ToolboxFile* file, FileCrcProgressCb progress_cb, void* context);
