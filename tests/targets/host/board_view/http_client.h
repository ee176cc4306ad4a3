// A blocking HTTP/1.1 test client for the board view on 127.0.0.1: whole requests out, whole
// responses in (by Content-Length), with a time limit on every wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace boardview_test {

// status stays 0 whenever read_reply gives up: head is then empty if the blank line never came, or
// set without a body if the body was cut short.
struct Reply {
    int status = 0;  // 0: no (complete) answer
    std::string head;
    std::string body;

    // Finds the name only right after a CRLF, so the status line is never matched; the match is
    // case-sensitive. The +4 skips CRLF, colon and space: with "\r\nContent-Length: " at offset
    // 10, the value starts at 10 + 14 + 4 = 28. The value ends at the next CRLF, which always
    // exists because read_reply keeps the CRLF of the last header line.
    std::string header(const std::string& name) const {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        const size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

class Connection {
  public:
    // If the connect fails, fd_ is left at -1, so connected() reports false and send_raw fails on
    // the next call.
    explicit Connection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is refused because both copies would close the same descriptor.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a peer that has gone
    // return an error instead of raising SIGPIPE. Any error, or a send of zero bytes, gives false.
    bool send_raw(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The next response, waiting at most `limit_ms` for each piece of it.
    Reply read_reply(int limit_ms = 5000) {
        Reply reply;
        size_t head_end;
        // Bytes after one reply stay in buffer_ for the next call, so pipelined replies are split
        // correctly.
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(limit_ms)) return reply;
        // The head keeps the CRLF of its last line, which header() needs to find where the last
        // value ends.
        reply.head = buffer_.substr(0, head_end + 2);
        const std::string length_text = reply.header("Content-Length");
        // A missing or non-numeric Content-Length gives 0, so such a reply is read as having no
        // body.
        const size_t length = std::strtoul(length_text.c_str(), nullptr, 10);
        // Waits for the head, the blank line and the body. For example, head_end 40 and length 2
        // need 46 bytes.
        while (buffer_.size() < head_end + 4 + length)
            if (!fill(limit_ms)) return reply;
        reply.body = buffer_.substr(head_end + 4, length);
        buffer_.erase(0, head_end + 4 + length);
        // The code starts at offset 9, after "HTTP/1.1 ". It is set last, so any earlier return
        // leaves it at 0.
        reply.status = std::atoi(reply.head.c_str() + 9);
        return reply;
    }

    // Nothing arrives within `limit_ms`, and the connection stays open.
    bool quiet_for(int limit_ms) {
        // poll returns 0 only on timeout. Data or a hangup makes it positive, so a connection
        // closed by the server is not quiet.
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, limit_ms) == 0;
    }

    // The server closed the connection (after any bytes still on their way).
    bool closed_by_server(int limit_ms = 5000) {
        // Keeps what still arrives until a wait times out or the stream ends. Only the end sets
        // eof_, so a timeout alone returns false.
        while (fill(limit_ms)) {
        }
        return eof_;
    }

  private:
    // Waits up to limit_ms, then appends one recv of at most 64 KiB. It returns false on timeout,
    // poll error, end of stream or recv error. The last two also set eof_, and it stays set.
    bool fill(int limit_ms) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, limit_ms) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    // Received bytes not yet handed out in a Reply.
    std::string buffer_;
    bool eof_ = false;
};

// Content-Type and Content-Length go out when there is a body, and always for POST, so an empty
// POST still says Content-Length: 0. No Connection header is sent, so the server keeps the
// connection open by default.
inline std::string make_request(const std::string& method, const std::string& target,
                                const std::string& body = {},
                                const std::string& content_type = "application/json") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty() || method == "POST")
        request += "Content-Type: " + content_type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

// One request on a connection of its own.
inline Reply fetch(uint16_t port, const std::string& method, const std::string& target,
                   const std::string& body = {},
                   const std::string& content_type = "application/json") {
    // The connection closes when this returns. A failed connect makes send_raw fail, so an empty
    // Reply with status 0 comes back.
    Connection connection(port);
    if (!connection.send_raw(make_request(method, target, body, content_type))) return {};
    return connection.read_reply();
}

}  // namespace boardview_test
