// The co-processor model: link layer (sync handshake, frames, faults) on its own thread; the
// channels' behaviour is in coproc_channels.cpp.
#include "coproc_model.h"

#include <algorithm>
#include <cstring>

#include "coproc_impl.h"
#include "hal/tamo_hal_gpio.h"
#include "host_gpio.h"
#include "host_kernel.h"
#include "host_serial.h"

namespace coproc {

namespace {

// Plays the co-processor's side of the link on its own thread. Host callbacks only post events.
// run handles them one at a time under the mutex, so the link state and the channel state never
// race. The handshake echoes a lone 0x55 and then a lone 0xAA and switches to frame mode; outgoing
// frames stay queued until a settle timer fires. Incoming bytes are cut into 1024-byte frames,
// checked, and dispatched by channel. A bad frame makes the model drop back to sync and pulse the
// request line. The public Model methods below wrap their work in call so it runs on that thread.
constexpr TamoHalSerialId kPort = TamoHalSerialIdUsart1;
constexpr uint8_t kSyncFirst = 0x55;
constexpr uint8_t kSyncSecond = 0xAA;
// After the handshake the firmware clears its port and re-arms reception within about 100 ms;
// frames sent before that would be cut by the clearing.
constexpr uint64_t kSettleUs = 200000;

// The model's one timer, on a timed interrupt line.
constexpr unsigned kTimerLine = 101;

}  // namespace

// Each step mixes the next byte with the high byte of the running sum and shifts the low byte up;
// an empty range gives 0. Both sides must compute this over the same byte span, header included.
uint16_t Model::Impl::checksum(const uint8_t* data, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned t = (data[i] ^ (sum >> 8)) & 0xFFu;
        sum = static_cast<uint16_t>((t << 1) ^ (t << 2) ^ t ^ (static_cast<unsigned>(sum) << 8));
    }
    return sum;
}

std::vector<uint8_t> Model::Impl::make_frame(uint8_t channel, const uint8_t* payload, size_t size,
                                             bool corrupt) {
    std::vector<uint8_t> frame(kFrameSize, 0);
    frame[0] = channel;
    // The size header keeps the caller's full size even when the copy below is cut to kFrameData,
    // so an oversized size gives a frame that on_frame rejects.
    frame[1] = static_cast<uint8_t>(size);
    frame[2] = static_cast<uint8_t>(size >> 8);
    std::copy_n(payload, std::min(size, kFrameData), frame.begin() + 3);
    // Covers the header plus the payload only, capped so it never reaches the trailer. For
    // example, 4 payload bytes give a checksum over 7 bytes; the zero padding after them is not
    // covered.
    uint16_t check = checksum(frame.data(), std::min<size_t>(size + 3, kFrameSize - 2));
    // XOR with a nonzero constant always changes the value, so the frame can never pass the check.
    if (corrupt) check ^= 0x5A5A;
    frame[kFrameSize - 2] = static_cast<uint8_t>(check);
    frame[kFrameSize - 1] = static_cast<uint8_t>(check >> 8);
    return frame;
}

Model::Impl::Impl(std::string dir) : state_dir(std::move(dir)) {
    load_state();
}

// ---- events -----------------------------------------------------------------------------------

void Model::Impl::post(Event event) {
    // Paired with host_work_end in run after the event is handled. Posting before queueing keeps
    // virtual time from moving past an event that is still waiting.
    hostkernel::host_work_begin();  // virtual time waits until the thread has handled it
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    cv.notify_all();
}

void Model::Impl::call(std::function<void()> work) {
    Event event;
    event.kind = Event::Kind::Call;
    event.work = std::move(work);
    post(std::move(event));
}

void Model::Impl::run() {
    std::unique_lock lock(mutex);
    while (true) {
        // Once stopping is set, the loop keeps going while events remain, so work already posted
        // is still handled and its host_work_begin is balanced.
        cv.wait(lock, [&] { return stopping || !events.empty(); });
        if (events.empty()) return;  // stopping, and everything handled
        Event event = std::move(events.front());
        events.pop_front();
        handle(event);
        // Copied under the lock and called after unlocking, so a listener that calls Model getters
        // (which lock mutex) does not deadlock.
        const auto listener = change_listener;
        lock.unlock();
        if (listener) listener();
        hostkernel::host_work_end();
        lock.lock();
    }
}

