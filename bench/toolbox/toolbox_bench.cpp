// Speed of the toolbox routines, each next to a reference on the same data; the ratios
// (toolbox CPU time / reference CPU time) are printed after the table.
//   crc32:      the 16-entry-table CRC-32 against zlib's crc32
//   sha256:     the digest facade against Mbed TLS called directly (the facade must cost nothing)
//   heatshrink: stream decoding of a compressed tar image (MB/s), against zlib's inflate of the
//   same rle:        run-length encoding of a front frame (72 x 16 pixels), against copying the
//   frame
#include <benchmark/benchmark.h>
#include <mbedtls/sha256.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "heatshrink_encoder.h"
#include "toolbox/compress.h"
#include "toolbox/crc32.h"
#include "toolbox/digest.h"
#include "toolbox/rle.h"

namespace {

constexpr size_t kDataSize = 1 << 20;

// Text-like data with repeats, close to the resources and packages the device unpacks.
const std::vector<uint8_t>& sample() {
    static const std::vector<uint8_t> data = [] {
        std::mt19937 random(42);
        std::vector<uint8_t> out;
        out.reserve(kDataSize);
        while (out.size() < kDataSize) {
            if (out.size() > 64 && random() % 2 == 0) {
                const size_t from =
                    out.size() - 1 - random() % std::min<size_t>(out.size() - 1, 4000);
                const size_t length = 4 + random() % 60;
                for (size_t i = 0; i < length && out.size() < kDataSize; i++) {
                    out.push_back(out[from + i]);
                }
            } else {
                out.push_back(static_cast<uint8_t>(' ' + random() % 90));
            }
        }
        return out;
    }();
    return data;
}

void BM_Crc32Toolbox(benchmark::State& state) {
    const auto& data = sample();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_calc_buffer(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Toolbox);

void BM_Crc32Zlib(benchmark::State& state) {
    const auto& data = sample();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Zlib);

void BM_Sha256Facade(benchmark::State& state) {
    const auto& data = sample();
    uint8_t digest[kSha256DigestSize];
    for (auto _ : state) {
        toolbox::Sha256 sha;
        // The pieces of sha256_calc_file.
        for (size_t at = 0; at < data.size(); at += 32768)
            sha.update(data.data() + at, 32768);
        sha.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256Facade);

void BM_Sha256MbedTls(benchmark::State& state) {
    const auto& data = sample();
    uint8_t digest[kSha256DigestSize];
    for (auto _ : state) {
        mbedtls_sha256_context context;
        mbedtls_sha256_init(&context);
        mbedtls_sha256_starts_ret(&context, 0);
        for (size_t at = 0; at < data.size(); at += 32768) {
            mbedtls_sha256_update_ret(&context, data.data() + at, 32768);
        }
        mbedtls_sha256_finish_ret(&context, digest);
        mbedtls_sha256_free(&context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256MbedTls);

struct MemorySource {
    const std::vector<uint8_t>* data;
    size_t position = 0;
    static size_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<MemorySource*>(context);
        const size_t n = std::min(size, self->data->size() - self->position);
        std::memcpy(buffer, self->data->data() + self->position, n);
        self->position += n;
        return n;
    }
};

// Window and look-ahead bits of the decoder as the benchmark's arguments; the tar reader's input
// buffer and read size.
void BM_HeatshrinkDecode(benchmark::State& state) {
    const auto& data = sample();
    const auto window = static_cast<uint8_t>(state.range(0));
    const auto lookahead = static_cast<uint8_t>(state.range(1));
    const std::vector<uint8_t> compressed = heatshrink_tool::encode(data, window, lookahead);
    std::vector<uint8_t> out(16384);
    for (auto _ : state) {
        MemorySource source{&compressed};
        const CompressConfigHeatshrink config{window, lookahead, 16384};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(
            CompressTypeHeatshrink, &config, &MemorySource::read, &source);
        for (size_t at = 0; at < data.size(); at += out.size()) {
            if (!compress_stream_decoder_read(decoder, out.data(), out.size())) {
                state.SkipWithError("decode failed");
                break;
            }
        }
        compress_stream_decoder_free(decoder);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(compressed.size()) / data.size();
}
BENCHMARK(BM_HeatshrinkDecode)->Args({8, 4})->Args({13, 6});

void BM_ZlibInflate(benchmark::State& state) {
    const auto& data = sample();
    std::vector<uint8_t> compressed(compressBound(static_cast<uLong>(data.size())));
    uLongf compressed_size = static_cast<uLongf>(compressed.size());
    compress2(compressed.data(), &compressed_size, data.data(), static_cast<uLong>(data.size()), 6);
    std::vector<uint8_t> out(16384);
    for (auto _ : state) {
        z_stream stream{};
        inflateInit(&stream);
        stream.next_in = compressed.data();
        stream.avail_in = static_cast<uInt>(compressed_size);
        int result = Z_OK;
        while (result == Z_OK) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = inflate(&stream, Z_NO_FLUSH);
        }
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibInflate);

// A front frame: 72 x 16 pixels of three bytes, a dark background with a two-line label and a
// progress bar, as the focus timer shows it.
std::vector<uint8_t> front_frame() {
    constexpr size_t kWidth = 72, kHeight = 16;
    std::vector<uint8_t> frame(kWidth * kHeight * 3, 0);
    std::mt19937 random(7);
    for (size_t y = 2; y < 12; y++) {
        for (size_t x = 4; x < 68; x++) {
            if (random() % 3 == 0) {
                uint8_t* pixel = &frame[(y * kWidth + x) * 3];
                pixel[0] = 0x20;
                pixel[1] = 0xC0;
                pixel[2] = 0xFF;
            }
        }
    }
    for (size_t x = 0; x < 50; x++)
        std::fill_n(&frame[(14 * kWidth + x) * 3], 3, uint8_t{0x80});
    return frame;
}

void BM_RleFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = front_frame();
    std::vector<uint8_t> out(frame.size() * 2);
    size_t length = 0;
    for (auto _ : state) {
        rle_compress(frame.data(), frame.size(), out.data(), out.size(), 3, &length);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.counters["ratio"] = static_cast<double>(length) / frame.size();
}
BENCHMARK(BM_RleFrame);

void BM_FrameCopy(benchmark::State& state) {
    const std::vector<uint8_t> frame = front_frame();
    std::vector<uint8_t> out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FrameCopy);

// Keeps each benchmark's CPU time per iteration, then prints the ratios of the pairs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // CPU time: the machine is shared, so wall time tells more about the neighbours. With
        // repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                name = name.substr(0, name.rfind('_'));
            }
            times_[name] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_Crc32Toolbox", "BM_Crc32Zlib"},
            {"BM_Sha256Facade", "BM_Sha256MbedTls"},
            {"BM_HeatshrinkDecode/8/4", "BM_ZlibInflate"},
            {"BM_HeatshrinkDecode/13/6", "BM_ZlibInflate"},
            {"BM_RleFrame", "BM_FrameCopy"},
        };
        std::printf("\nratio (CPU time / reference CPU time):\n");
        for (const auto& [name, reference] : pairs) {
            if (times_.count(name) && times_.count(reference) && times_[reference] > 0) {
                std::printf("  %-26s / %-18s %8.2f\n", name, reference,
                            times_[name] / times_[reference]);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
