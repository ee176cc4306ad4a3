// The command line socket with real TCP clients on loopback, driven from the test's own manager.
#include "cli_socket/cli_socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli_commands.h"
#include "kernel/tamo_kernel.h"
#include "memmgr/memmgr.h"
#include "net/net.h"
#include "network_service/network.h"
#include "record/tamo_record.h"
#include "sim_harness.h"
#include "thread/tamo_thread.h"

namespace {

// State for one test client. `Peer` objects are owned through `unique_ptr` so that the address
// given as `fn_data` stays put while the vector grows. When `reading` is false, incoming bytes
// stay in the connection's receive buffer instead of being drained.
struct Peer {
    NetConn* conn = nullptr;
    std::string received;
    bool closed = false;
    bool reading = true;
};

// `fn_data` is the `Peer` handed to `net_connect`. Each read is appended to `received` and the
// receive buffer is cleared, so the same bytes are never appended twice.
void on_peer(NetConn* c, int ev, void* ev_data) {
    auto* peer = static_cast<Peer*>(c->fn_data);
    if (ev == NetEventRead && peer->reading) {
        peer->received.append(c->recv.view());
        c->recv.clear();
    }
    if (ev == NetEventClose) peer->closed = true;
    (void)ev_data;
}

// Runs the manager in 10 ms slices until `done` holds. `done` is checked before the deadline, so a
// condition that is already true returns true. It returns false only on timeout, which is 5000 ms
// by default.
bool poll_until(NetMgr* mgr, const std::function<bool()>& done, uint64_t limit_ms = 5000) {
    const uint64_t end = net_millis() + limit_ms;
    while (!done()) {
        if (net_millis() >= end) return false;
        net_mgr_poll(mgr, 10);
    }
    return true;
}

bool has(const Peer& peer, const std::string& text) {
    return peer.received.find(text) != std::string::npos;
}

// Takes a snapshot of all threads and counts exact name matches. The list is freed before
// returning.
size_t threads_named(const char* name) {
    TamoThreadList* list = tamo_thread_list_alloc();
    tamo_thread_enumerate(list);
    size_t count = 0;
    for (size_t i = 0; i < tamo_thread_list_size(list); i++)
        if (std::string(tamo_thread_list_get_at(list, i)->name) == name) count++;
    tamo_thread_list_free(list);
    return count;
}

// A booted core with the main registry, the socket server on a loopback port, and a client
// manager for the test.
struct Fixture {
    CliSocketServer* server;
    NetMgr* mgr;
    std::string url;
    // Cleared by the leak test so that each round's `Peer` goes back to the shared heap.
    std::vector<std::unique_ptr<Peer>> peers;

