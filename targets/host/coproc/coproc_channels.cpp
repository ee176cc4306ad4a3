// The co-processor model's channels: what it answers on each intercom channel, and the calls
// that make it send on its own (key reports, client writes, controller actions).
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "coproc_impl.h"
#include "host_console.h"

namespace coproc {

namespace {

// Numbers of the intercom channels; dispatch routes received payloads by them, and the send calls
// below use the same numbers.
enum Channel : uint8_t {
    kInput = 0,
    kWifi = 1,
    kWifiData = 2,
    kStatusLights = 3,
    kShell = 4,
    kBle = 5,
    kBackup = 6,
    kMatter = 7,
};

// Wi-Fi request and response layout.
constexpr size_t kWifiRequestSize = 168;
// Responses always have this size. Type is at byte 0, status at byte 1, and the body starts at
// byte 4. 28 scan results of 36 bytes fill body bytes 4 to 1011, so they end exactly at the count
// byte at 1012.
constexpr size_t kWifiResponseSize = 1016;
// put_text keeps at most 33 characters of an SSID, so the field always ends with a zero.
constexpr size_t kSsidSize = 34;
constexpr size_t kPassphraseSize = 64;
// A scan entry is the SSID field (34 bytes), then security at byte 34 and RSSI at byte 35.
constexpr size_t kScanResultSize = 36;
constexpr size_t kScanResultsMax = 28;
constexpr size_t kScanCountOffset = 1012;
enum WifiRequest : uint8_t { kScan = 0, kConnect = 1, kDisconnect = 2, kGetInfo = 3, kGetHw = 4 };
enum WifiStatus : uint8_t {
    kWifiOk = 0,
    kWifiError = 1,
    kWifiAlreadyConnected = 5,
    kWifiApNotFound = 6,
    kWifiNotValid = 7,
};

constexpr const char* kShellPrompt = "\r\n917>: ";
constexpr const char* kModelVersion = "917 model 1.0";
// Carried in the top two bits of a shell message's first byte; the lower six bits hold the payload
// length.
enum ShellType : uint8_t { kSpawn = 0, kShellDisconnect = 1, kShellData = 2 };
// 63 is the largest length six bits can hold, so longer output goes out as several messages.
constexpr size_t kShellPayloadMax = 63;

enum BleFrameType : uint8_t { kBleRequest = 0, kBleResponse = 1 };
enum BleCommand : uint8_t {
    kBleInit = 0,
    kBleEnable = 1,
    kBleDisable = 2,
    kBleGetState = 3,
    kBleServiceInit = 4,
    kBleServiceRun = 5,
    kBleServiceUpdate = 6,
};
// Header: type, command, service, an unused byte, then the data length as a little-endian u32 at
// byte 4.
constexpr size_t kBleHeaderSize = 8;
// ble_values holds one stored list for each of services 0..3; service frames naming a higher
// number get no answer.
constexpr size_t kBleServiceCount = 4;

// Every backup record has this size: command, address and size as u32 at bytes 0, 4 and 8, then up
// to 512 data bytes from byte 12 (12 + 512 = 524).
constexpr size_t kBackupRecordSize = 524;
constexpr size_t kBackupChunk = 512;
enum BackupCmd : uint32_t {
    kRead = 0,
    kWrite = 1,
    kNwpInit = 2,
    kNwpDeinit = 3,
    kWipe = 4,
    kAsk = 5,
    kNack = 6,
};

// Type is at byte 0 and the payload from byte 1, so a frame carries at most 283 payload bytes.
constexpr size_t kMatterFrameSize = 284;
enum MatterType : uint8_t {
    kSwitchState = 0,
    kStartupMode = 1,
    kMatterReset = 2,
    kCommission = 3,
    kPairingCodes = 4,
    kCommissionStatus = 5,
    kFabricCount = 6,
};
// The kCommission reply carries this text from byte 0 of its payload and kManualCode from byte
// 256.
constexpr const char* kQrPayload = "MT:Y.K90SO527JA0648G00";
constexpr const char* kManualCode = "34970112332";

// Both files live in state_dir; with no state_dir, nothing is read or written.
constexpr const char* kNetworksFile = "coproc_networks.json";
constexpr const char* kUserDataFile = "coproc_user_data.bin";

// Little-endian: bytes 01 02 00 00 give 0x0201 = 513. The top byte is cast so that the shift by 24
// stays unsigned. Callers check the frame size before reading, since offset + 3 is not checked
// here.
uint32_t get_u32(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads up to the first zero byte; a field filled to `size` with no zero gives `size` characters.
std::string fixed_text(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), size));
}

