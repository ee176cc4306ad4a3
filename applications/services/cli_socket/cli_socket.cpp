/*
 * Serves the command line over TCP from one server thread that owns the network manager and polls
 * it. Each accepted connection gets a pipe: the connection keeps one side, and a new shell on the
 * "cli" registry gets the other. The event handler moves bytes between the socket buffers and the
 * pipe in bounded amounts. A closed connection frees its pipe side and parks its Client on
 * `ending` until the shell has stopped. Allocation blocks until the thread has tried to listen,
 * and a nonzero port means success; freeing sets `stop` and joins.
 */
#include "cli_socket/cli_socket.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>

#include "check/tamo_check.h"
#include "cli_commands.h"
#include "cli_shell.h"
#include "kernel/tamo_semaphore.h"
#include "log/tamo_log.h"
#include "net/net.h"
#include "network_service/network.h"
#include "pipe.h"
#include "record/tamo_record.h"
#include "thread/tamo_thread.h"

namespace {

constexpr const char* kServerTag = "CliSocketServer";
constexpr const char* kClientTag = "CliSocketClient";
constexpr const char* kDeviceUrl = "tcp://0.0.0.0:23";
constexpr uint32_t kServerStackSize = 4096;
constexpr size_t kPipeSize = 1024;
// Socket bytes held per connection in each direction; beyond that the peer or the shell waits.
constexpr size_t kReceiveLimit = 4096;
// Cap on a connection's pending send buffer: client_pump stops draining the pipe at 16384 bytes,
// so a slow reader leaves the pipe full and the shell waits on its writes.
constexpr size_t kSendLimit = 16 * 1024;
constexpr uint32_t kPollMs = 10;

struct Client {
    PipeSide* own_pipe;
    CliShell* shell;
    char peer[56];  // "address:port" as the device sees it
};

// `ip` takes up to 47 characters and a terminator, and `text` of 56 leaves room for ':' and a
// five-digit port (47 + 1 + 5 + 1 = 54); snprintf truncates anything longer.
const char* format_peer(const NetAddr& address, char* text, size_t size) {
    char ip[48];
    snprintf(text, size, "%s:%u", net_addr_format(address, ip, sizeof ip), unsigned{address.port});
    return text;
}

}  // namespace

struct CliSocketServer {
    const char* url;
    NetMgr* mgr;  // owned by the server thread
    uint16_t port;
    TamoThread* thread;
    TamoSemaphore* ready;  // the server thread tried to listen
    CliRegistry* registry;
    std::atomic<bool> stop;
    std::list<Client*> ending;  // connection gone, shell not yet ended
};

namespace {

// The connection's `data` area holds the Client pointer; null means no client, so pump and stop
// return early for it.
Client*& client_of(NetConn* c) {
    return *reinterpret_cast<Client**>(c->data);
}

void client_start(CliSocketServer* server, NetConn* c) {
    // The shell gets bobs_side and frees it when it exits; the connection keeps alices_side, which
    // client_stop frees.
    const PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
    auto* client = new Client{pipe.alices_side, nullptr, {}};
    format_peer(c->rem, client->peer, sizeof client->peer);
    client->shell =
        cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, server->registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell, true);
    cli_shell_start(client->shell);
    client_of(c) = client;
    TAMO_LOG_D(kClientTag, "Started for %s", client->peer);
}

// Moves what the pipe and the socket can take now, in both directions.
void client_pump(NetConn* c) {
    Client* client = client_of(c);
    if (!client) return;
    // Inbound is bounded by pipe space, and bytes the pipe cannot take stay in c->recv for the
    // next event: with 3000 bytes received and 1024 spaces free, at most 1024 move, and only what
    // pipe_send accepted is consumed.
    const size_t in = std::min(c->recv.size(), pipe_spaces_available(client->own_pipe));
    if (in > 0) c->recv.consume(pipe_send(client->own_pipe, c->recv.data(), in, 0));
    while (c->send.size() < kSendLimit && pipe_bytes_available(client->own_pipe) > 0) {
        uint8_t chunk[512];
        // Room is the smaller of the chunk and what is left under kSendLimit: with 16000 bytes
        // queued, only 384 are read from the pipe.
        const size_t room = std::min(sizeof chunk, kSendLimit - c->send.size());
        const size_t out = pipe_receive(client->own_pipe, chunk, room, 0);
        if (out == 0 || !net_send(c, chunk, out)) break;
    }
    // The shell ended: what it printed goes out, then the connection closes.
    if (pipe_state(client->own_pipe) == PipeStateBroken &&
        pipe_bytes_available(client->own_pipe) == 0)
        c->is_draining = true;
}

