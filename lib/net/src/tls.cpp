// TLS facade over Mbed TLS. Ciphertext moves through two buffers that the manager empties and
// fills, so the TLS library never touches a socket.
#include "net/tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"

// Holds the Mbed TLS session state for one connection together with the two ciphertext buffers the
// BIO callbacks use. `failed` stops every further operation once an error has been reported; the
// close_notify flags record the shutdown in each direction.
struct NetTls {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    NetBuffer in;   // ciphertext received, not yet consumed by the TLS library
    NetBuffer out;  // ciphertext to send
    bool failed = false;
    bool close_notify_sent = false;
    bool close_notify_received = false;

    // Every context is initialised up front so that the destructor may free all of them, however
    // far setup got before failing.
    NetTls() {
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&ca);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
    }
    ~NetTls() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_x509_crt_free(&ca);
        mbedtls_x509_crt_free(&cert);
        mbedtls_pk_free(&key);
    }
};

// Defined here, where NetTls is a complete type, so the owning unique_ptr in the connection state
// can destroy it.
void NetTlsDeleter::operator()(NetTls* tls) const {
    delete tls;
}

namespace {

// Reports success every time; the bytes come from the platform random source.
int random_source(void*, unsigned char* out, size_t length) {
    netport::random_fill(out, length);
    return 0;
}

// Accepts every byte into the output buffer, so writes by the TLS library never block or return
// WANT_WRITE; the manager later sends what collected there.
int bio_send(void* ctx, const unsigned char* data, size_t length) {
    static_cast<NetTls*>(ctx)->out.append(data, length);
    return int(length);
}

// Returning WANT_READ when the buffer is empty makes the handshake or read step return, to resume
// when net_tls_on_ciphertext appends more.
int bio_recv(void* ctx, unsigned char* data, size_t length) {
    auto* tls = static_cast<NetTls*>(ctx);
    if (tls->in.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    size_t n = std::min(length, tls->in.size());
    std::memcpy(data, tls->in.data(), n);
    tls->in.consume(n);
    return int(n);
}

// PEM parsers want the terminating zero counted in the length.
std::string pem(std::string_view text) {
    // The copy provides c_str() with a terminating zero; callers pass size() + 1 so that the zero
    // is counted.
    return std::string(text);
}

// Sets `failed` before calling the handler, so any further TLS call made from inside the callback
// returns without work.
void report(NetConn* c, const char* what, int code) {
    char reason[128];
    mbedtls_strerror(code, reason, sizeof reason);
    char message[200];
    std::snprintf(message, sizeof message, "TLS %s: %s", what, reason);
    c->state->tls->failed = true;
    net_call(c, NetEventError, message);
    c->is_closing = true;
}

// The verify info holds one line per problem; newlines become spaces so the error event carries a
// single line.
void verify_report(NetConn* c) {
    uint32_t flags = mbedtls_ssl_get_verify_result(&c->state->tls->ssl);
    char info[256];
    mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
    for (char* p = info; *p; p++) {
        if (*p == '\n') *p = ' ';
    }
    char message[300];
    std::snprintf(message, sizeof message, "TLS certificate verification failed: %s", info);
    c->state->tls->failed = true;
    net_call(c, NetEventError, message);
    c->is_closing = true;
}

}  // namespace

// Stores the TLS state in the connection before any setup step, because report() reaches it there
// on failure. Returns false after reporting an error and closing. An empty CA bundle turns server
// verification off; giving either the certificate or the key makes both required.
bool net_tls_init(NetConn* c, const NetTlsOptions& options) {
    auto tls = std::unique_ptr<NetTls, NetTlsDeleter>(new NetTls);
    NetTls* t = tls.get();
    c->state->tls = std::move(tls);
    c->is_tls = true;
    int rc = mbedtls_ssl_config_defaults(&t->conf, MBEDTLS_SSL_IS_CLIENT,
                                         MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) return report(c, "setup", rc), false;
    mbedtls_ssl_conf_rng(&t->conf, random_source, nullptr);
    if (!options.ca.empty()) {
        std::string text = pem(options.ca);
        rc = mbedtls_x509_crt_parse(&t->ca, reinterpret_cast<const unsigned char*>(text.c_str()),
                                    text.size() + 1);
        if (rc != 0) return report(c, "CA bundle", rc), false;
        mbedtls_ssl_conf_ca_chain(&t->conf, &t->ca, nullptr);
        mbedtls_ssl_conf_authmode(&t->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    } else {
        mbedtls_ssl_conf_authmode(&t->conf, MBEDTLS_SSL_VERIFY_NONE);
    }
    if (!options.cert.empty() || !options.key.empty()) {
        std::string cert = pem(options.cert);
        std::string key = pem(options.key);
        rc = mbedtls_x509_crt_parse(&t->cert, reinterpret_cast<const unsigned char*>(cert.c_str()),
                                    cert.size() + 1);
        if (rc != 0) return report(c, "client certificate", rc), false;
        rc = mbedtls_pk_parse_key(&t->key, reinterpret_cast<const unsigned char*>(key.c_str()),
                                  key.size() + 1, nullptr, 0);
        if (rc != 0) return report(c, "client key", rc), false;
        rc = mbedtls_ssl_conf_own_cert(&t->conf, &t->cert, &t->key);
        if (rc != 0) return report(c, "client certificate", rc), false;
    }
    rc = mbedtls_ssl_setup(&t->ssl, &t->conf);
    if (rc != 0) return report(c, "setup", rc), false;
    // The certificate must name the server the connection is for: the given name, else the
    // host of the URL; never "any certificate the CA signed".
    std::string name(options.server_name.empty() ? std::string_view(c->state->host)
                                                 : options.server_name);
    if (!name.empty()) {
        rc = mbedtls_ssl_set_hostname(&t->ssl, name.c_str());
        if (rc != 0) return report(c, "server name", rc), false;
    }
    mbedtls_ssl_set_bio(&t->ssl, t, bio_send, bio_recv, nullptr);
    c->is_tls_hs = true;
    // While the socket is still resolving or connecting, the first handshake step waits until it
    // can be sent; otherwise the ClientHello is produced now.
    if (!c->is_connecting && !c->is_resolving) net_tls_drive(c);
    return true;
}

// Advances the handshake as far as the buffered ciphertext allows. WANT_READ or WANT_WRITE leaves
// is_tls_hs set for the next call; success clears it and raises NetEventTlsHandshake; a
// certificate verification failure is reported with its reasons.
void net_tls_drive(NetConn* c) {
    NetTls* t = c->state->tls.get();
    if (t == nullptr || t->failed || !c->is_tls_hs) return;
    int rc = mbedtls_ssl_handshake(&t->ssl);
    if (rc == 0) {
        c->is_tls_hs = false;
        net_call(c, NetEventTlsHandshake, nullptr);
        return;
    }
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) return;
    if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) return verify_report(c);
    report(c, "handshake", rc);
}

