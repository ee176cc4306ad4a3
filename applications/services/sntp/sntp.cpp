// The time service: the sync timer with its three periods, the settings requests, and the start
// of the sync thread while Wi-Fi is up.
#include "check/tamo_check.h"
#include "kernel/tamo_message_queue.h"
#include "log/tamo_log.h"
#include "memmgr/memmgr.h"
#include "record/tamo_record.h"
#include "sntp_i.h"
#include "thread/tamo_thread.h"
#include "wifi/wifi.h"

namespace {

constexpr const char* kTag = "SntpSvc";
constexpr uint32_t kQueueLength = 4;

// Interval settings are whole seconds; the largest allowed, 172800, gives 172800000 ms, which
// still fits a uint32_t.
uint32_t seconds_to_ms(int32_t seconds) {
    return uint32_t(seconds) * 1000u;
}

// State callback of each sync thread: the thread frees itself once stopped, so the service keeps
// no handle to it.
void free_when_stopped(TamoThread* thread, TamoThreadState state, void*) {
    if (state == TamoThreadStateStopping) TAMO_LOG_D(kTag, "Stopping thread");
    if (state == TamoThreadStateStopped) tamo_thread_free(thread);
}

bool wifi_is_up(Sntp* sntp) {
    // The Wi-Fi record is opened at the first tick and reused on every later one.
    if (!sntp->wifi) sntp->wifi = static_cast<Wifi*>(tamo_record_open(RECORD_WIFI));
    WifiInfo& info = sntp->wifi_info;
    const WifiStatus status = wifi_get_info(sntp->wifi, &info);
    if (status != WifiStatusOk) {
        TAMO_LOG_D(kTag, "Failed to get Wifi info: %d", int(status));
        return false;
    }
    if (info.state != WifiStateUp) {
        TAMO_LOG_D(kTag, "Wifi is not connected");
        return false;
    }
    TAMO_LOG_D(kTag, "Wifi is connected");
    return true;
}

// A tick of the sync timer: a sync run when none is running and Wi-Fi is up; otherwise the
// timer simply keeps its period.
void timer_tick(void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    // The flag is set here on the service loop and cleared in update_finished, so at most one sync
    // thread runs at a time. A tick while Wi-Fi is down starts nothing and waits for the next
    // period.
    if (sntp->is_time_update_ongoing || !wifi_is_up(sntp)) return;
    sntp->is_time_update_ongoing = true;
    TAMO_LOG_D(kTag, "Starting thread");
    TamoThread* thread =
        tamo_thread_alloc_ex("SntpTimeUpdate", kSntpTimeUpdateStack, sntp_time_update_thread, sntp);
    tamo_thread_set_state_callback(thread, free_when_stopped);
    tamo_thread_start(thread);
}

// Restarts the periodic timer with the new period and records which state chose it.
void enter(Sntp* sntp, SntpState state, int32_t interval_s) {
    tamo_event_loop_timer_start(sntp->timer, seconds_to_ms(interval_s));
    sntp->state = state;
}

// Runs on the service loop when the sync thread raises its custom event. The timer restarts only
// when the state changes, so repeated successes leave the running background period alone instead
// of restarting it. The first result after boot always changes the state, because Boot matches
// neither branch.
void update_finished(uint32_t events, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    sntp->is_time_update_ongoing = false;
    if (events & kSntpEventUpdateOk) {
        TAMO_LOG_I(kTag, "SNTP time update successful");
        if (sntp->settings.is_enabled && sntp->state != SntpStateInSync) {
            enter(sntp, SntpStateInSync, sntp->settings.background_sync_interval);
        }
    } else {
        TAMO_LOG_E(kTag, "SNTP time update failed");
        if (sntp->settings.is_enabled && sntp->state != SntpStateRetry) {
            enter(sntp, SntpStateRetry, sntp->settings.retry_sync_interval);
        }
    }
}

// Saves first, then reloads from the file, so the service runs on what the file holds. A value out
// of range is skipped by the save, and the file's old value is read back. When enabled, a tick is
// queued at once and the timer restarts at the retry period; when disabled, the timer stops and
// the state resets to Retry.
bool apply_settings(Sntp* sntp, const SntpSettings* settings) {
    if (!sntp_settings_save(settings, kSntpSettingsPath)) return false;
    if (!sntp_settings_load(&sntp->settings, kSntpSettingsPath)) return false;
    if (sntp->settings.is_enabled) {
        tamo_event_loop_pend_callback(sntp->event_loop, timer_tick, sntp);
        enter(sntp, SntpStateRetry, sntp->settings.retry_sync_interval);
    } else {
        tamo_event_loop_timer_stop(sntp->timer);
        sntp->state = SntpStateRetry;
    }
    return true;
}

void handle_message(void* object, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    SntpMessage message;
    // Zero wait: the loop calls this handler only on input to the queue.
    if (tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) !=
        TamoStatusOk) {
        return;
    }
    bool result = true;
    if (message.type == SntpMessageTypeGetSettings) {
        *message.settings = sntp->settings;
    } else {
        result = apply_settings(sntp, message.settings);
    }
    // The caller waits on the lock, so the result and settings pointers into its stack stay valid
    // until the release.
    if (message.result) *message.result = result;
    if (message.lock) tamo_api_lock_release(message.lock);
}

