// The loader: runs at most one application at a time. It finds an application by name or appid in
// the application tables, starts it on a thread of its own with the table's stack size and an
// optional argument string, notices its end, frees it and tells listeners on its hub. Before
// anything else, at boot, it runs the system start hooks. Thread "LoaderSrv", record "loader".
//
// Thread context: every request below is synchronous: it posts one message to the loader thread
// (waiting as long as needed for the one-entry queue) and blocks until the loader answers. Any
// thread but the loader's own, never an interrupt; hub listeners run on the loader thread and
// therefore must not call back into the loader. A null loader (or a null name for start)
// crashes.
#pragma once

#include <cstdint>

#define RECORD_LOADER "loader"

typedef enum : uint8_t {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,     // another application holds the loader
    LoaderStatusErrorAppNotRunning = 2,  // nothing to stop
    LoaderStatusErrorUnknownApp = 3,     // no application of that name
    LoaderStatusErrorInternal = 4,       // the application did not accept the exit signal
} LoaderStatus;

typedef enum : uint8_t {
    LoaderEventTypeApplicationBeforeLoad = 0,  // before the application's thread is created
    LoaderEventTypeApplicationLoadFailed = 1,  // declared for listeners; never published
    LoaderEventTypeApplicationStopped = 2,     // after the ended thread was freed
} LoaderEventType;

// The message of the loader's hub.
typedef struct {
    LoaderEventType type;
} LoaderEvent;

typedef struct Loader Loader;
typedef struct TamoPubSub TamoPubSub;
typedef struct TamoString TamoString;

// The service thread's entry (row "LoaderSrv" of the services table). Never returns. `context`
// is null for the firmware's own application tables and start hooks; tests pass a
// `LoaderTables*` (loader_i.h) of their own.
int32_t loader_srv(void* context);

// Starts the application named `name` (its name or appid) with `args` (null or empty: none; the
// loader keeps its own copy). On failure the reason is formatted into `error_message` when given.
// Ok, ErrorAppStarted (an application runs or the loader is locked) or ErrorUnknownApp.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          TamoString* error_message);
// Asks the running application to exit and returns without waiting for it: Ok (it accepted;
// Stopped follows on the hub when it has ended), ErrorInternal (it refused and keeps running) or
// ErrorAppNotRunning.
LoaderStatus loader_stop(Loader* loader);
// True while an application runs or the loader is locked.
bool loader_is_locked(Loader* loader);
// True and the running application's thread name in `name`; false (and `name` unchanged) when
// none runs.
bool loader_get_application_name(Loader* loader, TamoString* name);
// The running application's answer to `signal` with `arg` (called on the loader thread); false
// when none runs.
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
// Keeps applications from starting: true when the loader was free and is now locked, false when
// an application runs or it is locked already.
bool loader_lock(Loader* loader);
// Releases a lock taken with loader_lock; crashes when the loader is not locked that way.
void loader_unlock(Loader* loader);
// The hub of LoaderEvent messages. Any thread; never blocks.
TamoPubSub* loader_get_pubsub(Loader* loader);