// Returns the number of plaintext bytes appended to `recv`, 0 while the handshake is still
// running, or -1 after a failure. Ciphertext that completes the handshake may also carry
// application data, so reading continues in the same call.
long net_tls_on_ciphertext(NetConn* c, const uint8_t* data, size_t length) {
    NetTls* t = c->state->tls.get();
    if (t->failed) return -1;
    t->in.append(data, length);
    if (c->is_tls_hs) {
        net_tls_drive(c);
        if (t->failed) return -1;
        if (c->is_tls_hs) return 0;
    }
    long added = 0;
    while (true) {
        // Reads in steps of up to 4096 bytes into the buffer's free tail until the library needs
        // more ciphertext.
        std::span<uint8_t> tail = c->recv.tail(4096);
        int n = mbedtls_ssl_read(&t->ssl, tail.data(), tail.size());
        if (n > 0) {
            c->recv.commit(size_t(n));
            added += n;
            continue;
        }
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) break;
        // A clean shutdown by the peer sets the connection draining but is not an error;
        // net_tls_closed_cleanly reports it later.
        if (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
            t->close_notify_received = true;
            c->is_draining = true;
            break;
        }
        report(c, "read", n);
        return -1;
    }
    return added;
}

// Encrypts as much of `send` as the session accepts and returns the ciphertext buffer for the
// manager to write. During the handshake plaintext stays queued in `send` and only handshake
// records are returned.
NetBuffer* net_tls_output(NetConn* c) {
    NetTls* t = c->state->tls.get();
    while (!c->is_tls_hs && !t->failed && !c->send.empty()) {
        int n = mbedtls_ssl_write(&t->ssl, c->send.data(), c->send.size());
        if (n > 0) {
            c->send.consume(size_t(n));
        } else if (n != MBEDTLS_ERR_SSL_WANT_WRITE && n != MBEDTLS_ERR_SSL_WANT_READ) {
            report(c, "write", n);
            break;
        } else {
            break;
        }
    }
    return &t->out;
}

void net_tls_close_notify(NetConn* c) {
    NetTls* t = c->state->tls.get();
    // Sent once, and only on an established session that has not failed.
    if (t == nullptr || t->failed || c->is_tls_hs || t->close_notify_sent) return;
    t->close_notify_sent = true;
    mbedtls_ssl_close_notify(&t->ssl);
}

// A connection without TLS counts as closed cleanly.
bool net_tls_closed_cleanly(const NetConn* c) {
    const NetTls* t = c->state->tls.get();
    return t == nullptr || t->close_notify_received;
}