// Zero-fills the field and then copies at most size - 1 bytes, so longer text is cut and the field
// stays zero-terminated.
void put_text(uint8_t* out, size_t size, const std::string& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

// The characteristic list of BLE service frames: count, then index, length, value for each.
std::vector<BleCharacteristic> parse_characteristics(const uint8_t* data, size_t size) {
    std::vector<BleCharacteristic> list;
    if (size == 0) return list;
    size_t pos = 1;
    // For example, data {2, 0, 1, 0x41, 3, 2, 0x10, 0x20} yields index 0 with value 41, and index
    // 3 with value 10 20. If the count claims more entries than fit, or a value runs past `size`,
    // parsing stops and the entries before it are kept.
    for (unsigned i = 0; i < data[0] && pos + 2 <= size; ++i) {
        BleCharacteristic c;
        c.index = data[pos];
        const size_t length = data[pos + 1];
        pos += 2;
        if (pos + length > size) break;
        c.value.assign(data + pos, data + pos + length);
        pos += length;
        list.push_back(std::move(c));
    }
    return list;
}

void store_characteristics(std::vector<BleCharacteristic>& stored,
                           const std::vector<BleCharacteristic>& update) {
    // Merges by index: a known index has its value replaced, and a new one is appended. If an
    // update repeats an index, its later value wins.
    for (const auto& c : update) {
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const BleCharacteristic& s) { return s.index == c.index; });
        if (it == stored.end()) {
            stored.push_back(c);
        } else {
            it->value = c.value;
        }
    }
}

}  // namespace

void Model::Impl::dispatch(uint8_t channel, const std::vector<uint8_t>& payload) {
    switch (channel) {
        case kWifi:
            on_wifi(payload);
            break;
        case kWifiData:
            // Wi-Fi data frames are only queued here, for wifi_frames_received to read back.
            wifi_frames.push_back(payload);
            break;
        case kStatusLights:
            on_status_lights(payload);
            break;
        case kShell:
            on_shell(payload);
            break;
        case kBle:
            on_ble(payload);
            break;
        case kBackup:
            on_backup(payload);
            break;
        case kMatter:
            on_matter(payload);
            break;
        default:
            break;  // channel 0 is the co-processor's to send; others have no user
    }
}

// ---- Wi-Fi ------------------------------------------------------------------------------------

