// Inside of the co-processor model (its own files only).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coproc_model.h"

namespace coproc {

// Holds the co-processor model's state and the link machinery behind Model. Wire bytes,
// request-line falling edges and timer expiries come in through static callbacks that wrap each in
// an Event and post it. run, on the model thread, takes events one at a time under mutex and
// handle sends each to the link code or runs a queued call. The link goes from Sync to Frames once
// the handshake ends, but outgoing frames wait in pending_out until the settle timer sets settled.
// Model's setters and fault injections go through call, so they change this state only on the
// model thread.
class Model::Impl {
  public:
    // Every frame is this long on the wire, whatever its payload: 3 header bytes, up to kFrameData
    // data bytes, then a 2-byte checksum (3 + 1019 + 2 = 1024).
    static constexpr size_t kFrameSize = 1024;
    static constexpr size_t kFrameData = 1019;
    // Most frames held back while the link is not ready; send_raw_frame drops any further frames
    // until flush_pending or enter_sync empties the queue.
    static constexpr size_t kPendingLimit = 256;

    explicit Impl(std::string state_dir);

    // Only bytes is used by Bytes events and only work by Call events; the other two kinds carry
    // nothing.
    struct Event {
        enum class Kind { Bytes, FirmwareSyncRequest, Timer, Call } kind = Kind::Call;
        std::vector<uint8_t> bytes;
        std::function<void()> work;
    };

    static uint16_t checksum(const uint8_t* data, size_t size);
    static std::vector<uint8_t> make_frame(uint8_t channel, const uint8_t* payload, size_t size,
                                           bool corrupt);

    // Events: each one is host work until the thread has handled it.
    void post(Event event);
    void call(std::function<void()> work);
    void run();
    void handle(Event& event);
    static void receive_from_wire(const uint8_t* data, size_t size, void* context);
    static void request_line_changed(bool level, void* context);
    static void timer_isr(void* context);
    void start_timer(uint64_t delay_us);

    // Link (model thread, under `mutex`).
    void enter_sync();
    void on_bytes(const std::vector<uint8_t>& bytes);
    void on_frame(const std::vector<uint8_t>& frame);
    void write_raw(const uint8_t* data, size_t size);
    void send_raw_frame(std::vector<uint8_t> frame);
    void send(uint8_t channel, const uint8_t* payload, size_t size);
    void send(uint8_t channel, const std::vector<uint8_t>& payload) {
        send(channel, payload.data(), payload.size());
    }
    void flush_pending();
    void request_resync();

    // Channels (coproc_channels.cpp; model thread, under `mutex`).
    void dispatch(uint8_t channel, const std::vector<uint8_t>& payload);
    void on_wifi(const std::vector<uint8_t>& request);
    void on_status_lights(const std::vector<uint8_t>& command);
    void on_shell(const std::vector<uint8_t>& message);
    void shell_output(const std::string& text);
    void shell_execute(const std::string& line);
    void on_ble(const std::vector<uint8_t>& frame);
    void send_ble(uint8_t frame_type, uint8_t command, uint8_t service,
                  const std::vector<uint8_t>& data);
    void on_backup(const std::vector<uint8_t>& record);
    void send_backup(uint32_t cmd, uint32_t address, const uint8_t* data, size_t size);
    void on_matter(const std::vector<uint8_t>& frame);
    void send_matter(uint8_t type, const std::vector<uint8_t>& payload);

    // State folder.
    void load_state();
    void save_networks() const;
    void save_user_data() const;

    std::string state_dir;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<Event> events;
    std::thread thread;
    bool stopping = false;
    std::function<void()> change_listener;

    enum class Link { Sync, Frames } link = Link::Sync;
    // False from each enter_sync until the Timer event that start_timer schedules after the
    // handshake; sends made meanwhile are queued.
    bool settled = false;
    // Set by a lone 0x55 in Sync; only after it does a lone 0xAA finish the handshake.
    bool seen_first_leader = false;
    bool silent = false;
    bool answer_sync = true;
    // Partial incoming frame; it is handed on and cleared each time it reaches kFrameSize bytes.
    std::vector<uint8_t> rx;
    std::deque<std::vector<uint8_t>> pending_out;
    LinkCounters counters;

    // Wi-Fi.
    std::vector<WifiNetwork> networks;
    int connected_network = -1;
    int forced_wifi_status = -1;
    std::array<uint8_t, 6> mac{{0x02, 0x91, 0x7C, 0x00, 0x00, 0x01}};
    std::vector<std::vector<uint8_t>> wifi_frames;

    std::vector<StatusLightCommand> status_lights;
    StatusLightsShown lights_shown;

    bool shell_open = false;
    std::string shell_line;

    bool ble_init = false;
    bool ble_on = false;
    std::array<std::vector<BleCharacteristic>, 4> ble_values;

    // The backup area starts as kUserDataSize bytes of 0xFF.
    std::vector<uint8_t> user_data = std::vector<uint8_t>(kUserDataSize, 0xFF);
    BackupMode backup_mode = BackupMode::Answer;
    size_t backup_read_limit = 0;

    bool matter_switch = false;
    uint8_t matter_startup = 0;
    uint8_t matter_fabrics = 0;
    unsigned matter_resets = 0;
};

}  // namespace coproc
