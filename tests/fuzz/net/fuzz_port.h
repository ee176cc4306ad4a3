// In-memory socket port of the network fuzz targets: one listener (socket 1) that yields one
// accepted connection, or one outbound connection; either is socket 2, whose reads return the
// fuzz input in pieces and then the peer's close. Everything sent is dropped; time moves 10 ms
// per reading of the clock; there are no wake-ups and no name lookups.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts a run over `data`, read `piece` bytes at a time.
void fake_net_reset(const uint8_t* data, size_t size, size_t piece);
// Whether the connection was made and all input has been read.
bool fake_net_drained();
