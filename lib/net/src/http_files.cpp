// File serving over the NetFs interface: conditional requests, single ranges, MIME types, and a
// sender that reads the file in chunks while the connection drains.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "net/http.h"
#include "net/text.h"

// Owns an open file for the body still to be served; remaining counts bytes not yet queued, and
// the destructor closes fd through the same NetFs that opened it, so resetting c->state->file
// releases the file.
struct NetFileSender {
    const NetFs* fs;
    void* fd;
    size_t remaining;
    ~NetFileSender() { fs->close(fd); }
};

// Defined here, where NetFileSender is complete, so the unique_ptr in NetConnState can destroy it
// from code that only sees the forward declaration.
void NetFileSenderDeleter::operator()(NetFileSender* sender) const {
    delete sender;
}

namespace {

// kSendChunk bounds each file read; kSendHighWater is the send-queue size at which pumping pauses,
// so the queue grows to just under 64 + 16 KiB at most from file data.
constexpr size_t kSendChunk = 16 * 1024;
constexpr size_t kSendHighWater = 64 * 1024;

struct MimeEntry {
    std::string_view ext;
    std::string_view type;
};
// Searched linearly and case-insensitively by extension; the first equal entry wins.
constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"bin", "application/octet-stream"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"zip", "application/zip"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"xml", "application/xml"},
};

void not_found(NetConn* c, const NetHttpServeOptions& options) {
    net_http_reply_body(c, 404, options.extra_headers, "Not found\n");
}

// Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against `size`. Returns 1 for a satisfiable range,
// 0 for an unsatisfiable one, -1 when the header is not a single byte range (served whole).
int parse_range(std::string_view value, size_t size, size_t* start, size_t* end) {
    if (!value.starts_with("bytes=")) return -1;
    value.remove_prefix(6);
    // A list of ranges is not supported, so the header is ignored and the whole file served.
    if (value.find(',') != std::string_view::npos) return -1;
    size_t dash = value.find('-');
    if (dash == std::string_view::npos) return -1;
    auto number = [](std::string_view s, uint64_t* out) {
        // At most 18 digits keeps v below 10^18, so the accumulation cannot overflow uint64_t.
        if (s.empty() || s.size() > 18) return false;
        uint64_t v = 0;
        for (char ch : s) {
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + uint64_t(ch - '0');
        }
        *out = v;
        return true;
    };
    uint64_t a = 0;
    uint64_t b = 0;
    std::string_view first = value.substr(0, dash);
    std::string_view second = value.substr(dash + 1);
    // Suffix form, the last b bytes: with size 1000, "bytes=-200" gives 800–999, "bytes=-5000"
    // clamps to 0–999, and "bytes=-0" is unsatisfiable.
    if (first.empty()) {
        if (!number(second, &b)) return -1;
        if (b == 0 || size == 0) return 0;
        *start = b >= size ? 0 : size - size_t(b);
        *end = size - 1;
        return 1;
    }
    if (!number(first, &a)) return -1;
    // The open-ended form "a-" runs to the last byte.
    if (second.empty()) {
        b = size == 0 ? 0 : size - 1;
    } else if (!number(second, &b) || b < a) {
        return -1;
    }
    // A start past the end is unsatisfiable (416); an end past it is clamped, so with size 1000
    // "bytes=500-5000" gives 500–999.
    if (a >= size) return 0;
    *start = size_t(a);
    *end = size_t(std::min<uint64_t>(b, size - 1));
    return 1;
}

// Whether an If-None-Match value ("*", or a list of entity tags, weak or strong) matches `etag`.
// The comparison is weak, as conditional GETs want: W/"x" matches "x".
bool etag_matches(std::string_view value, std::string_view etag) {
    // Scans tag by tag, skipping spaces, tabs and commas between them; a "W/" prefix is dropped
    // before the quoted text, quotes included, is compared with etag. Malformed input ends the
    // scan with no match.
    while (!value.empty()) {
        size_t start = value.find_first_not_of(" \t,");
        if (start == std::string_view::npos) return false;
        value.remove_prefix(start);
        if (value.front() == '*') return true;
        if (value.starts_with("W/")) value.remove_prefix(2);
        if (value.empty() || value.front() != '"') return false;
        size_t close = value.find('"', 1);
        if (close == std::string_view::npos) return false;
        if (value.substr(0, close + 1) == etag) return true;
        value.remove_prefix(close + 1);
    }
    return false;
}

}  // namespace

std::string_view net_http_mime_type(std::string_view path, const char* overrides) {
    // The extension is the text after the last dot, only when that dot comes after the last slash:
    // "a/b.tar.gz" gives "gz", "dir.d/file" gives none.
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    std::string_view ext;
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        ext = path.substr(dot + 1);
    }
    // overrides is a comma-separated list of ext=type pairs checked before the built-in table; the
    // first matching entry wins, "*" matches every path, and entries without '=' are skipped. With
    // "gz=application/x-gzip", "x.GZ" maps to that type.
    if (overrides != nullptr) {
        std::string_view list(overrides);
        while (!list.empty()) {
            size_t comma = list.find(',');
            std::string_view entry = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            size_t eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            std::string_view key = entry.substr(0, eq);
            if (key == "*" || (!ext.empty() && net_equal_nocase(key, ext))) {
                return entry.substr(eq + 1);
            }
        }
    }
    for (const auto& m : kMimeTypes) {
        if (!ext.empty() && net_equal_nocase(m.ext, ext)) return m.type;
    }
    // Used for paths with no extension or an unknown one.
    return "text/plain; charset=utf-8";
}

