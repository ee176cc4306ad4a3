// Result codes and shared scalar types of the core runtime.
#pragma once

#include <cstdint>

// Result of the core primitives.
typedef enum : int32_t {
    TamoStatusOk = 0,
    TamoStatusError = -1,
    TamoStatusErrorTimeout = -2,
    TamoStatusErrorResource = -3,
    TamoStatusErrorParameter = -4,
    TamoStatusErrorNoMemory = -5,
    TamoStatusErrorISR = -6,
} TamoStatus;

// Flag results are unsigned 32-bit values; bit 31 set marks one of these errors.
#define TamoFlagErrorUnknown 0xFFFFFFFFu    // -1
#define TamoFlagErrorTimeout 0xFFFFFFFEu    // -2
#define TamoFlagErrorResource 0xFFFFFFFDu   // -3
#define TamoFlagErrorParameter 0xFFFFFFFCu  // -4
#define TamoFlagErrorISR 0xFFFFFFFAu        // -6
#define TamoFlagError 0x80000000u           // the error bit itself

// Wait options of flag waits.
#define TamoFlagWaitAny 0u
#define TamoFlagWaitAll 1u
#define TamoFlagNoClear 2u

// The infinite timeout of every blocking call; other timeouts are kernel ticks of 1 ms.
#define TamoWaitForever 0xFFFFFFFFu

// A thread as the kernel knows it: the address of its task control block.
typedef void* TamoThreadId;