void Model::Impl::on_wifi(const std::vector<uint8_t>& request) {
    // Payloads of any other size are dropped without a response.
    if (request.size() != kWifiRequestSize) return;  // not a request of this protocol
    std::vector<uint8_t> response(kWifiResponseSize, 0);
    const uint8_t type = request[0];
    response[0] = type;
    uint8_t status = kWifiOk;
    uint8_t* body = response.data() + 4;
    switch (type) {
        case kScan: {
            // At most 28 networks fit in a response; any beyond that are not reported.
            const size_t count = std::min(networks.size(), kScanResultsMax);
            for (size_t i = 0; i < count; ++i) {
                uint8_t* entry = body + i * kScanResultSize;
                put_text(entry, kSsidSize, networks[i].ssid);
                entry[kSsidSize] = networks[i].security;
                // RSSI is sent as a two's-complement byte, so -42 goes out as 214.
                entry[kSsidSize + 1] = static_cast<uint8_t>(networks[i].rssi);
            }
            response[kScanCountOffset] = static_cast<uint8_t>(count);
            break;
        }
        case kConnect: {
            const uint8_t* credentials = request.data() + 4;
            // The credentials follow the 4-byte header: a 34-byte SSID field, then a 64-byte
            // passphrase field.
            const std::string ssid = fixed_text(credentials, kSsidSize);
            const std::string passphrase = fixed_text(credentials + kSsidSize, kPassphraseSize);
            auto it = std::find_if(networks.begin(), networks.end(),
                                   [&](const WifiNetwork& n) { return n.ssid == ssid; });
            // The checks run in order, so an existing connection is reported even for an unknown
            // SSID. An open network (security 0) accepts any passphrase.
            if (connected_network >= 0) {
                status = kWifiAlreadyConnected;
            } else if (it == networks.end()) {
                status = kWifiApNotFound;
            } else if (it->security != 0 && it->password != passphrase) {
                status = kWifiError;
            } else {
                // connected_network is an index into `networks`; -1 means no connection.
                connected_network = static_cast<int>(it - networks.begin());
            }
            break;
        }
        case kDisconnect:
            if (connected_network < 0) {
                status = kWifiNotValid;
            } else {
                connected_network = -1;
            }
            break;
        case kGetInfo:
            // When nothing is connected, the body stays all zero and the status is still OK.
            if (connected_network >= 0) {
                const WifiNetwork& n = networks[static_cast<size_t>(connected_network)];
                put_text(body, kSsidSize, n.ssid);
                uint8_t* bssid = body + kSsidSize;
                const uint8_t access_point[6] = {
                    0x02, 0xA9, 0x00, 0x00, 0x00, static_cast<uint8_t>(connected_network + 1)};
                std::memcpy(bssid, access_point, 6);
                // Sign-extended to 32 bits, so -42 becomes 0xFFFFFFD6.
                put_u32(body + 40, static_cast<uint32_t>(static_cast<int32_t>(n.rssi)));
                body[44] = 6;  // channel 6
                body[46] = n.security;
                uint8_t* ip =
                    body + 48;  // WifiIpConfig: mgmt, type, padding, address, gateway, mask
                ip[0] = 1;      // DHCP
                ip[1] = 0;      // IPv4
                const uint8_t address[4] = {192, 168, 50,
                                            static_cast<uint8_t>(100 + connected_network)};
                const uint8_t gateway[4] = {192, 168, 50, 1};
                const uint8_t mask[4] = {255, 255, 255, 0};
                std::memcpy(ip + 4, address, 4);
                std::memcpy(ip + 8, gateway, 4);
                std::memcpy(ip + 12, mask, 4);
                body[112] = 1;  // up
            }
            break;
        case kGetHw:
            std::memcpy(body, mac.data(), mac.size());
            break;
        default:
            status = kWifiNotValid;
            break;
    }
    // A forced status replaces only the status byte. State changes already made stay: a forced
    // error on connect still leaves the network connected.
    if (forced_wifi_status >= 0) {
        status = static_cast<uint8_t>(forced_wifi_status);
        forced_wifi_status = -1;
    }
    response[1] = status;
    send(kWifi, response);
}

// ---- status lights ----------------------------------------------------------------------------

void Model::Impl::on_status_lights(const std::vector<uint8_t>& command) {
    // With the word at byte 4 equal to 1, the command sets brightness from the float bits in word
    // 0; otherwise bytes 0..3 are preset, blue, green and red.
    if (command.size() != 8) return;
    StatusLightCommand c;
    c.is_brightness = get_u32(command, 4) == 1;
    if (c.is_brightness) {
        const uint32_t bits = get_u32(command, 0);
        // The bits are copied, not converted: 0x3F800000 becomes 1.0.
        std::memcpy(&c.brightness, &bits, sizeof(float));
    } else {
        c.preset = command[0];
        c.blue = command[1];
        c.green = command[2];
        c.red = command[3];
    }
    // Every command is logged. lights_shown keeps the latest colour and the latest brightness
    // apart, so a brightness command leaves the colour as it was.
    status_lights.push_back(c);
    if (c.is_brightness) {
        lights_shown.brightness = c.brightness;
    } else {
        lights_shown.preset = c.preset;
        lights_shown.blue = c.blue;
        lights_shown.green = c.green;
        lights_shown.red = c.red;
    }
    ++lights_shown.commands;
}

