// Runs outside peers against the library's server on the simulated CPU (real clock):
//   BM_JsonReplyOurs   wrk against our server: requests per second of a small JSON reply;
//   BM_JsonReplyNginx  the same bytes from nginx with one worker, and the ratio ours / nginx;
//   BM_UploadToFile    curl uploading a large file, streamed by the server into a file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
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
constexpr char kWrk[] = "wrk -t1 -c16 -d5s --latency";

double g_ours_rps = 0;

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

double run_wrk(const std::string& url, const std::string& dir) {
    HostCommand wrk(std::string(kWrk) + " " + url, dir + "/wrk.out");
    while (!wrk.done())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string out = wrk.output();
    size_t at = out.find("Requests/sec:");
    return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + 13, nullptr);
}

void BM_JsonReplyOurs(benchmark::State& state) {
    std::string dir = make_temp_dir();
    Server server(dir + "/unused");
    for (auto _ : state) {
        g_ours_rps =
            run_wrk("http://127.0.0.1:" + std::to_string(server.port()) + "/api/version", dir);
        state.SetIterationTime(5.0);
    }
    state.counters["req_per_s"] = g_ours_rps;
    HostCommand("rm -rf " + dir, "/dev/null").done();
}

void BM_JsonReplyNginx(benchmark::State& state) {
    std::string dir = make_temp_dir();
    int port = 18000 + int(::getpid() % 1000);
    {
        std::ofstream conf(dir + "/nginx.conf");
        conf << "worker_processes 1; daemon off; pid " << dir << "/nginx.pid;\n"
             << "error_log " << dir << "/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http { access_log off;\n"
             << "  client_body_temp_path " << dir << "; proxy_temp_path " << dir << ";\n"
             << "  fastcgi_temp_path " << dir << "; uwsgi_temp_path " << dir << ";\n"
             << "  scgi_temp_path " << dir << ";\n"
             << "  server { listen 127.0.0.1:" << port << ";\n"
             << "    location / { default_type application/json;\n"
             << "      add_header Access-Control-Allow-Origin * always;\n"
             << "      add_header Access-Control-Allow-Methods \"GET, POST, PUT, DELETE\" always;\n"
             << "      add_header Access-Control-Allow-Headers * always;\n"
             << "      return 200 '{\"api_semver\":\"0.3.0\"}\\n'; } } }\n";
    }
    HostCommand nginx("exec nginx -p " + dir + " -c " + dir + "/nginx.conf", dir + "/nginx.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double rps = 0;
    for (auto _ : state) {
        rps = run_wrk("http://127.0.0.1:" + std::to_string(port) + "/api/version", dir);
        state.SetIterationTime(5.0);
    }
    nginx.stop();
    state.counters["req_per_s"] = rps;
    state.counters["ours_over_nginx"] = rps > 0 ? g_ours_rps / rps : 0;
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

BENCHMARK(BM_JsonReplyOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_JsonReplyNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadToFile)->Arg(256)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
