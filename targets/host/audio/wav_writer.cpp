/*
 * Writes 16-bit mono PCM WAV: open creates the file and writes a header that states zero data
 * bytes, and each append writes the samples little-endian in batches, then rewrites the header's
 * sizes and flushes. Any failed write closes the file.
 */
#include "wav_writer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "host_kernel.h"

namespace hostaudio {
namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
constexpr uint32_t kHeaderBytes = 44;

// Little-endian, as RIFF requires.
void put16(uint8_t*& out, uint16_t value) {
    *out++ = static_cast<uint8_t>(value);
    *out++ = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t*& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

void put_tag(uint8_t*& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i)
        *out++ = static_cast<uint8_t>(tag[i]);
}

}  // namespace

bool WavWriter::open(const std::string& path, uint32_t sample_rate) {
    close();
    {
        // A recording is a host file, whichever thread asks for it.
        hostkernel::HostCodeScope host_file;
        file_ = std::fopen(path.c_str(), "wb");
    }
    if (!file_) return false;
    sample_rate_ = sample_rate;
    data_bytes_ = 0;
    if (write_header()) return true;
    close();
    return false;
}

bool WavWriter::write_header() {
    std::array<uint8_t, kHeaderBytes> header{};
    uint8_t* out = header.data();
    put_tag(out, "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 plus the sample data.
    put32(out, kHeaderBytes - 8 + data_bytes_);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);  // size of the format chunk
    put16(out, 1);   // PCM
    put16(out, 1);   // one channel
    put32(out, sample_rate_);
    put32(out, sample_rate_ * 2);  // bytes per second
    put16(out, 2);                 // bytes per frame
    put16(out, 16);                // bits per sample
    put_tag(out, "data");
    put32(out, data_bytes_);
    // Seeking back to the end makes the next append continue after the data.
    return std::fseek(file_, 0, SEEK_SET) == 0 &&
           std::fwrite(header.data(), 1, header.size(), file_) == header.size() &&
           std::fseek(file_, 0, SEEK_END) == 0;
}

bool WavWriter::append(const int16_t* samples, size_t count) {
    if (!file_) return false;
    // A RIFF file ends at 4 GiB; a longer recording keeps its first part.
    const size_t room = (std::numeric_limits<uint32_t>::max() - kHeaderBytes - data_bytes_) / 2;
    if (count > room) count = room;
    std::array<uint8_t, 1024> bytes;
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, bytes.size() / 2);
        for (size_t i = 0; i < n; ++i) {
            // The cast keeps the two's-complement bits: -2 becomes 0xFFFE, written as FE then FF.
            const auto value = static_cast<uint16_t>(samples[done + i]);
            bytes[2 * i] = static_cast<uint8_t>(value);
            bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
        if (std::fwrite(bytes.data(), 1, 2 * n, file_) != 2 * n) {
            close();
            return false;
        }
        done += n;
    }
    // The count grows only after every batch is written; a failed batch closes the file instead.
    data_bytes_ += static_cast<uint32_t>(2 * count);
    if (!write_header() || std::fflush(file_) != 0) {
        close();
        return false;
    }
    return true;
}

void WavWriter::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace hostaudio