// ---- shell ------------------------------------------------------------------------------------

void Model::Impl::shell_output(const std::string& text) {
    // Text of 130 characters goes out as messages of 63, 63 and 4; empty text sends nothing.
    for (size_t pos = 0; pos < text.size(); pos += kShellPayloadMax) {
        const size_t n = std::min(kShellPayloadMax, text.size() - pos);
        std::vector<uint8_t> message(1 + n);
        // The data type in the top two bits gives 0x80 | n, so a 4-byte chunk has header 0x84.
        message[0] = static_cast<uint8_t>(kShellData << 6 | n);
        std::memcpy(message.data() + 1, text.data() + pos, n);
        send(kShell, message);
    }
}

void Model::Impl::shell_execute(const std::string& line) {
    std::string output;
    // The command is the text before the first space: "echo hi there" gives "echo".
    const std::string command = line.substr(0, line.find(' '));
    if (command == "help") {
        output =
            "Commands:\r\n  help     this list\r\n  version  firmware version\r\n"
            "  echo     print the arguments\r\n";
    } else if (command == "version") {
        output = std::string(kModelVersion) + "\r\n";
    } else if (command == "echo") {
        // Everything after the five characters "echo " is printed; a bare "echo" prints an empty
        // line.
        output = (line.size() > 5 ? line.substr(5) : std::string()) + "\r\n";
    } else if (!command.empty()) {
        output = "Unknown command: " + command + "\r\n";
    }
    // An empty line gets no output, only a fresh prompt.
    shell_output(output + kShellPrompt);
}

void Model::Impl::on_shell(const std::vector<uint8_t>& message) {
    if (message.empty()) return;
    const uint8_t type = message[0] >> 6;
    const size_t length = message[0] & 0x3F;
    // A header length that differs from the bytes present marks the whole message as foreign, and
    // it is ignored.
    if (length != message.size() - 1) return;  // not a message of this protocol
    if (type == kSpawn) {
        shell_open = true;
        shell_line.clear();
        shell_output(kShellPrompt);
    } else if (type == kShellDisconnect) {
        shell_open = false;
    } else if (type == kShellData && shell_open) {
        std::string echo;
        for (size_t i = 1; i < message.size(); ++i) {
            const char c = static_cast<char>(message[i]);
            if (c == '\r' || c == '\n') {
                // "ls\r\n" runs "ls" on the CR, and the LF that follows finds both buffers empty,
                // so it is skipped. A lone LF on an empty line is skipped the same way.
                if (c == '\n' && echo.empty() && shell_line.empty()) continue;  // CR LF
                // The pending echo is flushed before the command runs, so the client sees its
                // typed line before that line's output.
                shell_output(echo + "\r\n");
                echo.clear();
                const std::string line = shell_line;
                shell_line.clear();
                shell_execute(line);
            } else if (c == 0x7F || c == '\b') {
                // Backspace on an empty line does nothing. Otherwise "\b \b" moves back, blanks
                // the character and moves back again.
                if (!shell_line.empty()) {
                    shell_line.pop_back();
                    echo += "\b \b";
                }
            } else {
                shell_line += c;
                echo += c;
            }
        }
        // A partial line is echoed now; it runs once a later message brings the CR or LF.
        if (!echo.empty()) shell_output(echo);
    }
}

// ---- BLE --------------------------------------------------------------------------------------

