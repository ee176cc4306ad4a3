// The loader's object, its messages and the tables it runs from.
#pragma once

#include <cstddef>

#include "boot/corvan_tables.h"
#include "loader/loader.h"
#include "tamo.h"

typedef enum : uint8_t {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeMax = 8,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    TamoString* error_message;  // or null
} LoaderMessageStartByName;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageLoaderSendCustomSignal;

typedef struct {
    LoaderStatus value;
} LoaderMessageLoaderStatusResult;

typedef struct {
    bool value;
} LoaderMessageBoolResult;

typedef struct {
    TamoApiLock api_lock;  // null when nobody waits for the answer
    LoaderMessageType type;
    union {
        LoaderMessageStartByName start;
        LoaderMessageLoaderSendCustomSignal signal;
        TamoString* application_name;
    };
    union {
        LoaderMessageLoaderStatusResult* status_value;
        LoaderMessageBoolResult* bool_value;
    };
} LoaderMessage;

// `thread` while the loader is locked without an application.
#define LOADER_LOCK_MARKER (reinterpret_cast<TamoThread*>(static_cast<uintptr_t>(0xDEADBEEF)))

typedef struct {
    char* args;          // the loader's copy of the argument string, or null
    TamoThread* thread;  // the application, null when free, LOADER_LOCK_MARKER when locked
    bool insomniac;      // the loader holds the wake lock for this application
} LoaderAppData;

typedef struct {
    const CorvanInternalApplication* rows;
    size_t count;
} LoaderAppList;

// What the loader runs from: the application lists in lookup order and the start hooks.
typedef struct {
    LoaderAppList lists[4];
    const CorvanInternalOnStartHook* hooks;
    size_t hook_count;
    const char* autorun;  // empty: nothing starts at boot
} LoaderTables;

struct Loader {
    TamoEventLoop* event_loop;
    TamoMessageQueue* queue;  // of one LoaderMessage
    TamoPubSub* pubsub;
    LoaderAppData app;
    const LoaderTables* tables;
};
