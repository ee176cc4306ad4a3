// A 16-bit mono PCM WAV file that is complete after every append: the header's sizes are
// rewritten each time, so a recording cut off by a reset or a crash is still playable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hostaudio {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or empties) `path`; false when it cannot.
    bool open(const std::string& path, uint32_t sample_rate);
    bool is_open() const { return file_ != nullptr; }
    // The rate the header states (a recording opened before its rate was known).
    bool set_sample_rate(uint32_t sample_rate) {
        sample_rate_ = sample_rate;
        return file_ && write_header();
    }
    // Appends samples; false on a write error (the file is closed then).
    bool append(const int16_t* samples, size_t count);
    void close();

  private:
    bool write_header();

    std::FILE* file_ = nullptr;
    uint32_t sample_rate_ = 0;
    uint32_t data_bytes_ = 0;
};

}  // namespace hostaudio
