// Outside peers of the HTTP benchmarks: wrk as the load and nginx with one worker as the
// reference server answering GET /api/version with the API's JSON reply.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_tools.h"

// What one wrk run measured.
struct WrkResult {
    double rps = 0;
    double p50_us = 0;
    double p90_us = 0;
    double p99_us = 0;
    double socket_errors = 0;  // connect, read, write and timeout errors together
    double non_2xx = 0;        // replies with another status
};

// wrk prints latencies as "12.34us", "1.20ms" or "1.00s".
inline double wrk_micros(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos) return 0;
    char* end = nullptr;
    double v = std::strtod(out.c_str() + at + label.size(), &end);
    std::string unit(end, std::min<size_t>(2, std::strlen(end)));
    if (unit == "ms") return v * 1e3;
    if (unit[0] == 's') return v * 1e6;
    return v;
}

// One wrk thread with `connections` connections for `seconds` against `url`.
inline WrkResult run_wrk(int connections, const std::string& url, const std::string& dir,
                         int seconds = 5) {
    HostCommand wrk("wrk -t1 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                        "s --latency " + url,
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
    at = out.find("Non-2xx or 3xx responses:");
    if (at != std::string::npos) r.non_2xx = std::strtod(out.c_str() + at + 26, nullptr);
    return r;
}

// nginx with one worker answering the same bytes as the API's GET /api/version (the JSON body
// with the API's CORS headers), for the duration of its scope.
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
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int port_;
    std::unique_ptr<HostCommand> process_;
};

// The median of each figure over several runs (the upper one of an even count).
inline WrkResult median_of(std::vector<WrkResult> runs) {
    WrkResult m;
    const size_t middle = runs.size() / 2;
    for (double WrkResult::*field :
         {&WrkResult::rps, &WrkResult::p50_us, &WrkResult::p90_us, &WrkResult::p99_us,
          &WrkResult::socket_errors, &WrkResult::non_2xx}) {
        std::nth_element(
            runs.begin(), runs.begin() + long(middle), runs.end(),
            [&](const WrkResult& a, const WrkResult& b) { return a.*field < b.*field; });
        m.*field = runs[middle].*field;
    }
    return m;
}

// Counters of ours against nginx: rates, latency percentiles, errors and the ratios ours / nginx.
inline void report_against_nginx(benchmark::State& state, const WrkResult& ours,
                                 const WrkResult& nginx) {
    auto report = [&](const std::string& who, const WrkResult& r) {
        state.counters[who + "_rps"] = r.rps;
        state.counters[who + "_p50_us"] = r.p50_us;
        state.counters[who + "_p90_us"] = r.p90_us;
        state.counters[who + "_p99_us"] = r.p99_us;
        state.counters[who + "_sock_err"] = r.socket_errors;
        state.counters[who + "_non_2xx"] = r.non_2xx;
    };
    report("ours", ours);
    report("nginx", nginx);
    state.counters["rps_ratio"] = nginx.rps > 0 ? ours.rps / nginx.rps : 0;
    state.counters["p90_ratio"] = nginx.p90_us > 0 ? ours.p90_us / nginx.p90_us : 0;
}
