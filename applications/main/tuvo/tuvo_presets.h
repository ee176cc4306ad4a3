// The focus timer's presentation presets: status-light colours per timer phase, the screen
// transitions, the animations of the phase label and of the progress bar. Constant tables
// compiled into the program; read them from any thread. Indexing past the end of a table is the
// caller's fault: every index type below ends in a Max value that sizes its table.
//
// Animation paths are full paths under "/ext/apps_assets/tuvo/animations/", so they name the same
// files whichever thread (application or widget) opens them.
#pragma once

#include <cstdint>

#include "toolbox/color.h"

// The light programs of the status lights (run by the network co-processor).
typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
} StatusLightsPreset;

typedef struct {
    StatusLightsPreset preset;
    Color color;
} TuvoStatusLightsPreset;

typedef enum : uint8_t {
    TuvoStatusLightsTypeOff = 0,
    TuvoStatusLightsTypeWork = 1,
    TuvoStatusLightsTypeRest = 2,
    TuvoStatusLightsTypeMax = 3,
} TuvoStatusLightsType;

extern const TuvoStatusLightsPreset tuvo_status_lights[TuvoStatusLightsTypeMax];

// ---- screen transitions (played by the transition overlay widget) ------------------------------

typedef enum : uint8_t {
    TransitionOverlayTypeColor = 0,  // fade through a plain colour
    TransitionOverlayTypeMask = 1,   // an animation file drawn over the old picture
} TransitionOverlayType;

typedef enum : uint8_t {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef struct {
    uint32_t in_ms;   // covering half
    uint32_t out_ms;  // uncovering half
} TransitionOverlayTimings;

typedef enum : uint8_t {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,  // the content dips by 3 pixels and back
} TransitionOverlayEffect;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        Color color;            // TransitionOverlayTypeColor
        const char* file_path;  // TransitionOverlayTypeMask: a 72 x 16 animation file
    } mask;
} TransitionOverlayPreset;

typedef enum : uint8_t {
    TuvoTransitionTypeDefault = 0,
    TuvoTransitionTypeAutomatic = 1,
    TuvoTransitionTypeSkip = 2,
    TuvoTransitionTypeSelect = 3,
    TuvoTransitionTypeWork = 4,
    TuvoTransitionTypeRest = 5,
    TuvoTransitionTypeWorkDone = 6,
    TuvoTransitionTypeRestDone = 7,
    TuvoTransitionTypeMax = 8,
} TuvoTransitionType;

extern const TransitionOverlayPreset tuvo_transitions[TuvoTransitionTypeMax];

// ---- the phase label (timer indicator widget) ---------------------------------------------------

typedef enum : uint8_t {
    TimerIndicatorStateWork = 0,
    TimerIndicatorStateRest = 1,
    TimerIndicatorStateWorkBig = 2,
    TimerIndicatorStateRestBig = 3,
    TimerIndicatorStateMax = 4,  // also "no state shown"
} TimerIndicatorState;

typedef enum : uint8_t {
    TimerIndicatorTransitionOffToSimple = 0,
    TimerIndicatorTransitionMax = 1,
} TimerIndicatorTransition;

typedef struct {
    const char* states[TimerIndicatorStateMax];
    const char* transitions[TimerIndicatorTransitionMax];
} TimerIndicatorAnimSources;

extern const TimerIndicatorAnimSources tuvo_indicator_anim_sources;

// ---- the progress bar (timer bar widget) --------------------------------------------------------

typedef struct {
    const char* file_path;  // the bar animation
    Color trough_color;     // the unfilled part
} TimerBarPreset;

typedef enum : uint8_t {
    TuvoTimerBarTypeWork = 0,
    TuvoTimerBarTypeRest = 1,
    TuvoTimerBarTypeMax = 2,
} TuvoTimerBarType;

extern const TimerBarPreset tuvo_progress_bar[TuvoTimerBarTypeMax];
