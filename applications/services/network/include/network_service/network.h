// The IP stack's start and its per-thread set-up. The start hook creates the record "network"
// (no object behind it) once the stack runs; services that use the network open it first.
#pragma once

#define RECORD_NETWORK "network"

// Start hook (run by the loader at its start, on its own thread).
void network_on_system_start();
// Gives the calling thread (or takes back) the semaphore its blocking socket calls wait on; every
// thread that uses sockets calls it first. `network` is the record's object. Owner thread.
void network_init_current_thread(void* network);
void network_deinit_current_thread(void* network);