void Model::Impl::send_ble(uint8_t frame_type, uint8_t command, uint8_t service,
                           const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame(kBleHeaderSize + data.size(), 0);
    frame[0] = frame_type;
    frame[1] = command;
    frame[2] = service;
    put_u32(frame.data() + 4, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), frame.begin() + kBleHeaderSize);
    send(kBle, frame);
}

void Model::Impl::on_ble(const std::vector<uint8_t>& frame) {
    if (frame.size() < kBleHeaderSize) return;
    const uint8_t type = frame[0];
    const uint8_t command = frame[1];
    const uint8_t service = frame[2];
    // The length field is trusted only up to the bytes that actually arrived, so an overstated
    // length is cut short.
    const size_t size = std::min<size_t>(get_u32(frame, 4), frame.size() - kBleHeaderSize);
    const uint8_t* data = frame.data() + kBleHeaderSize;
    if (type != kBleRequest) return;  // responses to this model's own updates need no action
    switch (command) {
        case kBleInit:
            ble_init = true;
            send_ble(kBleResponse, command, 0, {});
            break;
        case kBleEnable:
            // Enable takes effect only after init; before it, the request is still answered but
            // BLE stays off.
            ble_on = ble_init;
            send_ble(kBleResponse, command, 0, {});
            break;
        case kBleDisable:
            ble_on = false;
            send_ble(kBleResponse, command, 0, {});
            break;
        case kBleGetState:
            send_ble(kBleResponse, command, 0,
                     {static_cast<uint8_t>(ble_on     ? 3
                                           : ble_init ? 2
                                                      : 0)});
            break;
        case kBleServiceInit:
        case kBleServiceUpdate: {
            // An out-of-range service gets no response at all.
            if (service >= kBleServiceCount) return;
            const auto list = parse_characteristics(data, size);
            store_characteristics(ble_values[service], list);
            if (command == kBleServiceInit) {
                send_ble(kBleResponse, command, service, {});
            } else {
                // Each parsed characteristic is acknowledged with {1, index}; an update with
                // nothing parseable gets no response.
                for (const auto& c : list)
                    send_ble(kBleResponse, command, service, {1, c.index});
            }
            break;
        }
        default:
            break;
    }
}

// ---- user-data backup -------------------------------------------------------------------------

void Model::Impl::send_backup(uint32_t cmd, uint32_t address, const uint8_t* data, size_t size) {
    std::vector<uint8_t> record(kBackupRecordSize, 0);
    put_u32(record.data(), cmd);
    put_u32(record.data() + 4, address);
    put_u32(record.data() + 8, static_cast<uint32_t>(size));
    if (size) std::memcpy(record.data() + 12, data, size);
    send(kBackup, record);
}

void Model::Impl::on_backup(const std::vector<uint8_t>& record) {
    // A record of the wrong size, or any record in Silent mode, gets no reply.
    if (record.size() != kBackupRecordSize || backup_mode == BackupMode::Silent) return;
    const uint32_t cmd = get_u32(record, 0);
    const uint32_t address = get_u32(record, 4);
    const uint32_t size = get_u32(record, 8);
    if (backup_mode == BackupMode::Refuse) {
        // In Refuse mode every command gets a NACK that carries its own address.
        send_backup(kNack, address, nullptr, 0);
        return;
    }
    switch (cmd) {
        case kNwpInit:
        case kNwpDeinit:
            send_backup(kAsk, 0, nullptr, 0);
            break;
        case kWipe:
            // A wipe sets every byte to 0xFF and saves at once.
            std::fill(user_data.begin(), user_data.end(), 0xFF);
            save_user_data();
            send_backup(kAsk, 0, nullptr, 0);
            break;
        case kWrite:
            // `address` is checked first, so `kUserDataSize - address` cannot wrap; comparing
            // `size` against it avoids computing address + size out of range.
            if (size > kBackupChunk || address > kUserDataSize || size > kUserDataSize - address) {
                send_backup(kNack, address, nullptr, 0);
                break;
            }
            std::memcpy(user_data.data() + address, record.data() + 12, size);
            // Pieces change only memory until one ends exactly at kUserDataSize; that write saves
            // the whole image.
            if (address + size == kUserDataSize) save_user_data();  // the last piece of a write
            send_backup(kAsk, address, nullptr, 0);
            break;
        case kRead: {
            // The acknowledgement goes first, then the data in 512-byte records. A limit of 1000
            // gives records of 512 at 0 and 488 at 512; a limit of 0 means the whole image.
            send_backup(kAsk, 0, nullptr, 0);
            const size_t total =
                backup_read_limit ? std::min(backup_read_limit, kUserDataSize) : kUserDataSize;
            for (size_t offset = 0; offset < total; offset += kBackupChunk) {
                const size_t n = std::min(kBackupChunk, total - offset);
                send_backup(kRead, static_cast<uint32_t>(offset), user_data.data() + offset, n);
            }
            break;
        }
        default:
            send_backup(kNack, address, nullptr, 0);
            break;
    }
}

