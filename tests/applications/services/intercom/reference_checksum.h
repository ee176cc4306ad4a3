// The intercom checksum written as a bit-serial CRC (polynomial x^16 + x^2 + x + 1, initial value
// 0): a reference that shares no code or table with the firmware's, for tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t reference_checksum(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x0007)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}
