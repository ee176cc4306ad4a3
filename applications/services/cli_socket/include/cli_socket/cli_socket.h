// The command line over plain TCP: every accepted connection gets its own pipe and shell on the
// main command registry (record "cli") with the greeting; bytes pass unchanged both ways (no
// Telnet negotiation). A peer that sends without reading, or a shell that prints faster than its
// peer reads, is held back at the pipe and the socket, so neither side's heap use grows with it.
#pragma once

#include <cstdint>

typedef struct CliSocketServer CliSocketServer;

// Start hook: waits for the record "network", then serves port 23 on every interface.
void cli_socket_on_system_start();

// Starts the server thread "CliSocketServer" listening on `url` ("tcp://0.0.0.0:23"), once the
// record "network" exists. Null when the address cannot be bound. The record "cli" must exist.
// Threads only.
CliSocketServer* cli_socket_server_alloc(const char* url);
// The listening port (useful with port 0).
uint16_t cli_socket_server_port(CliSocketServer* server);
// Stops listening, closes every connection, waits for their shells to end and frees the server.
void cli_socket_server_free(CliSocketServer* server);