void client_stop(CliSocketServer* server, NetConn* c) {
    Client* client = client_of(c);
    if (!client) return;
    // Cleared first so later events on this connection find no client.
    client_of(c) = nullptr;
    TAMO_LOG_D(kClientTag, "Stopped for %s", client->peer);
    // The shell sees its pipe break and ends on its own; it is freed once it has.
    pipe_free(client->own_pipe);
    client->own_pipe = nullptr;
    server->ending.push_back(client);
}

// With `wait` false, shells still running stay listed for a later round; with `wait` true each one
// is joined regardless, blocking until it ends.
void reap_ended_shells(CliSocketServer* server, bool wait) {
    for (auto it = server->ending.begin(); it != server->ending.end();) {
        Client* client = *it;
        if (!wait && cli_shell_is_running(client->shell)) {
            ++it;
            continue;
        }
        cli_shell_join(client->shell);
        cli_shell_free(client->shell);
        delete client;
        it = server->ending.erase(it);
    }
}

void on_event(NetConn* c, int ev, void* ev_data) {
    auto* server = static_cast<CliSocketServer*>(c->fn_data);
    switch (ev) {
        case NetEventAccept: {
            char peer[56];
            TAMO_LOG_I(kServerTag, "Accepted %s", format_peer(c->rem, peer, sizeof peer));
            client_start(server, c);
            break;
        }
        case NetEventRead:
        case NetEventPoll:
        case NetEventWrite:
            client_pump(c);
            break;
        case NetEventError:
            if (c->is_listening)
                TAMO_LOG_E(kServerTag, "Error accepting connection: %s",
                           static_cast<const char*>(ev_data));
            break;
        case NetEventClose:
            client_stop(server, c);
            break;
        default:
            break;
    }
}

int32_t server_thread(void* context) {
    auto* server = static_cast<CliSocketServer*>(context);
    void* network = tamo_record_open(RECORD_NETWORK);
    network_init_current_thread(network);
    NetMgrConfig config;
    config.max_recv_size = kReceiveLimit;
    server->mgr = net_mgr_alloc(config);
    NetConn* listener =
        server->mgr ? net_listen(server->mgr, server->url, on_event, server) : nullptr;
    // On failure everything opened here is released before `ready`, and `port` is still 0, so the
    // waiting allocator joins a thread that is about to return.
    if (!listener) {
        TAMO_LOG_E(kServerTag, "Cannot listen on %s", server->url);
        if (server->mgr) net_mgr_free(server->mgr);
        network_deinit_current_thread(network);
        tamo_record_close(RECORD_NETWORK);
        tamo_semaphore_release(server->ready);
        return -1;
    }
    // Set before `ready` is released so the allocator reads the bound port, which differs from the
    // URL's when that asks for port 0.
    server->port = net_conn_local_port(listener);
    TAMO_LOG_I(kServerTag, "Started");
    tamo_semaphore_release(server->ready);
    while (!server->stop.load()) {
        net_mgr_poll(server->mgr, kPollMs);
        reap_ended_shells(server, false);
    }
    // The waiting reap comes after this, so shells whose connections were closed here are joined
    // too.
    net_mgr_free(server->mgr);  // closes every connection
    reap_ended_shells(server, true);
    network_deinit_current_thread(network);
    tamo_record_close(RECORD_NETWORK);
    return 0;
}

}  // namespace

CliSocketServer* cli_socket_server_alloc(const char* url) {
    tamo_check(url);
    auto* server = new CliSocketServer{url,     nullptr, 0, nullptr, tamo_semaphore_alloc(1, 0),
                                       nullptr, false,   {}};
    server->registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
    server->thread =
        tamo_thread_alloc_ex("CliSocketServer", kServerStackSize, server_thread, server);
    tamo_thread_start(server->thread);
    // Blocks until the server thread has either started listening or given up; `port` then tells
    // which.
    tamo_semaphore_acquire(server->ready, TamoWaitForever);
    if (server->port != 0) return server;
    tamo_thread_join(server->thread);
    tamo_thread_free(server->thread);
    tamo_semaphore_free(server->ready);
    tamo_record_close("cli");
    delete server;
    return nullptr;
}

uint16_t cli_socket_server_port(CliSocketServer* server) {
    tamo_check(server);
    return server->port;
}

void cli_socket_server_free(CliSocketServer* server) {
    tamo_check(server);
    // Seen at the thread's next loop round, about one kPollMs poll later; the join then also waits
    // for every shell to end.
    server->stop.store(true);
    tamo_thread_join(server->thread);
    tamo_thread_free(server->thread);
    tamo_semaphore_free(server->ready);
    tamo_record_close("cli");
    delete server;
}

void cli_socket_on_system_start() {
    // The result is dropped: the server serves for the rest of the run, and a null result (bind
    // failure) goes unnoticed here.
    cli_socket_server_alloc(kDeviceUrl);
}
