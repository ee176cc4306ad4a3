// The loader thread: start hooks at boot, then one request per wake-up from its one-entry queue.
// All loader state lives on this thread; the application's end reaches it as an AppClosed message.
#include <cstdarg>
#include <cstring>

#include "hal/tamo_hal.h"
#include "loader_i.h"

#define TAG "Loader"

namespace {

constexpr uint32_t kHookStackSize = 2048;

// The tables are built once, on the first call. find_application walks the lists in this order, so
// an earlier list wins when a name repeats.
const LoaderTables* firmware_tables() {
    // The lookup order: settings, system, debug, then the main applications.
    static const LoaderTables tables{
        {{CORVAN_SETTINGS_APPS, CORVAN_SETTINGS_APPS_COUNT},
         {CORVAN_SYSTEM_APPS, CORVAN_SYSTEM_APPS_COUNT},
         {CORVAN_DEBUG_APPS, CORVAN_DEBUG_APPS_COUNT},
         {CORVAN_APPS, CORVAN_APPS_COUNT}},
        CORVAN_ON_SYSTEM_START,
        CORVAN_ON_SYSTEM_START_COUNT,
        CORVAN_AUTORUN_APP_NAME,
    };
    return &tables;
}

// The context is the address of the hook's own row in the tables, and that row outlives the
// thread.
int32_t run_hook(void* context) {
    (*static_cast<const CorvanInternalOnStartHook*>(context))();
    return 0;
}

// The hooks run side by side (the socket hook waits for the network hook's record); the loader
// serves no request until every hook has returned.
void run_start_hooks(const LoaderTables* tables) {
    TAMO_LOG_I(TAG, "Executing system start hooks");
    // Every thread is allocated before any starts, and all are started before the first join, so
    // the hooks run concurrently. Joining in index order just waits for the slowest hook.
    auto** threads =
        static_cast<TamoThread**>(memmgr_calloc(tables->hook_count + 1, sizeof(TamoThread*)));
    for (size_t i = 0; i < tables->hook_count; ++i) {
        threads[i] =
            tamo_thread_alloc_ex("Hook thread", kHookStackSize, run_hook,
                                 const_cast<CorvanInternalOnStartHook*>(&tables->hooks[i]));
    }
    for (size_t i = 0; i < tables->hook_count; ++i)
        tamo_thread_start(threads[i]);
    for (size_t i = 0; i < tables->hook_count; ++i) {
        tamo_thread_join(threads[i]);
        tamo_thread_free(threads[i]);
    }
    memmgr_free(threads);
    TAMO_LOG_I(TAG, "All start hooks returned");
}

// A name matches a row by either its name or its appid. The first match in list order is returned,
// or null when none matches.
const CorvanInternalApplication* find_application(const LoaderTables* tables, const char* name) {
    for (const LoaderAppList& list : tables->lists) {
        for (size_t i = 0; i < list.count; ++i) {
            const CorvanInternalApplication& row = list.rows[i];
            if (strcmp(row.name, name) == 0 || strcmp(row.appid, name) == 0) return &row;
        }
    }
    return nullptr;
}

// The thread slot holds null (free), LOADER_LOCK_MARKER (locked by loader_lock, with no
// application) or a real thread.
bool application_runs(const Loader* loader) {
    return loader->app.thread && loader->app.thread != LOADER_LOCK_MARKER;
}

const char* application_name(const Loader* loader) {
    return tamo_thread_get_name(tamo_thread_get_id(loader->app.thread));
}

void publish(Loader* loader, LoaderEventType type) {
    const LoaderEvent event{type};
    tamo_pubsub_publish(loader->pubsub, &event);
}

// Without a message string the format is not rendered and only the status number is logged. The
// status is passed back so callers can return fail(...) directly.
__attribute__((format(printf, 3, 4))) LoaderStatus fail(LoaderStatus status,
                                                        TamoString* error_message,
                                                        const char* format, ...) {
    if (!error_message) {
        TAMO_LOG_E(TAG, "Status [%d]", status);
        return status;
    }
    va_list arguments;
    va_start(arguments, format);
    tamo_string_vprintf(error_message, format, arguments);
    va_end(arguments);
    TAMO_LOG_E(TAG, "Status [%d]: %s", status, tamo_string_get_cstr(error_message));
    return status;
}

// Runs on the application's thread (or the reaper) as the thread ends: only posts.
void application_state_changed(TamoThread*, TamoThreadState state, void* context) {
    // Only the final Stopped state matters, and other transitions are ignored.
    if (state != TamoThreadStateStopped) return;
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message{};
    message.type = LoaderMessageTypeAppClosed;
    // The wait has no limit because the one-entry queue may hold a pending request. Without this
    // message the finished application would never be freed and the loader would stay busy.
    tamo_check(tamo_message_queue_put(loader->queue, &message, TamoWaitForever) == TamoStatusOk);
}

LoaderStatus start_application(Loader* loader, const char* name, const char* args,
                               TamoString* error_message) {
    // This is checked before the plain non-null test, so only a real thread is passed to
    // application_name.
    if (application_runs(loader)) {
        return fail(LoaderStatusErrorAppStarted, error_message,
                    "Loader is locked, please close the \"%s\" first", application_name(loader));
    }
    if (loader->app.thread) {
        // Locked without an application: there is no thread to name.
        return fail(LoaderStatusErrorAppStarted, error_message, "Loader is locked");
    }
    const CorvanInternalApplication* row = find_application(loader->tables, name);
    if (!row) {
        return fail(LoaderStatusErrorUnknownApp, error_message, "Application \"%s\" not found",
                    name);
    }

    TAMO_LOG_I(TAG, "Starting %s", row->name);
    publish(loader, LoaderEventTypeApplicationBeforeLoad);
    LoaderAppData& app = loader->app;
    // An empty string counts as no arguments, and the thread then gets null. The check holds
    // because on_app_closed frees and clears args before the slot can be reused.
    if (args && args[0] != '\0') {
        tamo_check(!app.args);
        app.args = memmgr_strdup(args);
    }
    // The thread receives the loader's copy of the arguments, which stays allocated until
    // on_app_closed.
    app.thread = tamo_thread_alloc_ex(row->name, row->stack_size, row->app, app.args);
    tamo_thread_set_appid(app.thread, row->appid);
    if (tamo_hal_memory_get_heap_track_mode() != TamoHalMemoryHeapTrackModeNone) {
        tamo_thread_enable_heap_trace(app.thread);
    } else {
        tamo_thread_disable_heap_trace(app.thread);
    }
    // Applications not flagged insomnia-safe keep the device awake while they run. app.insomniac
    // records this so that on_app_closed leaves insomnia exactly once.
    if (!(row->flags & CorvanInternalApplicationFlagInsomniaSafe)) {
        tamo_hal_power_insomnia_enter();
        app.insomniac = true;
    }
    // The callback and its context are set before the thread starts, so even an application that
    // returns at once posts its AppClosed.
    tamo_thread_set_state_callback(app.thread, application_state_changed);
    tamo_thread_set_state_context(app.thread, loader);
    tamo_thread_start(app.thread);
    if (error_message) tamo_string_set_str(error_message, "App started");
    return LoaderStatusOk;
}

void on_start(Loader* loader, LoaderMessage* message) {
    message->status_value->value = start_application(
        loader, message->start.name, message->start.args, message->start.error_message);
}

void on_stop(Loader* loader, LoaderMessage* message) {
    LoaderStatus status = LoaderStatusErrorAppNotRunning;
    if (application_runs(loader)) {
        // This only asks. The application's answer decides the status, and its eventual end
        // arrives later as AppClosed.
        status = tamo_thread_signal(loader->app.thread, TamoSignalExit, nullptr)
                     ? LoaderStatusOk
                     : LoaderStatusErrorInternal;
    }
    message->status_value->value = status;
}

void on_app_closed(Loader* loader, LoaderMessage*) {
    LoaderAppData& app = loader->app;
    // AppClosed only arrives for a thread started by start_application, so the slot must hold a
    // real thread here.
    tamo_check(application_runs(loader));
    // The thread is joined before its return code is read and before it is freed, so it has fully
    // ended.
    tamo_thread_join(app.thread);
    TAMO_LOG_I(TAG, "App returned: %li",
               static_cast<long>(tamo_thread_get_return_code(app.thread)));
    if (app.args) {
        memmgr_free(app.args);
        app.args = nullptr;
    }
    if (app.insomniac) {
        tamo_hal_power_insomnia_exit();
        app.insomniac = false;
    }
    tamo_thread_free(app.thread);
    app.thread = nullptr;
    TAMO_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // The event is published only after the thread is freed and the slot cleared, so a listener
    // sees the loader free.
    publish(loader, LoaderEventTypeApplicationStopped);
}

void on_lock(Loader* loader, LoaderMessage* message) {
    // A lock takes the same slot as an application, so locking fails while one runs and starting
    // fails while locked.
    const bool free = !loader->app.thread;
    if (free) loader->app.thread = LOADER_LOCK_MARKER;
    message->bool_value->value = free;
}

void on_unlock(Loader* loader, LoaderMessage*) {
    tamo_check(loader->app.thread == LOADER_LOCK_MARKER);
    loader->app.thread = nullptr;
}

void on_is_locked(Loader* loader, LoaderMessage* message) {
    // This is true for the lock marker as well as for a running application.
    message->bool_value->value = loader->app.thread != nullptr;
}

void on_get_application_name(Loader* loader, LoaderMessage* message) {
    const bool runs = application_runs(loader);
    if (runs) tamo_string_set_str(message->application_name, application_name(loader));
    message->bool_value->value = runs;
}

void on_send_custom_signal(Loader* loader, LoaderMessage* message) {
    // The test short-circuits, so no signal goes to a null slot or to the lock marker.
    message->bool_value->value =
        application_runs(loader) &&
        tamo_thread_signal(loader->app.thread, message->signal.signal, message->signal.arg);
}

typedef void (*LoaderMessageHandler)(Loader* loader, LoaderMessage* message);

// Indexed by LoaderMessageType.
constexpr LoaderMessageHandler kHandlers[LoaderMessageTypeMax] = {
    on_start,  on_stop,      on_app_closed,           on_lock,
    on_unlock, on_is_locked, on_get_application_name, on_send_custom_signal,
};

void handle_message(void* object, void* context) {
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message{};
    // The event loop calls this only when the queue has data, so a zero timeout must succeed.
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) ==
               TamoStatusOk);
    tamo_check(message.type < LoaderMessageTypeMax);
    kHandlers[message.type](loader, &message);
    // The lock is released after the handler, so the requesting thread stays blocked until its
    // result fields are written. AppClosed messages carry no lock to release.
    if (message.api_lock) tamo_api_lock_release(message.api_lock);
}

}  // namespace

int32_t loader_srv(void* context) {
    auto* loader = static_cast<Loader*>(memmgr_calloc(1, sizeof(Loader)));
    loader->tables = context ? static_cast<const LoaderTables*>(context) : firmware_tables();
    loader->event_loop = tamo_event_loop_alloc();
    // A single-entry queue: senders block in put until the loader has taken the previous message.
    loader->queue = tamo_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = tamo_pubsub_alloc();
    tamo_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, TamoEventLoopEventIn,
                                            handle_message, loader);
    // The record is published before the start hooks run, so callers can reach the loader during
    // the hooks. Their messages wait until the event loop runs.
    tamo_record_create(RECORD_LOADER, loader);

    run_start_hooks(loader->tables);

    const char* autorun = loader->tables->autorun;
    if (autorun[0] != '\0') {
        TAMO_LOG_I(TAG, "Starting autorun app: %s", autorun);
        // The autorun application starts directly on the loader thread before the loop. With no
        // error message string, a failure is only logged and the status is dropped.
        start_application(loader, autorun, nullptr, nullptr);
    }
    for (;;)
        tamo_event_loop_run(loader->event_loop);
}
