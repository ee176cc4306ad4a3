// One sync run on its own thread: an SNTP request on a manager of its own, the clock set from the
// answer, and the outcome reported to the service.
#include <cinttypes>
#include <cstdio>

#include "hal/tamo_hal_rtc.h"
#include "log/tamo_log.h"
#include "net/net.h"
#include "net/sntp.h"
#include "network_service/network.h"
#include "record/tamo_record.h"
#include "sntp_i.h"
#include "toolbox/datetime.h"

namespace {

constexpr const char* kTag = "SntpTimeUpdate";
// The clock holds the years 2000 to 2099.
constexpr uint64_t kClockFirstSecond = 946684800;  // 2000-01-01 00:00:00
constexpr uint64_t kClockEndSecond = 4102444800;   // 2100-01-01 00:00:00

void format(const DateTime& dt, char* out, size_t size) {
    std::snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(dt.year), unsigned(dt.month),
                  unsigned(dt.day), unsigned(dt.hour), unsigned(dt.minute), unsigned(dt.second));
}

// State of one run, kept on the run thread's stack and handed to the connection as fn_data. The
// thread polls until closed is set.
struct Run {
    SntpTimeUpdateContext context;
    bool closed = false;
};

// Called from net_mgr_poll on the run thread. A time answer sets the status to Ok only if the
// clock accepted it, and a close event ends the poll loop.
void run_handler(NetConn* c, int ev, void* ev_data) {
    auto* run = static_cast<Run*>(c->fn_data);
    if (ev == NetEventSntpTime) {
        const uint64_t ms = *static_cast<const uint64_t*>(ev_data);
        run->context.update_status = sntp_adjust_clock(ms, run->context.timezone_offset)
                                         ? SntpTimeUpdateStatusOk
                                         : SntpTimeUpdateStatusError;
    } else if (ev == NetEventError) {
        TAMO_LOG_E(kTag, "SNTP error: %s", static_cast<const char*>(ev_data));
        run->context.update_status = SntpTimeUpdateStatusError;
    } else if (ev == NetEventClose) {
        run->closed = true;
    }
}

}  // namespace

// Example: unix_ms 1700000000123 with offset 240 gives utc_seconds 1700000000, a remainder of 123
// and local_seconds 1700014400. That value is in range and is what the RTC receives, since the
// clock holds local time.
bool sntp_adjust_clock(uint64_t unix_ms, int32_t timezone_offset) {
    const uint64_t utc_seconds = unix_ms / 1000;
    const int remainder_ms = int(unix_ms % 1000);
    const int64_t local_seconds = int64_t(utc_seconds) + int64_t(timezone_offset) * 60;
    // The end bound is below 2^32, so this check also makes the uint32_t casts below lossless.
    if (local_seconds < int64_t(kClockFirstSecond) || local_seconds >= int64_t(kClockEndSecond)) {
        TAMO_LOG_E(kTag, "Time %" PRIu64 " ms is outside the clock's range", unix_ms);
        return false;
    }
    DateTime old_time{};
    // Read before the clock is set, so the log can show how far it moved.
    tamo_hal_rtc_get_datetime(&old_time);
    DateTime local{};
    datetime_timestamp_to_datetime(uint32_t(local_seconds), &local);
    tamo_hal_rtc_set_datetime(&local);

    DateTime utc{};
    datetime_timestamp_to_datetime(uint32_t(utc_seconds), &utc);
    char text[40];
    format(utc, text, sizeof text);
    TAMO_LOG_I(kTag, "Exact UTC time: %s.%03d", text, remainder_ms);
    // Both sides are in local time: the new local value minus the old RTC reading.
    const int64_t adjustment = local_seconds - int64_t(datetime_datetime_to_timestamp(&old_time));
    TAMO_LOG_I(kTag, "Time adjustment from RTC: %+d seconds", int(adjustment));
    return true;
}

int32_t sntp_time_update_thread(void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    TAMO_LOG_D(kTag, "Start");
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    Run run;
    run.context = {settings.timezone_offset, SntpTimeUpdateStatusNone, true};

    void* network = tamo_record_open(RECORD_NETWORK);
    network_init_current_thread(network);
    NetMgr* mgr = net_mgr_alloc();
    // A failed allocation and a refused address both leave conn null; the log message tells them
    // apart by mgr.
    NetConn* conn =
        mgr ? net_sntp_connect(mgr, settings.server_address, 0, run_handler, &run) : nullptr;
    if (conn == nullptr) {
        TAMO_LOG_E(kTag, "SNTP error: %s", mgr ? "bad server address" : "no network resources");
        run.context.update_status = SntpTimeUpdateStatusError;
    } else {
        const unsigned long id = conn->id;
        const uint64_t deadline = net_millis() + kSntpUpdateTimeoutMs;
        bool timed_out = false;
        while (!run.closed) {
            net_mgr_poll(mgr, kSntpUpdatePollMs);
            // The deadline is checked after each poll of at most 1 s, so a timeout fires within
            // about a second after 30 s. The connection is found again by id rather than through
            // the saved pointer, and the loop still waits for the close event.
            if (!run.closed && !timed_out && net_millis() >= deadline) {
                TAMO_LOG_W(kTag, "SNTP update timeout");
                run.context.update_status = SntpTimeUpdateStatusTimeout;
                timed_out = true;
                if (NetConn* c = net_conn_find(mgr, id)) net_close(c);
            }
        }
    }
    // The manager is freed before the thread leaves the network, and the result is reported last.
    net_mgr_free(mgr);
    run.context.is_update_in_progress = false;
    network_deinit_current_thread(network);
    tamo_record_close(RECORD_NETWORK);

    // None counts as a failure: a run that closed without a time answer reports
    // kSntpEventUpdateFailed.
    const bool ok = run.context.update_status == SntpTimeUpdateStatusOk;
    tamo_event_loop_set_custom_event(sntp->event_loop,
                                     ok ? kSntpEventUpdateOk : kSntpEventUpdateFailed);
    TAMO_LOG_D(kTag, "Stop");
    return 0;
}