void Model::Impl::handle(Event& event) {
    switch (event.kind) {
        case Event::Kind::Bytes:
            on_bytes(event.bytes);
            break;
        case Event::Kind::FirmwareSyncRequest:
            enter_sync();
            break;
        case Event::Kind::Timer:
            // The settle delay has passed, so frames queued since the handshake can now go out in
            // order.
            settled = true;
            flush_pending();
            break;
        case Event::Kind::Call:
            event.work();
            break;
    }
}

void Model::Impl::receive_from_wire(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<Impl*>(context);
    Event event;
    event.kind = Event::Kind::Bytes;
    event.bytes.assign(data, data + size);
    self->post(std::move(event));
}

void Model::Impl::request_line_changed(bool level, void* context) {
    if (level) return;  // the firmware's pulse starts with its falling edge
    Event event;
    event.kind = Event::Kind::FirmwareSyncRequest;
    static_cast<Impl*>(context)->post(std::move(event));
}

void Model::Impl::timer_isr(void* context) {
    hostkernel::HostCodeScope model_memory;
    Event event;
    event.kind = Event::Kind::Timer;
    static_cast<Impl*>(context)->post(std::move(event));
}

void Model::Impl::start_timer(uint64_t delay_us) {
    hostkernel::irq_raise_at(kTimerLine, hostkernel::now_us() + delay_us);
}

// ---- link -------------------------------------------------------------------------------------

void Model::Impl::enter_sync() {
    link = Link::Sync;
    settled = false;
    // Drops any partial frame and queued output, so nothing from before the new handshake reaches
    // either side.
    rx.clear();
    pending_out.clear();
    hostserial::peer_discard(kPort);
}

void Model::Impl::on_bytes(const std::vector<uint8_t>& bytes) {
    if (link == Link::Sync) {
        // Handshake bytes come alone on an idle line; the tail of a frame that was on its way
        // when the link dropped is not part of it.
        if (bytes.size() != 1 || !answer_sync) return;
        const uint8_t byte = bytes[0];
        if (byte == kSyncFirst) {
            seen_first_leader = true;
            write_raw(&byte, 1);
        } else if (byte == kSyncSecond && seen_first_leader) {
            write_raw(&byte, 1);
            link = Link::Frames;
            seen_first_leader = false;
            ++counters.syncs;
            // Frames are written only after this timer fires, 200 ms later, past the firmware's
            // port clearing.
            start_timer(kSettleUs);
        }
        return;
    }
    for (uint8_t byte : bytes) {
        rx.push_back(byte);
        if (rx.size() == kFrameSize) {
            on_frame(rx);
            rx.clear();
        }
    }
}

void Model::Impl::on_frame(const std::vector<uint8_t>& frame) {
    const size_t size = frame[1] | static_cast<size_t>(frame[2]) << 8;
    const uint16_t check =
        static_cast<uint16_t>(frame[kFrameSize - 2] | frame[kFrameSize - 1] << 8);
    // The size test comes first, so size + 3 is at most 1022 and the checksum never reads the
    // trailer.
    if (size > kFrameData || checksum(frame.data(), size + 3) != check) {
        // Out of step with the firmware: ask for a new sync.
        ++counters.frames_rejected;
        request_resync();
        return;
    }
    const uint8_t channel = frame[0];
    ++counters.frames_in;
    // The per-channel counters have 16 slots; frames on higher channels still count in frames_in
    // and are still dispatched.
    if (channel < 16) {
        ++counters.frames_in_by_channel[channel];
        counters.bytes_in_by_channel[channel] += size;
    }
    dispatch(channel,
             std::vector<uint8_t>(frame.begin() + 3, frame.begin() + 3 + static_cast<long>(size)));
}

void Model::Impl::write_raw(const uint8_t* data, size_t size) {
    hostserial::peer_write(kPort, data, size);
}

void Model::Impl::send_raw_frame(std::vector<uint8_t> frame) {
    // Silent drops frames outright rather than queueing them.
    if (silent) return;
    if (link != Link::Frames || !settled) {
        if (pending_out.size() < kPendingLimit) pending_out.push_back(std::move(frame));
        return;
    }
    ++counters.frames_out;
    write_raw(frame.data(), frame.size());
}

void Model::Impl::send(uint8_t channel, const uint8_t* payload, size_t size) {
    send_raw_frame(make_frame(channel, payload, size, false));
}

