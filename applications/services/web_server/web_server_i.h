// The server's run loop, shared by the service entry and the tests.
#pragma once

#include <atomic>
#include <cstdint>

// Runs the server on the calling thread, listening on `url`, until `stop` is set (the service
// passes a flag that never is). The thread's application id decides where "/data" and "/assets"
// lead. Stopping closes every connection and frees the routes.
void web_server_run(const char* url, const std::atomic<bool>* stop);

// The port the server listens on (0 until it does).
uint16_t web_server_port();
