// The board view's server: one host thread polls the listening socket and every connection,
// all non-blocking, so a slow or silent client never holds up another one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

#include "api.h"
#include "board_view.h"

namespace boardview {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxConnections = 32;
// A parked state request looks for a change this often: often enough for smooth panels,
// and only while someone waits.
constexpr std::chrono::milliseconds kChangeCheck{20};
constexpr std::chrono::seconds kLongestWait{20};
// A connection that neither finishes a request nor asks again within this time is closed.
constexpr std::chrono::seconds kIdleLimit{30};
constexpr std::chrono::seconds kDrainLimit{2};
// What a connection may hold unanswered: one whole request and the start of the next; what
// the client sends beyond that waits in the socket.
constexpr size_t kMaxBuffered = kMaxHeaderBytes + kMaxBodyBytes + 4096;

struct Connection {
    int fd = -1;
    std::string in;
    std::string out;
    bool close_when_sent = false;
    bool peer_done = false;  // the client sends no more (it may still read)
    // The last answer is out and the sending side shut; what still arrives is read and dropped
    // for a moment, so that closing does not reset the connection before the client read it.
    bool draining = false;
    bool closed = false;
    bool waiting = false;  // a state request parked until the version changes
    Request waiting_request;
    Clock::time_point waiting_until;
    Clock::time_point last_activity;
};

}  // namespace

class Server::Impl {
  public:
    Impl(Options options, const coproc::Model* coprocessor)
        : options_(std::move(options)), api_(coprocessor, options_.screenshot_dir) {}
    ~Impl() { stop(); }

    bool start(std::string& error);
    void stop();
    uint16_t port() const { return port_; }

  private:
    void run();
    void accept_clients();
    void receive(Connection& connection);
    void serve(Connection& connection);
    void answer(Connection& connection, const Request& request);
    void send_pending(Connection& connection);
    void close(Connection& connection);
    void wake_waiting();
    bool anyone_waiting() const;

    Options options_;
    Api api_;
    int listener_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::list<Connection> connections_;
};

bool Server::Impl::start(std::string& error) {
    if (!options_.screenshot_dir.empty() && ::mkdir(options_.screenshot_dir.c_str(), 0755) != 0 &&
        errno != EEXIST) {
        error = "cannot create the screenshot folder " + options_.screenshot_dir + ": " +
                std::strerror(errno);
        return false;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.port);
    socklen_t length = sizeof(address);
    // A restart of the device binds again while the old connections linger in TIME_WAIT.
    if (listener_ < 0 || wake_ < 0 ||
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "the board view cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                ": " + std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        if (wake_ >= 0) ::close(wake_);
        listener_ = wake_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "BoardView");
    return true;
}

void Server::Impl::stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof(one));
    thread_.join();
    for (Connection& connection : connections_)
        close(connection);
    connections_.clear();
    ::close(listener_);
    ::close(wake_);
    listener_ = wake_ = -1;
}

void Server::Impl::run() {
    std::vector<pollfd> polled;
    while (true) {
        polled.clear();
        polled.push_back({wake_, POLLIN, 0});
        polled.push_back({connections_.size() < kMaxConnections ? listener_ : -1, POLLIN, 0});
        for (const Connection& connection : connections_) {
            const bool room = connection.draining || connection.in.size() < kMaxBuffered;
            polled.push_back({connection.fd,
                              static_cast<short>((!connection.peer_done && room ? POLLIN : 0) |
                                                 (connection.out.empty() ? 0 : POLLOUT)),
                              0});
        }
        const auto timeout = anyone_waiting() ? kChangeCheck : std::chrono::milliseconds(1000);
        if (::poll(polled.data(), polled.size(), static_cast<int>(timeout.count())) < 0 &&
            errno != EINTR)
            return;
        if (polled[0].revents != 0) return;  // stop() asked
        if (polled[1].revents != 0) accept_clients();

        size_t index = 2;
        const Clock::time_point now = Clock::now();
        for (Connection& connection : connections_) {
            // Connections accepted in this round have no entry yet.
            const short events = index < polled.size() ? polled[index++].revents : 0;
            // Hung up or broken: nothing sent from here could arrive any more.
            if (events & (POLLHUP | POLLERR)) {
                close(connection);
            } else if (events & POLLIN) {
                receive(connection);
            }
            if (!connection.closed && !connection.draining) serve(connection);
            if (!connection.closed) send_pending(connection);
            const auto limit = connection.draining ? kDrainLimit : kIdleLimit;
            if (!connection.closed && !connection.waiting && now - connection.last_activity > limit)
                close(connection);
        }
        wake_waiting();
        connections_.remove_if([](const Connection& connection) { return connection.closed; });
    }
}