void Model::Impl::flush_pending() {
    if (link != Link::Frames || !settled) return;
    std::deque<std::vector<uint8_t>> frames;
    // Swapping empties pending_out before the loop, and with the link settled each send_raw_frame
    // writes straight out instead of appending to the deque being walked.
    frames.swap(pending_out);
    for (auto& frame : frames)
        send_raw_frame(std::move(frame));
}

void Model::Impl::request_resync() {
    // The model clears its own state first, so frames the firmware sends before the new sync are
    // discarded by on_bytes rather than parsed.
    enter_sync();
    // A short low pulse on the shared line: the firmware acts on the falling edge.
    hostgpio::drive_external(gpio_917_irq, true);
    hostgpio::drive_external(gpio_917_irq, false);
}

// ---- Model ------------------------------------------------------------------------------------

Model::Model(std::string state_dir) : impl_(new Impl(std::move(state_dir))) {}

Model::~Model() {
    stop();
    delete impl_;
}

void Model::start() {
    Impl& m = *impl_;
    // A running thread makes start a no-op. Otherwise the link restarts in Sync and the callbacks
    // are attached before the thread exists, since post only queues and waits for run.
    if (m.thread.joinable()) return;
    m.stopping = false;
    m.link = Impl::Link::Sync;
    hostkernel::irq_attach(kTimerLine, "CoprocTimer", Impl::timer_isr, &m);
    hostserial::attach_peer(kPort, Impl::receive_from_wire, &m);
    hostserial::peer_set_ready(kPort, true);
    hostgpio::set_listener(gpio_917_irq, Impl::request_line_changed, &m);
    m.thread = std::thread([&m] { m.run(); });
}

void Model::stop() {
    Impl& m = *impl_;
    if (!m.thread.joinable()) return;
    // Every event source is detached before stopping is set, so no new work is posted while run
    // drains the queue and exits.
    hostgpio::set_listener(gpio_917_irq, nullptr, nullptr);
    hostserial::attach_peer(kPort, nullptr, nullptr);
    hostserial::peer_discard(kPort);
    hostkernel::irq_cancel_timed(kTimerLine);
    hostkernel::irq_detach(kTimerLine);
    {
        std::lock_guard lock(m.mutex);
        m.stopping = true;
    }
    m.cv.notify_all();
    m.thread.join();
}

bool Model::in_sync() const {
    std::lock_guard lock(impl_->mutex);
    // True as soon as the handshake ends, even while frames are still held back for the settle
    // delay.
    return impl_->link == Impl::Link::Frames;
}

LinkCounters Model::counters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

void Model::send_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
    // The payload is copied into the lambda because it is sent later on the model thread, after
    // the caller's vector may be gone.
    impl_->call([this, channel, payload] { impl_->send(channel, payload.data(), payload.size()); });
}

void Model::inject_corrupted_frame(uint8_t channel) {
    impl_->call([this, channel] {
        const uint8_t payload[] = {1, 2, 3, 4};
        impl_->send_raw_frame(Impl::make_frame(channel, payload, sizeof(payload), true));
    });
}

void Model::inject_oversized_frame(uint16_t data_size) {
    impl_->call([this, data_size] {
        std::vector<uint8_t> frame = Impl::make_frame(0, nullptr, 0, false);
        frame[1] = static_cast<uint8_t>(data_size);
        frame[2] = static_cast<uint8_t>(data_size >> 8);
        // Covers all 1022 bytes before the trailer, so the checksum matches the frame as written
        // and the only fault is a size over kFrameData (by default 1020, one over).
        const uint16_t check = Impl::checksum(frame.data(), Impl::kFrameSize - 2);
        frame[Impl::kFrameSize - 2] = static_cast<uint8_t>(check);
        frame[Impl::kFrameSize - 1] = static_cast<uint8_t>(check >> 8);
        impl_->send_raw_frame(std::move(frame));
    });
}

void Model::set_silent(bool silent) {
    impl_->call([this, silent] {
        impl_->silent = silent;
        // Also clears the port's ready state, so the model stops taking bytes as well as sending.
        hostserial::peer_set_ready(kPort, !silent);
    });
}

void Model::reset_peer() {
    impl_->call([this] { impl_->request_resync(); });
}

void Model::set_answer_sync(bool answer) {
    impl_->call([this, answer] { impl_->answer_sync = answer; });
}

void Model::set_change_listener(std::function<void()> listener) {
    std::lock_guard lock(impl_->mutex);
    impl_->change_listener = std::move(listener);
}

}  // namespace coproc
