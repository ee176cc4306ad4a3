// The focus timer's presentation tables, each in the order of its index type.
#include "tuvo_presets.h"

// Prefix joined to each file name below by string-literal concatenation, so every table entry
// holds one full path.
#define TUVO_ANIMATIONS "/ext/apps_assets/tuvo/animations/"

namespace {

// Colours read as red, green, blue; stored as blue, green, red.
constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    // Designated initializers must follow the declaration order of Color, which is blue, green,
    // red; rgb(150, 0, 0) therefore stores b = 0, g = 0, r = 150.
    return Color{.b = b, .g = g, .r = r};
}

// Builds the entries of the animation kind: it sets the union's file_path member, so it suits only
// TransitionOverlayTypeMask presets. Colour presets are written out in full instead.
constexpr TransitionOverlayPreset mask_transition(TransitionOverlayBlendMode blend_mode,
                                                  uint32_t in_ms, uint32_t out_ms,
                                                  TransitionOverlayEffect effect,
                                                  const char* file_path) {
    return TransitionOverlayPreset{.type = TransitionOverlayTypeMask,
                                   .blend_mode = blend_mode,
                                   .timings = {in_ms, out_ms},
                                   .effect = effect,
                                   .mask = {.file_path = file_path}};
}

}  // namespace

// Rows follow TuvoStatusLightsType: Off with the light program off, then Work as static red and
// Rest as static green. The colour of the Off row is not used by a static program.
constinit const TuvoStatusLightsPreset tuvo_status_lights[TuvoStatusLightsTypeMax] = {
    {StatusLightsPresetOff, rgb(0, 0, 0)},
    {StatusLightsPresetStaticColor, rgb(150, 0, 0)},
    {StatusLightsPresetStaticColor, rgb(10, 150, 5)},
};

// Row 0, the default, is the only colour fade (through black, 200 ms each half). Rows 3 to 5, the
// three select variants, press the content and take 100 ms to cover and 1000 ms to uncover.
constinit const TransitionOverlayPreset tuvo_transitions[TuvoTransitionTypeMax] = {
    {.type = TransitionOverlayTypeColor,
     .blend_mode = TransitionOverlayBlendModeNormal,
     .timings = {200, 200},
     .effect = TransitionOverlayEffectNone,
     .mask = {.color = rgb(0, 0, 0)}},
    mask_transition(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
                    TUVO_ANIMATIONS "transition_oval_72x16.anim"),
    mask_transition(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
                    TUVO_ANIMATIONS "transition_skip_72x16.anim"),
    mask_transition(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
                    TUVO_ANIMATIONS "transition_select_72x16.anim"),
    mask_transition(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
                    TUVO_ANIMATIONS "transition_select_red_72x16.anim"),
    mask_transition(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
                    TUVO_ANIMATIONS "transition_select_green_72x16.anim"),
    mask_transition(TransitionOverlayBlendModeAdd, 134, 1000, TransitionOverlayEffectNone,
                    TUVO_ANIMATIONS "transition_done_red_72x16.anim"),
    mask_transition(TransitionOverlayBlendModeAdd, 134, 1000, TransitionOverlayEffectNone,
                    TUVO_ANIMATIONS "transition_done_green_72x16.anim"),
};

// States follow TimerIndicatorState: work and rest labels 40 wide, then their big 70-wide forms.
// The single transition serves TimerIndicatorTransitionOffToSimple.
constinit const TimerIndicatorAnimSources tuvo_indicator_anim_sources = {
    .states =
        {
            TUVO_ANIMATIONS "tuvo_label_40x14.anim",
            TUVO_ANIMATIONS "rest_label_40x14.anim",
            TUVO_ANIMATIONS "tuvo_label_70x14.anim",
            TUVO_ANIMATIONS "rest_label_70x14.anim",
        },
    .transitions =
        {
            TUVO_ANIMATIONS "tuvo_label_transition_70x14.anim",
        },
};

// Rows follow TuvoTimerBarType, Work then Rest; each pairs the bar animation with the colour of
// its unfilled part.
constinit const TimerBarPreset tuvo_progress_bar[TuvoTimerBarTypeMax] = {
    {TUVO_ANIMATIONS "progress_bar_tuvo_71x1.anim", rgb(74, 0, 0)},
    {TUVO_ANIMATIONS "progress_bar_rest_71x1.anim", rgb(0, 59, 40)},
};
