// QoS 1 messages through mosquitto on 127.0.0.1, each published once the previous one's PUBACK
// came, until the subscriber has them all:
//   - our client on the simulated CPU (real clock), subscribed to its own topic;
//   - mosquitto_pub --repeat (which also waits for each PUBACK) into mosquitto_sub -C.
// Counters: messages per second of each, and ours as a share of theirs (ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "host_tools.h"
#include "net/mqtt.h"
#include "net/net.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

constexpr int kMessages = 5000;

using Clock = std::chrono::steady_clock;

struct Run {
    int published = 0;
    int received = 0;
    bool open = false;
    bool subscribed = false;

    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* self = static_cast<Run*>(c->fn_data);
        if (ev == NetEventMqttOpen) {
            self->open = static_cast<NetMqttMessage*>(ev_data)->reason == 0;
            const NetMqttSubscription subs[] = {{"bench/device", 1, false, false, 0}};
            net_mqtt_sub(c, subs);
        } else if (ev == NetEventMqttCmd) {
            auto* m = static_cast<NetMqttMessage*>(ev_data);
            if (m->cmd == NetMqttCmdSuback) self->subscribed = true;
            if (m->cmd == NetMqttCmdPuback) self->publish_next(c);
        } else if (ev == NetEventMqttMsg) {
            self->received++;
        }
    }
    void publish_next(NetConn* c) {
        if (published >= kMessages) return;
        published++;
        net_mqtt_pub(c, {"bench/device", "payload", 1, false, {}});
    }
};

void wait_for(HostCommand& command) {
    while (!command.done())
        usleep(1000);
}

void BM_Qos1RoundTrips(benchmark::State& state) {
    const std::string dir = make_temp_dir();
    const uint16_t port = free_port();
    {
        std::ofstream conf(dir + "/broker.conf");
        // A run's messages may wait for the subscriber's session: none is dropped.
        conf << "allow_anonymous true\nmax_queued_messages " << kMessages << "\nlistener " << port
             << " 127.0.0.1\n";
    }
    HostCommand broker("exec mosquitto -c " + dir + "/broker.conf", dir + "/broker.out");
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
    double device_per_s = 0;
    double clients_per_s = 0;
    for (auto _ : state) {
        const int failed = sim::run(
            [&] {
                NetMgr* mgr = net_mgr_alloc();
                Run run;
                NetMqttConnectOptions options;
                options.client_id = "bench-device";
                // The broker may still be starting: try again until the subscription stands.
                unsigned long id = 0;
                for (int attempt = 0; attempt < 100 && !run.subscribed; attempt++) {
                    id = net_mqtt_connect(mgr, url.c_str(), options, Run::handler, &run)->id;
                    poll_until(
                        mgr, [&] { return run.subscribed || !net_conn_find(mgr, id); }, 2000, 1);
                    if (!run.subscribed)
                        poll_until(
                            mgr, [] { return false; }, 50, 10);
                }
                NetConn* c = net_conn_find(mgr, id);
                if (!run.subscribed || c == nullptr) {
                    net_mgr_free(mgr);
                    return 1;
                }
                const auto start = Clock::now();
                run.publish_next(c);
                poll_until(
                    mgr, [&] { return run.received >= kMessages; }, 120000, 1);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                device_per_s = run.received / seconds;
                net_mgr_free(mgr);
                return 0;
            },
            SimClockReal);
        if (failed) {
            state.SkipWithError("mosquitto did not take the subscription (is it installed?)");
            break;
        }

        // The subscriber's session subscribes first and persists, so that nothing published
        // while its counting run connects is lost (a busy machine may take its time).
        const std::string p = std::to_string(port);
        const std::string session =
            "exec mosquitto_sub -h 127.0.0.1 -p " + p + " -q 1 -t bench/clients -i bench-sub -c";
        HostCommand subscribe(session + " -E", dir + "/subscribe.out");
        wait_for(subscribe);
        HostCommand sub(session + " -C " + std::to_string(kMessages) + " -W 300", dir + "/sub.out");
        const auto start = Clock::now();
        HostCommand pub("exec mosquitto_pub -h 127.0.0.1 -p " + p +
                            " -q 1 -t bench/clients -m payload --repeat " +
                            std::to_string(kMessages),
                        dir + "/pub.out");
        wait_for(sub);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        wait_for(pub);
        if (subscribe.status() != 0 || sub.status() != 0) {
            state.SkipWithError("mosquitto_sub did not receive every message");
            break;
        }
        clients_per_s = kMessages / seconds;
    }
    state.counters["device_per_s"] = device_per_s;
    state.counters["mosquitto_clients_per_s"] = clients_per_s;
    state.counters["ratio"] = clients_per_s > 0 ? device_per_s / clients_per_s : 0;
    broker.stop();
    HostCommand rm("rm -rf " + dir, "/dev/null");
    wait_for(rm);
}
BENCHMARK(BM_Qos1RoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