    // The registry and network records must exist before the server is made. Port 0 lets the
    // system choose a free port, and `url` is built from the port the server actually got.
    Fixture() {
        cli_on_system_start();
        network_on_system_start();
        tamo_record_create("loader", nullptr);  // held by the shells while a command runs
        server = cli_socket_server_alloc("tcp://127.0.0.1:0");
        // The test's own buffers come from the device heap: keep them small.
        NetMgrConfig config;
        config.max_recv_size = 16 * 1024;
        mgr = net_mgr_alloc(config);
        url = "tcp://127.0.0.1:" + std::to_string(cli_socket_server_port(server));
    }
    // The client manager is freed first so its connections go before the server. The registry
    // pointer is fetched through open and close because it is freed only after its record is
    // destroyed.
    ~Fixture() {
        net_mgr_free(mgr);
        cli_socket_server_free(server);
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        tamo_record_close("cli");
        tamo_record_destroy("cli");
        tamo_record_destroy(RECORD_NETWORK);
        tamo_record_destroy("loader");
        cli_registry_free(registry);
    }
    // Waits for the `">: "` prompt, so the shell is ready for keys when this returns. The
    // reference stays valid until `peers` is cleared.
    Peer& connect() {
        peers.push_back(std::make_unique<Peer>());
        Peer& peer = *peers.back();
        peer.conn = net_connect(mgr, url.c_str(), on_peer, &peer);
        EXPECT_TRUE(poll_until(mgr, [&] { return has(peer, ">: "); })) << peer.received;
        return peer;
    }
    // `received` is cleared first so that `until` can match only output from these keys. The text
    // gathered so far is returned.
    std::string run(Peer& peer, const std::string& keys, const std::string& until) {
        peer.received.clear();
        net_send(peer.conn, keys);
        EXPECT_TRUE(poll_until(mgr, [&] { return has(peer, until); })) << peer.received;
        return peer.received;
    }
};

void on_device(const std::function<void(Fixture&)>& body) {
    sim::run_booted([&] {
        Fixture fixture;
        body(fixture);
        return 0;
    });
}

// Made on its own thread, the server blocks until the network record appears. After 1 s the thread
// must still be running, and only `network_on_system_start` lets it finish and be joined.
TEST(CliSocket, ListensOnceTheNetworkIsUp) {
    sim::run_booted([] {
        cli_on_system_start();
        CliSocketServer* server = nullptr;
        TamoThread* starter = tamo_thread_alloc_ex(
            "starter", 4096,
            [](void* context) {
                *static_cast<CliSocketServer**>(context) =
                    cli_socket_server_alloc("tcp://127.0.0.1:0");
                return int32_t{0};
            },
            &server);
        tamo_thread_start(starter);
        tamo_delay_ms(1000);
        EXPECT_EQ(tamo_thread_get_state(starter), TamoThreadStateRunning);
        network_on_system_start();
        tamo_thread_join(starter);
        tamo_thread_free(starter);
        EXPECT_NE(server, nullptr);
        if (server) {
            EXPECT_NE(cli_socket_server_port(server), 0);
            cli_socket_server_free(server);
        }
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        tamo_record_close("cli");
        tamo_record_destroy("cli");
        tamo_record_destroy(RECORD_NETWORK);
        cli_registry_free(registry);
        return 0;
    });
}

TEST(CliSocket, GreetsRunsEditsAndClosesOnExit) {
    on_device([](Fixture& f) {
        Peer& peer = f.connect();
        EXPECT_TRUE(has(peer, "Firmware version: "));
        f.run(peer, "help\r", "Available commands:");
        // "ecXho hi": Left x5, Backspace removes the X.
        f.run(peer, "ecXho hi\033[D\033[D\033[D\033[D\033[D\x7f\r", "\r\nhi\r\n");
        net_send(peer.conn, std::string("exit\r"));
        EXPECT_TRUE(poll_until(f.mgr, [&] { return peer.closed; }));
    });
}

TEST(CliSocket, ClientsGetTheirOwnShells) {
    on_device([](Fixture& f) {
        std::vector<Peer*> peers;
        for (int i = 0; i < 8; i++)
            peers.push_back(&f.connect());
        EXPECT_EQ(threads_named("CliShell"), 8u);
        for (int i = 0; i < 8; i++)
            net_send(peers[i]->conn, "echo client" + std::to_string(i) + "\r");
        for (int i = 0; i < 8; i++) {
            const std::string mine = "client" + std::to_string(i) + "\r\n";
            EXPECT_TRUE(poll_until(f.mgr, [&] { return has(*peers[i], mine); }));
            // Each client must not see its neighbour's echo. For example, client 7 is checked
            // against "client0".
            EXPECT_EQ(peers[i]->received.find("client" + std::to_string((i + 1) % 8) + "\r\n"),
                      std::string::npos);
        }
    });
}

TEST(CliSocket, DisconnectMidCommandLeavesNoThreadAndNoHeap) {
    on_device([](Fixture& f) {
        // One round first, so that lazily made buffers exist before the baseline.
        Peer& warm = f.connect();
        net_close(warm.conn);
        // The result is not checked here, since the baseline below only needs the warm-up shell
        // gone.
        poll_until(f.mgr, [&] { return threads_named("CliShell") == 0; });
        f.peers.clear();
        // Reserving now makes the vector's storage exist before the baseline, so `push_back` in
        // the rounds does not allocate.
        f.peers.reserve(1);
        const size_t baseline = memmgr_get_free_heap();
        for (int round = 0; round < 20; round++) {
            Peer& peer = f.connect();
            f.run(peer, "log\r", "Press CTRL+C to stop...");
            EXPECT_EQ(threads_named("log"), 1u);
            net_close(peer.conn);
            EXPECT_TRUE(poll_until(f.mgr, [&] {
                return threads_named("log") == 0 && threads_named("CliShell") == 0;
            }));
            f.peers.clear();  // the test's own buffers come from the same heap
        }
        EXPECT_EQ(memmgr_get_free_heap(), baseline);
    });
}

TEST(CliSocket, AFloodingClientHoldsUpNoOneElse) {
    on_device([](Fixture& f) {
        Peer& flooder = f.connect();
        // The shell keeps echoing to this client while it drains nothing.
        flooder.reading = false;
        Peer& other = f.connect();
        const size_t heap_before = memmgr_get_free_heap();
        // Keys its shell echoes and it never reads, handed over as the socket takes them.
        constexpr size_t kFlood = 256 * 1024;
        const std::string block(16 * 1024, 'x');
        size_t queued = 0;
        const uint64_t end = net_millis() + 5000;
        while (queued < kFlood && net_millis() < end) {
            // A new block is queued only once less than one block is pending. The loop stops at
            // 256 KiB or after 5 s, whichever comes first.
            if (flooder.conn->send.size() < block.size()) {
                net_send(flooder.conn, block);
                queued += block.size();
            }
            net_mgr_poll(f.mgr, 10);
        }
        for (int i = 0; i < 5; i++) {
            f.run(other, "echo still here " + std::to_string(i) + "\r",
                  "still here " + std::to_string(i) + "\r\n");
        }
        // The server holds a bounded amount for the flooder, not what it sent.
        EXPECT_LT(heap_before - memmgr_get_free_heap(), 64u * 1024u);
    });
}

}  // namespace