// Fills the send queue from the file in reads of up to kSendChunk while the queue is under
// kSendHighWater, and does nothing when no file is being served. It stops at the high-water mark,
// so it must be called again as the queue drains until remaining reaches zero.
void net_file_sender_pump(NetConn* c) {
    NetFileSender* s = c->state->file.get();
    if (s == nullptr) return;
    while (s->remaining > 0 && c->send.size() < kSendHighWater) {
        size_t want = std::min(kSendChunk, s->remaining);
        // Read straight into the send queue: no copy, and no large buffer on the stack.
        size_t n = s->fs->read(s->fd, c->send.tail(want).data(), want);
        if (n == 0) {
            // The file shrank under us: the announced length cannot be kept, so end the
            // connection rather than send a wrong body.
            c->state->file.reset();
            c->is_draining = true;
            return;
        }
        // Each chunk is reported to the reply framer because the bytes went into c->send directly
        // rather than through net_http_frame_output.
        c->send.commit(std::min(n, want));
        net_http_body_committed(c, std::min(n, want));
        s->remaining -= std::min(n, want);
    }
    // Destroying the sender closes the file.
    if (s->remaining == 0) c->state->file.reset();
}

void net_http_serve_file(NetConn* c, const NetHttpMessage* hm, const char* path,
                         const NetHttpServeOptions& options) {
    const NetFs* fs = options.fs;
    size_t size = 0;
    time_t mtime = 0;
    int flags = fs->stat(path, &size, &mtime);
    if (flags == 0 || (flags & NetFsDir)) return not_found(c, options);
    char etag[48];
    // The entity tag is the modification time and the size in hex, so mtime 0x5f and size 0x10
    // give "5f.10" in quotes; a change to either changes the tag.
    std::snprintf(etag, sizeof etag, "\"%" PRIx64 ".%zx\"", uint64_t(mtime), size);
    const char* extra = options.extra_headers == nullptr ? "" : options.extra_headers;
    std::string type;
    if (options.send_content_type) {
        type = "Content-Type: ";
        type += net_http_mime_type(path, options.mime_types);
        type += "\r\n";
    }
    const std::string_view* inm = net_http_get_header(hm, "If-None-Match");
    // Checked before Range, so a matching tag gives a bodiless 304 even when a range was asked
    // for.
    if (inm != nullptr && etag_matches(*inm, etag)) {
        net_printf(c, "HTTP/1.1 304 Not Modified\r\nEtag: %s\r\n%s\r\n", etag, extra);
        return;
    }
    size_t start = 0;
    size_t end = size == 0 ? 0 : size - 1;
    int status = 200;
    char range_header[96] = "";
    // A parse result of -1 keeps status 200 and serves the whole file.
    if (const std::string_view* range = net_http_get_header(hm, "Range")) {
        int r = parse_range(*range, size, &start, &end);
        if (r == 0) {
            net_printf(c,
                       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%zu\r\n%s"
                       "Content-Length: 0\r\n\r\n",
                       size, extra);
            return;
        }
        if (r == 1) {
            status = 206;
            std::snprintf(range_header, sizeof range_header, "Content-Range: bytes %zu-%zu/%zu\r\n",
                          start, end, size);
        } else {
            start = 0;
        }
    }
    // end is inclusive, so bytes 500–999 are 500 bytes; an empty file gives length 0 whatever end
    // holds.
    size_t length = size == 0 ? 0 : end - start + 1;
    void* fd = fs->open(path, NetFsRead);
    if (fd == nullptr) return not_found(c, options);
    // A range starting past zero needs a seek; on failure fd is closed here because no sender owns
    // it yet.
    if (start > 0 && !fs->seek(fd, start)) {
        fs->close(fd);
        net_http_reply_body(c, 500, options.extra_headers, "Internal Server Error\n");
        return;
    }
    net_printf(c,
               "HTTP/1.1 %d %s\r\n%sEtag: %s\r\nAccept-Ranges: bytes\r\n%s%sContent-Length: "
               "%zu\r\n\r\n",
               status, net_http_status_text(status), type.c_str(), etag, range_header, extra,
               length);
    // No sender is made for HEAD replies or empty bodies; net_http_body_skipped tells the framer
    // the announced body will not follow, which only matters when the announced length is
    // non-zero.
    if (hm->method == "HEAD" || length == 0) {
        fs->close(fd);
        if (length != 0) net_http_body_skipped(c);
        return;
    }
    // From here the sender owns fd and the first pump queues as much as the high-water mark
    // allows.
    c->state->file.reset(new NetFileSender{fs, fd, length});
    net_file_sender_pump(c);
}

void net_http_serve_dir(NetConn* c, const NetHttpMessage* hm, const NetHttpServeOptions& options) {
    // The URI is decoded into a buffer of its own size and trimmed to the decoded length n; a
    // decode error or a path failing net_path_is_sane gets a 400.
    std::string decoded(hm->uri.size(), '\0');
    long n = net_url_decode(hm->uri, decoded.data(), false);
    if (n < 0 || !net_path_is_sane({decoded.data(), size_t(n)})) {
        net_http_reply_body(c, 400, options.extra_headers, "Bad Request\n");
        return;
    }
    decoded.resize(size_t(n));
    std::string path = options.root_dir == nullptr ? "" : options.root_dir;
    // Trailing slashes of the root are dropped and exactly one slash joins it to the decoded path:
    // root "www/" and "/a.txt" give "www/a.txt".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (decoded.empty() || decoded.front() != '/') path += '/';
    path += decoded;
    size_t size = 0;
    time_t mtime = 0;
    int flags = options.fs->stat(path.c_str(), &size, &mtime);
    // A directory is served through its index.html; a missing index, or a path stat could not find
    // at all, is answered with 404 by net_http_serve_file's own stat.
    if (flags & NetFsDir) {
        if (path.back() != '/') path += '/';
        path += "index.html";
    }
    net_http_serve_file(c, hm, path.c_str(), options);
}
