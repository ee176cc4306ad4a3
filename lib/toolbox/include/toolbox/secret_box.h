// Small secrets kept at rest (passphrases, tokens), sealed with a key of this device (Mbed TLS's
// AES-256-GCM under the board's device key, with a fresh random nonce each time): a sealed secret
// shows nothing but its length, any change to it is detected, and it opens only on the device
// that sealed it. Any thread; blocks briefly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace toolbox {

inline constexpr size_t kSecretBoxNonceSize = 12;
inline constexpr size_t kSecretBoxTagSize = 16;
inline constexpr size_t kSecretBoxOverhead = kSecretBoxNonceSize + kSecretBoxTagSize;

// Seals `plain` with the device key of `purpose` (see tamo_hal_device_key), bound to `context`
// (what the secret belongs to, such as a network name: opening it with other context fails).
// `sealed` receives the nonce, the ciphertext and the tag: plain.size() + kSecretBoxOverhead bytes.
void secret_box_seal(const char* purpose, std::span<const uint8_t> context,
                     std::span<const uint8_t> plain, uint8_t* sealed);

// Opens what secret_box_seal made into `plain` (sealed.size() - kSecretBoxOverhead bytes). False,
// with `plain` zeroed, when `sealed` is too short, was changed, or was sealed with another
// purpose, context or device.
bool secret_box_open(const char* purpose, std::span<const uint8_t> context,
                     std::span<const uint8_t> sealed, uint8_t* plain);

}  // namespace toolbox