// ---- Matter -----------------------------------------------------------------------------------

void Model::Impl::send_matter(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(kMatterFrameSize, 0);
    frame[0] = type;
    // Payloads longer than 283 bytes are cut; shorter ones leave the rest of the frame zero.
    std::copy_n(payload.begin(), std::min(payload.size(), kMatterFrameSize - 1), frame.begin() + 1);
    send(kMatter, frame);
}

void Model::Impl::on_matter(const std::vector<uint8_t>& frame) {
    if (frame.size() != kMatterFrameSize) return;
    switch (frame[0]) {
        case kSwitchState:
            matter_switch = frame[1] != 0;
            break;
        case kStartupMode:
            matter_startup = frame[1];
            break;
        // A reset clears the switch and the fabric count and reports a count of 0; the startup
        // mode is kept.
        case kMatterReset:
            ++matter_resets;
            matter_switch = false;
            matter_fabrics = 0;
            send_matter(kFabricCount, {0});
            break;
        case kCommission: {
            // 256 + 27 = 283, the most a frame carries. The zero bytes after each code terminate
            // it.
            std::vector<uint8_t> codes(256 + 27, 0);
            std::memcpy(codes.data(), kQrPayload, std::strlen(kQrPayload));
            std::memcpy(codes.data() + 256, kManualCode, std::strlen(kManualCode));
            send_matter(kPairingCodes, codes);
            // Status 0 marks the start; matter_commissioning_complete later sends status 1.
            send_matter(kCommissionStatus, {0});  // started
            break;
        }
        default:
            break;
    }
}

// ---- state folder -----------------------------------------------------------------------------

void Model::Impl::load_state() {
    // This built-in list stays in use when there is no state folder, or when the file holds no
    // `networks` array.
    networks = {
        {"TuvoLab", 2, -42, "desk-status-2"},
        {"Guest Open", 0, -67, ""},
        {"Upstairs WPA3", 5, -80, "far-away-net"},
    };
    if (state_dir.empty()) return;
    const std::string networks_path = state_dir + "/" + kNetworksFile;
    std::ifstream in(networks_path);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Text that does not parse gives a null root, and lookups on it find nothing, so it takes
        // the same path as a file without the array.
        cJSON* root = cJSON_Parse(text.c_str());
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "networks");
        if (cJSON_IsArray(list)) {
            networks.clear();
            const cJSON* item = nullptr;
            cJSON_ArrayForEach(item, list) {
                const cJSON* ssid = cJSON_GetObjectItemCaseSensitive(item, "ssid");
                // Entries without a string ssid are skipped. Missing security, rssi or password
                // keep the defaults of WifiNetwork.
                if (!cJSON_IsString(ssid)) continue;
                WifiNetwork n;
                n.ssid = ssid->valuestring;
                if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, "security");
                    cJSON_IsNumber(v))
                    n.security = static_cast<uint8_t>(v->valueint);
                if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, "rssi");
                    cJSON_IsNumber(v))
                    n.rssi = static_cast<int8_t>(v->valueint);
                if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, "password");
                    cJSON_IsString(v))
                    n.password = v->valuestring;
                networks.push_back(std::move(n));
            }
        } else {
            hostconsole::notice("coproc: " + networks_path +
                                " is not a network list; using the built-in one");
        }
        cJSON_Delete(root);
    } else {
        // When the file is missing, the built-in list is written out so the user can edit it.
        save_networks();  // a list the user can edit
    }
    std::ifstream data(state_dir + "/" + kUserDataFile, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(data)),
                               std::istreambuf_iterator<char>());
    // Only a file of exactly kUserDataSize bytes is taken; anything else leaves user_data as it
    // was.
    if (bytes.size() == kUserDataSize) user_data = std::move(bytes);
}

