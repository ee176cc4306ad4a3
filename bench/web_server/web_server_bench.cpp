// The device's web server as its clients meet it: tuvobox-sim on the real clock, started from a
// new state folder, and wrk on the computer on the USB cable asking GET /api/version (the whole
// path of a request: the route table, the access check, the version check and the JSON reply).
//   BM_ApiVersion/N   wrk with N connections against the device and against nginx with one
//                     worker serving the same bytes, taking turns in the same run.
#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host_tools.h"
#include "wrk_nginx.h"

namespace {

// The USB interface's host address: its client is a computer on the cable, which may always
// use the API.
constexpr const char* kUsbHost = "127.0.0.2";

// tuvobox-sim on a state folder of its own in `dir`, until the end of its scope.
class SimulatedDevice {
  public:
    explicit SimulatedDevice(const std::string& dir)
        : offset_(20000 + int(::getpid() % 20000)),
          process_("exec " TUVOBOX_SIM " --state " + dir + "/state --port-offset " +
                       std::to_string(offset_) + " --no-board-view",
                   dir + "/device.out") {
        // Serving once the USB network is up and the server listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = process_.output();
            if (out.find("USB network (EX) up") != std::string::npos &&
                out.find("Listening on port 80") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SimulatedDevice() {
        process_.signal(SIGINT);  // as a user stops it
        for (int i = 0; i < 200 && !process_.done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string url(const std::string& path) const {
        return std::string("http://") + kUsbHost + ":" + std::to_string(8080 + offset_) + path;
    }

  private:
    int offset_;
    HostCommand process_;
};

// Both servers run side by side and take turns under wrk, so that a change in the machine's load
// (other programs share its cores) weighs on both alike; each figure is the median of the rounds.
void BM_ApiVersion(benchmark::State& state) {
    constexpr int kRounds = 5;
    constexpr int kSecondsPerRun = 2;
    const int connections = int(state.range(0));
    const std::string dir = make_temp_dir();
    std::vector<WrkResult> ours;
    std::vector<WrkResult> nginx;
    for (auto _ : state) {
        SimulatedDevice device(dir);
        Nginx reference(dir);
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(run_wrk(connections, device.url("/api/version"), dir, kSecondsPerRun));
            nginx.push_back(
                run_wrk(connections, reference.url("/api/version"), dir, kSecondsPerRun));
        }
        state.SetIterationTime(2.0 * kRounds * kSecondsPerRun);
    }
    report_against_nginx(state, median_of(ours), median_of(nginx));
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ApiVersion)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
