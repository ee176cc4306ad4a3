// Sequential throughput of a 4 MiB file through the storage service (requests of at most 65535
// bytes, each a message to the storage thread and back) against the same transfers made directly
// on a host file in the same folder, and a 4 MiB storage_common_copy against `cp` of the same host
// file: the ratios are the service's overhead. Directory work: the time per entry to create, look
// up (in another letter case) and remove 100, 1,000 and 10,000 files in one folder, which should
// stay flat as the folder grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/tamo_boot.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"

namespace {

// 4 << 20 is 4,194,304 bytes. At 65535 bytes per request that makes 64 full requests and a last
// one of 64 bytes, so each transfer below is 65 requests.
constexpr size_t kFileSize = 4 << 20;

// The device's heap is smaller than the file: the buffer is host memory.
std::vector<char>& buffer() {
    // This one static buffer is shared by every benchmark, as the source of writes and the target
    // of reads. Reads overwrite it with the bytes written from it, so its contents stay the same.
    static std::vector<char> data(kFileSize, 'b');
    return data;
}

// Each benchmark gets its own temporary folder for the board's state, so no files carry over from
// one benchmark to the next. The folder and everything in it is removed when the benchmark ends.
class StateFolder {
  public:
    StateFolder() {
        char pattern[] = "/tmp/storage_bench_XXXXXX";
        path_ = ::mkdtemp(pattern);
        hostboard::set_state_dir(path_);
        buffer();  // made here, on the host, before any task runs
    }
    ~StateFolder() {
        hostboard::set_state_dir("");
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs `body` on the booted simulated CPU with only the storage service started. The record is
// opened before `body` and closed before it is destroyed, so `body` must not keep the `Storage`
// pointer past its return.
void with_service(const std::function<void(Storage*)>& body) {
    sim::run_booted([&] {
        const CorvanInternalApplication row{storage_srv, "StorageSrv", "storage", 8192, 0};
        corvan_start_services(&row, 1);
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        body(storage);
        tamo_record_close(RECORD_STORAGE);
        tamo_record_destroy(RECORD_STORAGE);
        return 0;
    });
}

// Each iteration opens with create-always and writes the whole 4 MiB in one call. A short write
// marks the run as failed but still closes the file.
void service_write(benchmark::State& state) {
    StateFolder folder;
    with_service([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        for (auto _ : state) {
            storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            if (storage_file_write(file, buffer().data(), kFileSize) != kFileSize) {
                state.SkipWithError("short write");
            }
            storage_file_close(file);
        }
        storage_file_free(file);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void service_read(benchmark::State& state) {
    StateFolder folder;
    with_service([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        // The file is written once, outside the timed loop, so every read iteration finds the full
        // 4 MiB.
        storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, buffer().data(), kFileSize);
        storage_file_close(file);
        for (auto _ : state) {
            storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            if (storage_file_read(file, buffer().data(), kFileSize) != kFileSize) {
                state.SkipWithError("short read");
            }
            storage_file_close(file);
        }
        storage_file_free(file);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The same transfers in the same request sizes, straight to a host file.
template <bool Write>
void host_transfer(benchmark::State& state) {
    // The host file is filled before timing for both variants. Reads then have data, and the write
    // variant can open it without `O_CREAT`.
    StateFolder folder;
    const std::string path = folder.path() + "/bench.bin";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, buffer().data(), kFileSize);
        ::close(fd);
    }
    for (auto _ : state) {
        // `O_TRUNC` on each write iteration matches the service's create-always open.
        const int fd = ::open(path.c_str(), Write ? (O_WRONLY | O_TRUNC) : O_RDONLY);
        size_t done = 0;
        while (done < kFileSize) {
            // Requests are capped at 65535 bytes to match the service's request size. On the last
            // pass only 64 bytes remain.
            const size_t chunk = std::min<size_t>(kFileSize - done, 65535);
            const ssize_t moved = Write ? ::write(fd, buffer().data() + done, chunk)
                                        : ::read(fd, buffer().data() + done, chunk);
            // Zero or a negative result (end of file or an error) stops the loop instead of
            // spinning. `done` then stays short and the run is marked failed.
            if (moved <= 0) break;
            done += static_cast<size_t>(moved);
        }
        ::close(fd);
        if (done != kFileSize) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void service_copy(benchmark::State& state) {
    StateFolder folder;
    with_service([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, buffer().data(), kFileSize);
        storage_file_free(file);
        // Only the copy is timed. Removing the target is paused, so every iteration copies into a
        // folder without `copy.bin`.
        for (auto _ : state) {
            if (storage_common_copy(storage, "/ext/bench.bin", "/ext/copy.bin") != FSE_OK) {
                state.SkipWithError("copy failed");
            }
            state.PauseTiming();
            storage_common_remove(storage, "/ext/copy.bin");
            state.ResumeTiming();
        }
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// `cp` as a user runs it, process start included.
void host_cp(benchmark::State& state) {
    StateFolder folder;
    const std::string source = folder.path() + "/bench.bin";
    const std::string target = folder.path() + "/copy.bin";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, buffer().data(), kFileSize);
        ::close(fd);
    }
    // The paths are quoted for the shell. `std::system` also starts a shell, so the timing
    // includes process start-up as well as the copy.
    const std::string command = "cp '" + source + "' '" + target + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

enum class Phase { Create, Lookup, Remove };

// Index 7 gives "/ext/dir/entry-7" in lower case and "/ext/DIR/ENTRY-7" in upper case. Entries are
// created with the lower-case form and then looked up and removed with the upper-case one, so
// those steps depend on the storage matching names regardless of letter case.
std::string entry_path(int index, bool upper) {
    return std::string(upper ? "/ext/DIR/ENTRY-" : "/ext/dir/entry-") + std::to_string(index);
}

// Opens each entry in create-new mode and closes it again, so each entry is left as an empty file.
// A failed open marks the run, but the loop still goes through every index.
void create_entries(Storage* storage, int count, benchmark::State& state) {
    File* file = storage_file_alloc(storage);
    for (int i = 0; i < count; ++i) {
        if (!storage_file_open(file, entry_path(i, false).c_str(), FSAM_WRITE, FSOM_CREATE_NEW)) {
            state.SkipWithError("create failed");
        }
        storage_file_close(file);
    }
    storage_file_free(file);
}

// Removes each entry by its upper-case path.
void remove_entries(Storage* storage, int count, benchmark::State& state) {
    for (int i = 0; i < count; ++i) {
        if (storage_common_remove(storage, entry_path(i, true).c_str()) != FSE_OK) {
            state.SkipWithError("remove failed");
        }
    }
}

// One phase of directory work on `count` entries of one folder, timed per entry.
template <Phase Measured>
void directory_entries(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    StateFolder folder;
    with_service([&](Storage* storage) {
        // The folder is made once per run and stays for every iteration.
        storage_simply_mkdir(storage, "/ext/dir");
        // Lookup and Remove need the entries to exist before the first timed iteration; Create
        // starts from an empty folder.
        if (Measured != Phase::Create) create_entries(storage, count, state);
        for (auto _ : state) {
            switch (Measured) {
                case Phase::Create:
                    create_entries(storage, count, state);
                    // The untimed removal returns the folder to empty, so the next iteration
                    // creates the same names again.
                    state.PauseTiming();
                    remove_entries(storage, count, state);
                    state.ResumeTiming();
                    break;
                case Phase::Lookup:
                    for (int i = 0; i < count; ++i) {
                        if (!storage_file_exists(storage, entry_path(i, true).c_str())) {
                            state.SkipWithError("lookup failed");
                        }
                    }
                    // Lookup changes nothing, so no untimed step is needed between iterations.
                    break;
                case Phase::Remove:
                    remove_entries(storage, count, state);
                    // The untimed re-creation puts back every entry the next timed removal
                    // expects.
                    state.PauseTiming();
                    create_entries(storage, count, state);
                    state.ResumeTiming();
                    break;
            }
        }
    });
    // The counter value is the total number of entries handled. A rate counter divides it by the
    // measured time, and the invert flag turns that into time per entry. For example, 2 iterations
    // of 1000 entries taking 1 s in all report 0.5 ms per entry.
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Service requests are handled by the storage thread, so real time is reported rather than the
// calling thread's CPU time.
BENCHMARK(service_write)->Unit(benchmark::kMillisecond)->UseRealTime();
// The host variants are named so that each one sits next to its service counterpart in the
// results.
BENCHMARK(host_transfer<true>)->Name("host_write")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(service_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(host_transfer<false>)->Name("host_read")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(service_copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(host_cp)->Unit(benchmark::kMillisecond)->UseRealTime();
// Growing the entry count tenfold at each step shows whether the time per entry stays flat as the
// folder fills.
BENCHMARK(directory_entries<Phase::Create>)
    ->Name("dir_create")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(directory_entries<Phase::Lookup>)
    ->Name("dir_lookup")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(directory_entries<Phase::Remove>)
    ->Name("dir_remove")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
