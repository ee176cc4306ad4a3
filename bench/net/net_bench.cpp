// Runs outside peers against the library's server on the simulated CPU (real clock):
//   BM_JsonReply/N     wrk with N connections against our server and against nginx with one
//                      worker serving the same bytes: rates, latency percentiles, socket errors;
//   BM_UploadToFile    curl uploading a large file, streamed by the server into a file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "host_tools.h"
#include "net/http.h"
#include "net/net.h"
#include "sim_harness.h"
#include "wrk_nginx.h"

namespace {

constexpr char kJsonHeaders[] =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
    "Access-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n";
constexpr char kBody[] = "{\"api_semver\":\"0.3.0\"}\n";

struct Upload {
    void* fd = nullptr;
    size_t remaining = 0;
};

// Our server on the simulated CPU until `stop`; `port` is set once it listens.
class Server {
  public:
    explicit Server(std::string file) : file_(std::move(file)) {
        thread_ = std::thread([this] {
            sim::run(
                [this] {
                    NetMgr* mgr = net_mgr_alloc();
                    NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", handler, this);
                    port_ = net_conn_local_port(l);
                    while (!stop_)
                        net_mgr_poll(mgr, 50);
                    net_mgr_free(mgr);
                    return 0;
                },
                SimClockReal);
        });
        while (port_ == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Server() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* self = static_cast<Server*>(c->fn_data);
        auto** up = reinterpret_cast<Upload**>(c->data);
        if (ev == NetEventHttpHeaders) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            if (hm->uri != "/upload") return;
            *up = new Upload{host_fs()->open(self->file_.c_str(), NetFsWrite),
                             size_t(hm->content_length)};
            net_http_take_over(c, hm);
        } else if (ev == NetEventRead && *up != nullptr) {
            size_t n = std::min(c->recv.size(), (*up)->remaining);
            host_fs()->write((*up)->fd, c->recv.data(), n);
            (*up)->remaining -= n;
            c->recv.consume(n);
            if ((*up)->remaining == 0 && !c->is_draining) {
                net_http_reply_body(c, 200, kJsonHeaders, "{\"result\":\"OK\"}\n");
                c->is_draining = true;
            }
        } else if (ev == NetEventHttpMessage) {
            net_http_reply_body(c, 200, kJsonHeaders, kBody);
        } else if (ev == NetEventClose && *up != nullptr) {
            host_fs()->close((*up)->fd);
            delete *up;
        }
    }

    std::string file_;
    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> stop_{false};
};

// Our server and nginx with one worker, one after the other in the same run, under wrk with
// `state.range(0)` connections: requests per second, latency percentiles and socket errors of
// both, and the ratios ours / nginx.
void BM_JsonReply(benchmark::State& state) {
    const int connections = int(state.range(0));
    std::string dir = make_temp_dir();
    WrkResult ours;
    WrkResult nginx;
    for (auto _ : state) {
        {
            Server server(dir + "/unused");
            ours =
                run_wrk(connections,
                        "http://127.0.0.1:" + std::to_string(server.port()) + "/api/version", dir);
        }
        {
            Nginx reference(dir);
            nginx = run_wrk(connections, reference.url("/api/version"), dir);
        }
        state.SetIterationTime(10.0);
    }
    report_against_nginx(state, ours, nginx);
    HostCommand("rm -rf " + dir, "/dev/null").done();
}

void BM_UploadToFile(benchmark::State& state) {
    std::string dir = make_temp_dir();
    const size_t size = size_t(state.range(0)) << 20;
    HostCommand make("head -c " + std::to_string(size) + " /dev/urandom > " + dir + "/src.bin",
                     "/dev/null");
    while (!make.done())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Server server(dir + "/dst.bin");
    for (auto _ : state) {
        ::remove((dir + "/dst.bin").c_str());
        auto start = std::chrono::steady_clock::now();
        HostCommand curl("curl -sS --data-binary @" + dir + "/src.bin http://127.0.0.1:" +
                             std::to_string(server.port()) + "/upload",
                         dir + "/curl.out");
        while (!curl.done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    HostCommand("rm -rf " + dir, "/dev/null").done();
}

}  // namespace

BENCHMARK(BM_JsonReply)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadToFile)->Arg(256)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