void Model::Impl::save_networks() const {
    if (state_dir.empty()) return;
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "networks");
    for (const WifiNetwork& n : networks) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "ssid", n.ssid.c_str());
        cJSON_AddNumberToObject(item, "security", n.security);
        cJSON_AddNumberToObject(item, "rssi", n.rssi);
        cJSON_AddStringToObject(item, "password", n.password.c_str());
        cJSON_AddItemToArray(list, item);
    }
    char* text = cJSON_Print(root);
    std::ofstream(state_dir + "/" + kNetworksFile) << text << "\n";
    cJSON_free(text);
    cJSON_Delete(root);
}

void Model::Impl::save_user_data() const {
    if (state_dir.empty()) return;
    const std::string path = state_dir + "/" + kUserDataFile;
    // The image is written beside the target and then renamed over it, so the file holds either
    // the old image or the whole new one.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(user_data.data()),
                  static_cast<long>(user_data.size()));
        // If the write failed, the old file stays and the partial ".new" file is left behind.
        if (!out) return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

// ---- Model: channel calls ---------------------------------------------------------------------

void Model::send_button(uint8_t button, bool pressed) {
    impl_->call([this, button, pressed] {
        // Input messages are four bytes: kind (0 key, 1 switch, 2 encoder), a zero, the value,
        // then a fourth byte. For keys, that fourth byte is 0 for pressed and 1 for released.
        const uint8_t message[4] = {0, 0, button, static_cast<uint8_t>(pressed ? 0 : 1)};
        impl_->send(kInput, message, sizeof(message));
    });
}

void Model::send_switch(uint8_t position) {
    impl_->call([this, position] {
        const uint8_t message[4] = {1, 0, position, 0};
        impl_->send(kInput, message, sizeof(message));
    });
}

void Model::send_encoder(int16_t steps) {
    impl_->call([this, steps] {
        // Steps go out as a little-endian two's-complement pair: -1 becomes FF FF, and 3 becomes
        // 03 00.
        const auto raw = static_cast<uint16_t>(steps);
        const uint8_t message[4] = {2, 0, static_cast<uint8_t>(raw),
                                    static_cast<uint8_t>(raw >> 8)};
        impl_->send(kInput, message, sizeof(message));
    });
}

void Model::set_networks(std::vector<WifiNetwork> list) {
    // Any connection is dropped, since its index may now point at another network or at none; the
    // new list is saved.
    impl_->call([this, list = std::move(list)] {
        impl_->networks = list;
        impl_->connected_network = -1;
        impl_->save_networks();
    });
}

std::vector<WifiNetwork> Model::networks() const {
    // The getters take the model's mutex and return copies, so callers never hold references into
    // state the model changes.
    std::lock_guard lock(impl_->mutex);
    return impl_->networks;
}

void Model::force_next_wifi_status(uint8_t status) {
    // The forced status applies to the next Wi-Fi response only; on_wifi clears it after use.
    impl_->call([this, status] { impl_->forced_wifi_status = status; });
}

