/*
 * Seals and opens byte buffers with AES-GCM under a key from `tamo_hal_device_key` for the given
 * purpose. A sealed buffer is laid out as a random nonce, then the ciphertext (as long as the
 * plaintext), then the tag. `context` is authenticated as additional data but not stored, so
 * opening needs the same purpose and context. `DeviceCipher` keys a GCM context for one call and
 * frees it when it goes out of scope.
 */
#include "toolbox/secret_box.h"

#include <mbedtls/gcm.h>

#include <cstring>

#include "hal/tamo_hal_crypto.h"
#include "tamo.h"

namespace toolbox {
namespace {

// An AES-256-GCM context keyed with the purpose's device key; the key is wiped after use.
class DeviceCipher {
  public:
    explicit DeviceCipher(const char* purpose) {
        uint8_t key[kTamoHalDeviceKeySize];
        tamo_hal_device_key(purpose, key);
        mbedtls_gcm_init(&gcm_);
        // The key size is passed in bits. The key is wiped before the failure check, so it does
        // not stay on the stack when the check stops the program.
        const int failed = mbedtls_gcm_setkey(&gcm_, MBEDTLS_CIPHER_ID_AES, key, 8 * sizeof key);
        std::memset(key, 0, sizeof key);
        tamo_check(failed == 0);
    }
    ~DeviceCipher() { mbedtls_gcm_free(&gcm_); }
    // Copying is removed because each copy would free the same mbedtls context in its destructor.
    DeviceCipher(const DeviceCipher&) = delete;
    DeviceCipher& operator=(const DeviceCipher&) = delete;

    mbedtls_gcm_context* get() { return &gcm_; }

  private:
    mbedtls_gcm_context gcm_;
};

}  // namespace

// `sealed` must have room for the nonce, `plain.size()` ciphertext bytes and the tag.
void secret_box_seal(const char* purpose, std::span<const uint8_t> context,
                     std::span<const uint8_t> plain, uint8_t* sealed) {
    tamo_check(sealed);
    DeviceCipher cipher(purpose);
    uint8_t* nonce = sealed;
    uint8_t* ciphertext = sealed + kSecretBoxNonceSize;
    uint8_t* tag = ciphertext + plain.size();
    tamo_hal_random_fill(nonce, kSecretBoxNonceSize);
    const int failed = mbedtls_gcm_crypt_and_tag(
        cipher.get(), MBEDTLS_GCM_ENCRYPT, plain.size(), nonce, kSecretBoxNonceSize, context.data(),
        context.size(), plain.data(), ciphertext, kSecretBoxTagSize, tag);
    tamo_check(failed == 0);
}

bool secret_box_open(const char* purpose, std::span<const uint8_t> context,
                     std::span<const uint8_t> sealed, uint8_t* plain) {
    // `plain` may be null only when there is no plaintext to write, that is when `sealed` is no
    // longer than the overhead.
    tamo_check(plain || sealed.size() <= kSecretBoxOverhead);
    if (sealed.size() < kSecretBoxOverhead) return false;
    const size_t length = sealed.size() - kSecretBoxOverhead;
    DeviceCipher cipher(purpose);
    const uint8_t* nonce = sealed.data();
    const uint8_t* ciphertext = nonce + kSecretBoxNonceSize;
    const uint8_t* tag = ciphertext + length;
    // On a tag mismatch, `plain` is zeroed so that no unauthenticated output is left for the
    // caller.
    if (mbedtls_gcm_auth_decrypt(cipher.get(), length, nonce, kSecretBoxNonceSize, context.data(),
                                 context.size(), tag, kSecretBoxTagSize, ciphertext, plain) != 0) {
        std::memset(plain, 0, length);
        return false;
    }
    return true;
}

}  // namespace toolbox
