// The focus timer's presets as the widgets and the status lights consume them: colour bytes in
// blue, green, red order, and transitions whose kind matches the member of the mask they carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "tuvo_presets.h"

namespace {

TEST(TuvoPresets, ColoursAreStoredBlueGreenRed) {
    const uint8_t work[3] = {0, 0, 150};
    const uint8_t rest[3] = {5, 150, 10};
    EXPECT_EQ(std::memcmp(&tuvo_status_lights[TuvoStatusLightsTypeWork].color, work, 3), 0);
    EXPECT_EQ(std::memcmp(&tuvo_status_lights[TuvoStatusLightsTypeRest].color, rest, 3), 0);
    EXPECT_EQ(tuvo_status_lights[TuvoStatusLightsTypeOff].preset, StatusLightsPresetOff);
    const uint8_t trough[3] = {40, 59, 0};
    EXPECT_EQ(std::memcmp(&tuvo_progress_bar[TuvoTimerBarTypeRest].trough_color, trough, 3), 0);
}

TEST(TuvoPresets, MaskTransitionsNameFrontDisplayAnimations) {
    for (int index = 0; index < TuvoTransitionTypeMax; index++) {
        SCOPED_TRACE(index);
        const TransitionOverlayPreset& preset = tuvo_transitions[index];
        if (index == TuvoTransitionTypeDefault) {
            EXPECT_EQ(preset.type, TransitionOverlayTypeColor);
            continue;
        }
        ASSERT_EQ(preset.type, TransitionOverlayTypeMask);
        const std::string_view path = preset.mask.file_path;
        EXPECT_TRUE(path.starts_with("/ext/apps_assets/tuvo/animations/transition_"));
        EXPECT_TRUE(path.ends_with("_72x16.anim"));
        EXPECT_GT(preset.timings.in_ms, 0u);
        EXPECT_GT(preset.timings.out_ms, 0u);
    }
    // Press transitions are the selections; the rest play without moving the content.
    EXPECT_EQ(tuvo_transitions[TuvoTransitionTypeWork].effect, TransitionOverlayEffectPress);
    EXPECT_EQ(tuvo_transitions[TuvoTransitionTypeWorkDone].effect, TransitionOverlayEffectNone);
}

TEST(TuvoPresets, EveryAnimationSlotIsFilled) {
    for (const char* path : tuvo_indicator_anim_sources.states) {
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(std::string_view(path).ends_with("x14.anim")) << path;
    }
    EXPECT_STREQ(tuvo_indicator_anim_sources.transitions[TimerIndicatorTransitionOffToSimple],
                 "/ext/apps_assets/tuvo/animations/tuvo_label_transition_70x14.anim");
    for (const TimerBarPreset& bar : tuvo_progress_bar)
        EXPECT_TRUE(std::string_view(bar.file_path).ends_with("_71x1.anim")) << bar.file_path;
}

}  // namespace