bool Model::wifi_connected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connected_network >= 0;
}

std::string Model::wifi_connected_ssid() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->connected_network < 0) return {};
    // The index is known to be non-negative here, and set_networks resets it whenever the list
    // changes.
    return impl_->networks[static_cast<size_t>(impl_->connected_network)].ssid;
}

std::array<uint8_t, 6> Model::hw_address() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mac;
}

void Model::send_wifi_frame(const std::vector<uint8_t>& ethernet_frame) {
    impl_->call([this, ethernet_frame] { impl_->send(kWifiData, ethernet_frame); });
}

std::vector<std::vector<uint8_t>> Model::wifi_frames_received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->wifi_frames;
}

std::vector<StatusLightCommand> Model::status_light_commands() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status_lights;
}

StatusLightsShown Model::status_lights_shown() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lights_shown;
}

bool Model::shell_connected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->shell_open;
}

void Model::shell_disconnect() {
    impl_->call([this] {
        if (!impl_->shell_open) return;
        impl_->shell_open = false;
        // Disconnect type with length 0 gives the single byte 0x40; it is sent only while a shell
        // is open.
        const uint8_t header = kShellDisconnect << 6;
        impl_->send(kShell, &header, 1);
    });
}

bool Model::ble_enabled() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ble_on;
}

bool Model::ble_initialised() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ble_init;
}

std::vector<BleCharacteristic> Model::ble_service_values(uint8_t service) const {
    std::lock_guard lock(impl_->mutex);
    return service < kBleServiceCount ? impl_->ble_values[service]
                                      : std::vector<BleCharacteristic>{};
}

void Model::ble_client_write(uint8_t service, const std::vector<BleCharacteristic>& values) {
    impl_->call([this, service, values] {
        // The same count, index, length and value layout that parse_characteristics reads; each
        // count and length takes one byte.
        std::vector<uint8_t> list{static_cast<uint8_t>(values.size())};
        for (const auto& c : values) {
            list.push_back(c.index);
            list.push_back(static_cast<uint8_t>(c.value.size()));
            list.insert(list.end(), c.value.begin(), c.value.end());
        }
        impl_->send_ble(kBleRequest, kBleServiceUpdate, service, list);
    });
}

std::vector<uint8_t> Model::user_data() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->user_data;
}

void Model::set_user_data(const std::vector<uint8_t>& data) {
    impl_->call([this, data] {
        impl_->user_data = data;
        // Shorter data is padded with 0xFF, and longer data is cut to kUserDataSize.
        impl_->user_data.resize(kUserDataSize, 0xFF);
        impl_->save_user_data();
    });
}

void Model::set_backup_mode(BackupMode mode) {
    impl_->call([this, mode] { impl_->backup_mode = mode; });
}

void Model::set_backup_read_limit(size_t bytes) {
    impl_->call([this, bytes] { impl_->backup_read_limit = bytes; });
}

bool Model::matter_switch_state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->matter_switch;
}

uint8_t Model::matter_startup_mode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->matter_startup;
}

uint8_t Model::matter_fabric_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->matter_fabrics;
}

unsigned Model::matter_factory_resets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->matter_resets;
}

void Model::matter_commissioning_complete() {
    impl_->call([this] {
        // The count is raised first, so the fabric count sent after status 1 already includes the
        // new fabric.
        ++impl_->matter_fabrics;
        impl_->send_matter(kCommissionStatus, {1});
        impl_->send_matter(kFabricCount, {impl_->matter_fabrics});
    });
}

void Model::matter_send_switch(bool on) {
    impl_->call([this, on] {
        // The model's own state is set before the firmware is told, so matter_switch_state reads
        // the new value straight away.
        impl_->matter_switch = on;
        impl_->send_matter(kSwitchState, {static_cast<uint8_t>(on)});
    });
}

}  // namespace coproc
