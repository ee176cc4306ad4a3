// The animated title card: the wave behind the title plays once, shown only while it plays, and
// icon and title bounce at the frames of the bounce table.
#include <gtest/gtest.h>

#include <vector>

#include "anim_test_support.h"
#include "gfx/label.h"
#include "view_fixture.h"
#include "view_modules/anim_title_card.h"

namespace {

class AnimTitleCardTest : public ViewFixture {};

// Each run starts the wave, checks that it shows, then takes 40 ticks of 10 ms (400 ms). Before
// the last tick the bounce has settled back to 0, and the wave is hidden again.
TEST_F(AnimTitleCardTest, WaveBouncesIconAndTitleThenHides) {
    run_view([&](Screens& s) {
        // The folders are created outermost first, ahead of writing the wave file at
        // ANIM_TITLE_CARD_BACKGROUND_PATH.
        for (const char* dir :
             {"/ext/apps_assets", "/ext/apps_assets/gui", "/ext/apps_assets/gui/animations"})
            ASSERT_TRUE(storage_simply_mkdir(s.storage, dir));
        // Wave: 100 fps, 3 bytes per pixel, 72 x 16, 32 frames. At 10 ms a frame it plays for 320
        // ms, inside the 400 ms of ticks below.
        ASSERT_TRUE(write_text(s.storage, ANIM_TITLE_CARD_BACKGROUND_PATH,
                               anim_bytes(anim_header(100, 3, 72, 16, 32))));
        // Icon: 10 fps, 8 x 8, 4 frames, loaded through anim_title_card_set_icon.
        ASSERT_TRUE(
            write_text(s.storage, "/ext/icon.anim", anim_bytes(anim_header(10, 3, 8, 8, 4))));

        AnimTitleCard* card = anim_title_card_alloc(s.front_root);
        anim_title_card_set_icon(card, "/ext/icon.anim");
        anim_title_card_set_title(card, "Hi");
        gfx::Object* base = widget_get_obj(anim_title_card_get_base(card));
        // The test relies on the child order of the card's base: icon 0, title 1, wave 2.
        gfx::Object* icon = gfx::obj_get_child(base, 0);
        gfx::Object* title = gfx::obj_get_child(base, 1);
        gfx::Object* wave = gfx::obj_get_child(base, 2);
        EXPECT_STREQ(gfx::label_get_text(title), "Hi");
        EXPECT_TRUE(gfx::obj_has_flag(wave, gfx::kObjFlagHidden));

        // A second run checks that the wave replays and the bounce starts again from 0.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            anim_title_card_run_background_anim(card);
            EXPECT_FALSE(gfx::obj_has_flag(wave, gfx::kObjFlagHidden));
            // Only changes are appended, so the vector holds the sequence of distinct offsets, not
            // how long each lasted.
            std::vector<int32_t> shifts{gfx::obj_get_style_translate_y(title)};
            for (int t = 0; t < 40; ++t) {
                tick(10);  // a frame of the wave
                const int32_t shift = gfx::obj_get_style_translate_y(title);
                // Icon and title always carry the same vertical shift.
                EXPECT_EQ(gfx::obj_get_style_translate_y(icon), shift);
                if (shift != shifts.back()) shifts.push_back(shift);
            }
            EXPECT_EQ(shifts, (std::vector<int32_t>{0, 1, 2, 1, 0, 1, 0}));
            EXPECT_TRUE(gfx::obj_has_flag(wave, gfx::kObjFlagHidden));
        }
    });
}

TEST_F(AnimTitleCardTest, WithoutTheWaveFileNothingShows) {
    run_view([&](Screens& s) {
        AnimTitleCard* card = anim_title_card_alloc(s.front_root);
        anim_title_card_run_background_anim(card);
        gfx::Object* wave = gfx::obj_get_child(widget_get_obj(anim_title_card_get_base(card)), 2);
        EXPECT_TRUE(gfx::obj_has_flag(wave, gfx::kObjFlagHidden));
    });
}

}  // namespace