void Server::Impl::accept_clients() {
    while (connections_.size() < kMaxConnections) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        Connection& connection = connections_.emplace_back();
        connection.fd = fd;
        connection.last_activity = Clock::now();
    }
}

void Server::Impl::receive(Connection& connection) {
    char buffer[16384];
    while (connection.draining || connection.in.size() < kMaxBuffered) {
        // Never more than the limit: the rest waits in the socket until requests are taken.
        const size_t room = connection.draining
                                ? sizeof(buffer)
                                : std::min(sizeof(buffer), kMaxBuffered - connection.in.size());
        const ssize_t n = ::recv(connection.fd, buffer, room, 0);
        if (n > 0) {
            // Draining has a fixed end, however much the client keeps sending.
            if (connection.draining) continue;
            connection.in.append(buffer, static_cast<size_t>(n));
            connection.last_activity = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && !connection.draining) {
            // The client sent all it will; what it asked for is still answered.
            connection.peer_done = true;
            return;
        }
        close(connection);  // drained, or the connection broke
        return;
    }
}

void Server::Impl::serve(Connection& connection) {
    // One request at a time, in order: a parked one holds up those behind it, as HTTP/1.1
    // requires answers in the order of the requests.
    while (!connection.waiting && !connection.close_when_sent) {
        const Parse parse = parse_request(connection.in);
        if (parse.result == Parse::Result::Incomplete) return;
        if (parse.result == Parse::Result::Bad) {
            connection.in.clear();
            connection.out += format_response(parse.error, false);
            connection.close_when_sent = true;
            return;
        }
        connection.in.erase(0, parse.consumed);
        if (api_.should_wait(parse.request)) {
            connection.waiting = true;
            connection.waiting_request = parse.request;
            connection.waiting_until = Clock::now() + kLongestWait;
            return;
        }
        answer(connection, parse.request);
    }
}

void Server::Impl::answer(Connection& connection, const Request& request) {
    connection.out += format_response(api_.handle(request), request.keep_alive);
    if (!request.keep_alive) connection.close_when_sent = true;
}

void Server::Impl::send_pending(Connection& connection) {
    if (connection.draining) return;
    while (!connection.out.empty()) {
        const ssize_t n =
            ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            connection.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        close(connection);
        return;
    }
    if (connection.close_when_sent) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.draining = true;
        connection.last_activity = Clock::now();
        if (connection.peer_done) close(connection);
    } else if (connection.peer_done && !connection.waiting) {
        close(connection);  // everything asked is answered, and no more will come
    }
}

void Server::Impl::wake_waiting() {
    if (!anyone_waiting()) return;
    const Clock::time_point now = Clock::now();
    for (Connection& connection : connections_) {
        if (connection.closed || !connection.waiting) continue;
        if (api_.should_wait(connection.waiting_request) && now < connection.waiting_until)
            continue;
        connection.waiting = false;
        connection.last_activity = now;
        answer(connection, connection.waiting_request);
        serve(connection);  // requests that came in behind it
        if (!connection.closed) send_pending(connection);
    }
}

bool Server::Impl::anyone_waiting() const {
    for (const Connection& connection : connections_)
        if (connection.waiting && !connection.closed) return true;
    return false;
}

void Server::Impl::close(Connection& connection) {
    if (connection.closed) return;
    ::close(connection.fd);
    connection.closed = true;
    connection.waiting = false;
}

Server::Server(Options options, const coproc::Model* coprocessor)
    : impl_(std::make_unique<Impl>(std::move(options), coprocessor)) {}

Server::~Server() = default;

bool Server::start(std::string& error) {
    return impl_->start(error);
}

void Server::stop() {
    impl_->stop();
}

uint16_t Server::port() const {
    return impl_->port();
}

}  // namespace boardview
