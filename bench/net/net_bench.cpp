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

// What one wrk run measured.
struct WrkResult {
    double rps = 0;
    double p50_us = 0;
    double p90_us = 0;
    double p99_us = 0;
    double socket_errors = 0;  // connect, read, write and timeout errors together
};

// wrk prints latencies as "12.34us", "1.20ms" or "1.00s".
double wrk_micros(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos) return 0;
    char* end = nullptr;
    double v = std::strtod(out.c_str() + at + label.size(), &end);
    std::string unit(end, std::min<size_t>(2, std::strlen(end)));
    if (unit == "ms") return v * 1e3;
    if (unit[0] == 's') return v * 1e6;
    return v;
}

WrkResult run_wrk(int connections, const std::string& url, const std::string& dir) {
    HostCommand wrk("wrk -t1 -c" + std::to_string(connections) + " -d5s --latency " + url,
                    dir + "/wrk.out");
    while (!wrk.done())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string out = wrk.output();
    WrkResult r;
    size_t at = out.find("Requests/sec:");
    if (at != std::string::npos) r.rps = std::strtod(out.c_str() + at + 13, nullptr);
    r.p50_us = wrk_micros(out, " 50%");
    r.p90_us = wrk_micros(out, " 90%");
    r.p99_us = wrk_micros(out, " 99%");
    at = out.find("Socket errors:");
    if (at != std::string::npos) {
        for (const char* kind : {"connect ", "read ", "write ", "timeout "}) {
            size_t k = out.find(kind, at);
            if (k != std::string::npos)
                r.socket_errors += std::strtod(out.c_str() + k + std::strlen(kind), nullptr);
        }
    }
    return r;
}

// nginx with one worker answering the same bytes as our server, for the duration of its scope.
class Nginx {
  public:
    explicit Nginx(const std::string& dir) : port_(18000 + int(::getpid() % 1000)) {
        std::ofstream conf(dir + "/nginx.conf");
        conf << "worker_processes 1; daemon off; pid " << dir << "/nginx.pid;\n"
             << "error_log " << dir << "/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http { access_log off;\n"
             << "  client_body_temp_path " << dir << "; proxy_temp_path " << dir << ";\n"
             << "  fastcgi_temp_path " << dir << "; uwsgi_temp_path " << dir << ";\n"
             << "  scgi_temp_path " << dir << ";\n"
             << "  server { listen 127.0.0.1:" << port_ << ";\n"
             << "    location / { default_type application/json;\n"
             << "      add_header Access-Control-Allow-Origin * always;\n"
             << "      add_header Access-Control-Allow-Methods \"GET, POST, PUT, DELETE\" always;\n"
             << "      add_header Access-Control-Allow-Headers * always;\n"
             << "      return 200 '{\"api_semver\":\"0.3.0\"}\\n'; } } }\n";
        conf.close();
        process_ = std::make_unique<HostCommand>(
            "exec nginx -p " + dir + " -c " + dir + "/nginx.conf", dir + "/nginx.out");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    int port() const { return port_; }

  private:
    int port_;
    std::unique_ptr<HostCommand> process_;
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
            nginx = run_wrk(connections,
                            "http://127.0.0.1:" + std::to_string(reference.port()) + "/api/version",
                            dir);
        }
        state.SetIterationTime(10.0);
    }
    auto report = [&](const char* who, const WrkResult& r) {
        std::string w(who);
        state.counters[w + "_rps"] = r.rps;
        state.counters[w + "_p50_us"] = r.p50_us;
        state.counters[w + "_p90_us"] = r.p90_us;
        state.counters[w + "_p99_us"] = r.p99_us;
        state.counters[w + "_sock_err"] = r.socket_errors;
    };
    report("ours", ours);
    report("nginx", nginx);
    state.counters["rps_ratio"] = nginx.rps > 0 ? ours.rps / nginx.rps : 0;
    state.counters["p90_ratio"] = nginx.p90_us > 0 ? ours.p90_us / nginx.p90_us : 0;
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
