// The static tables the system starts from: services started at boot, applications the loader
// can run, start hooks and plug-in commands. Each table is a constant array with a separate count.
// A table holds the rows of the parts that exist in this firmware.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thread/tamo_thread.h"

typedef enum : uint32_t {
    CorvanInternalApplicationFlagDefault = 0,
    CorvanInternalApplicationFlagInsomniaSafe = 1,
} CorvanInternalApplicationFlag;

typedef struct {
    TamoThreadCallback app;  // entry function of the thread
    const char* name;        // thread name, also the loader's lookup name
    const char* appid;
    uint32_t stack_size;  // bytes
    uint32_t flags;       // CorvanInternalApplicationFlag bits
} CorvanInternalApplication;

typedef void (*CorvanInternalOnStartHook)();

extern const CorvanInternalApplication* const CORVAN_SERVICES;
extern const size_t CORVAN_SERVICES_COUNT;
extern const CorvanInternalApplication* const CORVAN_APPS;
extern const size_t CORVAN_APPS_COUNT;
extern const CorvanInternalApplication* const CORVAN_SYSTEM_APPS;
extern const size_t CORVAN_SYSTEM_APPS_COUNT;
extern const CorvanInternalApplication* const CORVAN_DEBUG_APPS;
extern const size_t CORVAN_DEBUG_APPS_COUNT;
extern const CorvanInternalApplication* const CORVAN_SETTINGS_APPS;
extern const size_t CORVAN_SETTINGS_APPS_COUNT;
extern const CorvanInternalOnStartHook* const CORVAN_ON_SYSTEM_START;
extern const size_t CORVAN_ON_SYSTEM_START_COUNT;

// The application the loader starts once at boot; empty: none.
extern const char* const CORVAN_AUTORUN_APP_NAME;

// ---- the plug-in command table: commands of the parts, registered in the main command registry

typedef struct PipeSide PipeSide;
typedef struct TamoString TamoString;
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, TamoString* args, void* context);

typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;     // as typed on the command line
    uint32_t stack_size;  // bytes of the command's thread
    uint32_t flags;       // CliCommandFlag bits
} CorvanInternalCommandApplication;

extern const CorvanInternalCommandApplication* const CORVAN_CLI_COMMANDS;
extern const size_t CORVAN_CLI_COMMANDS_COUNT;
