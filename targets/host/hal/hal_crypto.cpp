// The simulated board's random generator (the host's) and its device key: a 32-byte secret in the
// file "device_key.bin" of the state folder, drawn at random when the folder has none, from which
// each purpose's key is derived with HMAC-SHA-256. Without a state folder (unit tests) the secret
// lives as long as the process.
#include <mbedtls/md.h>
#include <sys/random.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "hal/tamo_hal_crypto.h"
#include "host_board.h"
#include "host_kernel.h"
#include "tamo.h"

namespace {

constexpr const char* kSecretFile = "device_key.bin";

using Secret = std::array<uint8_t, 32>;

struct DeviceSecret {
    std::mutex mutex;
    Secret secret{};
    std::string state_dir;
    bool known = false;
};

DeviceSecret g_device;

// The secret of the current state folder, read once per folder.
Secret current_secret() {
    std::lock_guard lock(g_device.mutex);
    if (!g_device.known || g_device.state_dir != hostboard::state_dir()) {
        if (!hostboard::read_state_file(kSecretFile, g_device.secret)) {
            tamo_hal_random_fill(g_device.secret.data(), g_device.secret.size());
            hostboard::write_state_file(kSecretFile, g_device.secret);
        }
        g_device.state_dir = hostboard::state_dir();
        g_device.known = true;
    }
    return g_device.secret;
}

}  // namespace

void tamo_hal_random_fill(void* out, size_t size) {
    tamo_check(out || size == 0);
    auto* bytes = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(bytes, size, 0);
        if (n <= 0) continue;  // interrupted
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void tamo_hal_device_key(const char* purpose, uint8_t key[kTamoHalDeviceKeySize]) {
    tamo_check(purpose && key);
    hostkernel::HostCodeScope host;
    Secret secret = current_secret();
    const int failed =
        mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), secret.data(), secret.size(),
                        reinterpret_cast<const uint8_t*>(purpose), std::strlen(purpose), key);
    std::memset(secret.data(), 0, secret.size());
    tamo_check(failed == 0);
}
