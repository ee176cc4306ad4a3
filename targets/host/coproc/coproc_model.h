// The network co-processor model: the far end of the intercom on the simulated USART1 and the
// request line PC6. It speaks the real link protocol (the sync handshake, whole 1024-byte frames
// with their checksum) and answers each channel as the co-processor firmware does. It runs on its
// own host thread and never calls firmware code: it only sees bytes on the wire and pin levels.
//
// Its own state (Wi-Fi networks, the user-data backup area) lives in the device's state folder.
// Tests and the simulator inject key reports, client writes and faults through this class; every
// call is for any host thread (or a test body on the simulated CPU) and never blocks on firmware.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace coproc {

struct WifiNetwork {
    std::string ssid;
    uint8_t security = 0;  // WifiSecurityMode numbering: 0 open, 1 wpa, 2 wpa2, ...
    int8_t rssi = -50;     // dBm
    std::string password;  // checked on connect unless open
};

// One status-light command as received on channel 3.
struct StatusLightCommand {
    bool is_brightness = false;
    uint8_t preset = 0;  // run preset: 0 off, 1 static colour, 2 fade, 3 rainbow, 4 blink
    uint8_t blue = 0, green = 0, red = 0;
    float brightness = 0;  // set brightness: 0.0 .. 1.0
};

// What the status lights show after the commands so far: the preset and colour of the last
// run-preset command, and the brightness of the last set-brightness command (full before the
// first). `commands` counts every command, so a watcher can tell when something changed.
struct StatusLightsShown {
    uint8_t preset = 0;
    uint8_t blue = 0, green = 0, red = 0;
    float brightness = 1.0f;
    uint64_t commands = 0;
};

struct LinkCounters {
    uint64_t syncs = 0;            // handshakes completed
    uint64_t frames_in = 0;        // valid frames from the firmware
    uint64_t frames_rejected = 0;  // invalid frames from the firmware
    uint64_t frames_out = 0;       // frames sent to the firmware
    std::array<uint64_t, 16> frames_in_by_channel{};
    std::array<uint64_t, 16> bytes_in_by_channel{};
};

struct BleCharacteristic {
    uint8_t index = 0;
    std::vector<uint8_t> value;
};

class Model {
  public:
    static constexpr size_t kUserDataSize = 20480;

    // `state_dir` empty: nothing is kept (tests); otherwise networks and the backup area are
    // loaded from and saved there.
    explicit Model(std::string state_dir = {});
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Connects to USART1 and the request line and starts the model's thread. Before the firmware
    // boots (or while its intercom is not running).
    void start();
    void stop();

    // ---- link -------------------------------------------------------------------------------
    bool in_sync() const;
    LinkCounters counters() const;
    // Sends any payload as one frame on `channel` (tests of the firmware's receive path).
    void send_frame(uint8_t channel, const std::vector<uint8_t>& payload);

    // ---- fault injection --------------------------------------------------------------------
    // A frame on `channel` whose checksum does not match.
    void inject_corrupted_frame(uint8_t channel = 0);
    // A frame whose data_size is over 1019 (with a checksum that matches what it covers).
    void inject_oversized_frame(uint16_t data_size = 1020);
    // Silent: stops taking bytes (RTS held) and sending; false resumes.
    void set_silent(bool silent);
    // The co-processor restarts: drops what it was doing and pulls the request line for a new
    // sync.
    void reset_peer();
    // Do not answer the sync handshake (a co-processor that has not booted).
    void set_answer_sync(bool answer);

    // ---- channel 0: input -------------------------------------------------------------------
    void send_button(uint8_t button, bool pressed);  // 0 Ok, 1 Back, 2 Start
    void send_switch(uint8_t position);              // 0..4
    void send_encoder(int16_t steps);

    // ---- channel 1: Wi-Fi, channel 2: frames ------------------------------------------------
    void set_networks(std::vector<WifiNetwork> networks);
    std::vector<WifiNetwork> networks() const;
    // Answers the next Wi-Fi request with this WifiStatus instead of its own verdict.
    void force_next_wifi_status(uint8_t status);
    bool wifi_connected() const;
    std::string wifi_connected_ssid() const;
    std::array<uint8_t, 6> hw_address() const;
    void send_wifi_frame(const std::vector<uint8_t>& ethernet_frame);
    std::vector<std::vector<uint8_t>> wifi_frames_received() const;

    // ---- channel 3: status lights -----------------------------------------------------------
    std::vector<StatusLightCommand> status_light_commands() const;
    StatusLightsShown status_lights_shown() const;

    // ---- channel 4: shell -------------------------------------------------------------------
    bool shell_connected() const;
    // The co-processor ends the connection (Disconnect header).
    void shell_disconnect();

    // ---- channel 5: BLE ---------------------------------------------------------------------
    bool ble_enabled() const;
    bool ble_initialised() const;
    // Values this side supplied, by service index (0..3).
    std::vector<BleCharacteristic> ble_service_values(uint8_t service) const;
    // A client writes characteristic values of a service (a ServiceUpdate request).
    void ble_client_write(uint8_t service, const std::vector<BleCharacteristic>& values);

    // ---- channel 6: user-data backup ---------------------------------------------------------
    std::vector<uint8_t> user_data() const;
    void set_user_data(const std::vector<uint8_t>& data);
    // Backup behaviour: answer normally, refuse every record, or stay silent.
    enum class BackupMode { Answer, Refuse, Silent };
    void set_backup_mode(BackupMode mode);
    // Sends only the first `bytes` of the area on a read (0: all of it).
    void set_backup_read_limit(size_t bytes);

    // ---- channel 7: Matter ------------------------------------------------------------------
    bool matter_switch_state() const;
    uint8_t matter_startup_mode() const;
    uint8_t matter_fabric_count() const;
    unsigned matter_factory_resets() const;
    // A controller finishes commissioning (status Complete, one more fabric).
    void matter_commissioning_complete();
    // A controller switches the on/off switch.
    void matter_send_switch(bool on);

    // Called (on the model's thread) after every frame the model handled; lets the simulator's
    // board view refresh. Null: none.
    void set_change_listener(std::function<void()> listener);

  private:
    class Impl;
    Impl* impl_;
};

}  // namespace coproc
