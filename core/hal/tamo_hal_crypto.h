// The board's cryptographic resources: its random generator and a key that belongs to this one
// device. On the board the key is derived from the microcontroller's hardware unique key, which
// software never reads; the simulated board keeps its secret in its state folder.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTamoHalDeviceKeySize = 32;

// Fills `out` with `size` bytes from the hardware random generator. Any thread; blocks only while
// the generator gathers entropy.
void tamo_hal_random_fill(void* out, size_t size);

// The 32-byte key of `purpose` (a short label such as "wifi-settings"): the same label gives the
// same key on one device for its whole life, other labels and other devices give unrelated keys.
// Secrets stored with it can be read only on this device. Any thread; blocks briefly.
void tamo_hal_device_key(const char* purpose, uint8_t key[kTamoHalDeviceKeySize]);