// Runs on the caller's thread: the message is queued, and the caller blocks until the service loop
// releases the lock. Calling it from the service loop itself would wait on a release that never
// comes.
bool call(Sntp* sntp, SntpMessageType type, SntpSettings* settings) {
    tamo_check(sntp && settings);
    bool result = false;
    SntpMessage message{type, tamo_api_lock_alloc(), &result, settings};
    tamo_check(tamo_message_queue_put(sntp->message_queue, &message, TamoWaitForever) ==
               TamoStatusOk);
    tamo_api_lock_wait_and_free(message.lock);
    return result;
}

}  // namespace

int32_t sntp_srv(void*) {
    auto* sntp = static_cast<Sntp*>(memmgr_calloc(1, sizeof(Sntp)));
    sntp->state = SntpStateBoot;
    sntp->event_loop = tamo_event_loop_alloc();
    sntp->message_queue = tamo_message_queue_alloc(kQueueLength, sizeof(SntpMessage));
    tamo_event_loop_subscribe_message_queue(sntp->event_loop, sntp->message_queue,
                                            TamoEventLoopEventIn, handle_message, sntp);
    sntp->timer = tamo_event_loop_timer_alloc(sntp->event_loop, timer_tick,
                                              TamoEventLoopTimerTypePeriodic, sntp);
    tamo_event_loop_set_custom_event_callback(sntp->event_loop, update_finished, sntp);
    if (!sntp_settings_load(&sntp->settings, kSntpSettingsPath)) {
        // The file could not be read: run on the defaults until settings are applied.
        sntp->settings = sntp_settings_default();
    }
    // The first tick comes after boot_delay, and the timer keeps that period until a sync result
    // picks another. If the service is disabled at boot, no timer runs until settings enable it.
    if (sntp->settings.is_enabled) {
        tamo_event_loop_timer_start(sntp->timer, seconds_to_ms(sntp->settings.boot_delay));
    }
    // The record is published only after the queue, timer and settings are ready.
    tamo_record_create(RECORD_SNTP, sntp);
    TAMO_LOG_I(kTag, "Service started");
    for (;;)
        tamo_event_loop_run(sntp->event_loop);
}

void sntp_get_settings(Sntp* sntp, SntpSettings* settings) {
    call(sntp, SntpMessageTypeGetSettings, settings);
}

bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings) {
    // The message carries a non-const pointer, so a copy is passed, and the caller's settings are
    // never written.
    SntpSettings copy = *settings;
    return call(sntp, SntpMessageTypeSetSettings, &copy);
}
