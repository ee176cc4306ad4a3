// The Lottie animation module with the Lottie service: the widget's canvas shows the service's
// frames, a file that cannot be loaded leaves it empty.
#include <gtest/gtest.h>

#include <filesystem>

#include "gfx/canvas.h"
#include "lottie/lottie_service.h"
#include "view_fixture.h"
#include "view_modules/lottie_animation.h"

namespace {

constexpr gfx::ColorOpa kRed{gfx::Color{0, 0, 0xFF}, gfx::kOpaCover};

class LottieAnimationTest : public ViewFixture {
  protected:
    // The view with the Lottie service started and the test animations on "/ext/lottie".
    void run_lottie(const std::function<void(Screens&)>& body) {
        run_view([&](Screens& s) {
            const CorvanInternalApplication row{lottie_srv, "LottieSrv", "lottie", 32768, 0};
            corvan_start_services(&row, 1);
            std::filesystem::copy(TUVOBOX_LOTTIE_FIXTURES, ext_folder() / "lottie");
            body(s);
            tamo_record_destroy(RECORD_LOTTIE);
        });
    }

    static gfx::Object* canvas(LottieAnimation* animation) {
        return gfx::obj_get_child(widget_get_obj(lottie_animation_get_base(animation)), 0);
    }
};

TEST_F(LottieAnimationTest, TheCanvasShowsTheFramesAndABadFileNothing) {
    run_lottie([&](Screens& s) {
        LottieAnimation* animation = lottie_animation_alloc(s.front_root);
        EXPECT_FALSE(lottie_animation_override_slot(animation, nullptr));
        ASSERT_TRUE(lottie_animation_set_source(animation, "/ext/lottie/moving_rect.json"));
        tick(1);
        // The first frame: an 8 x 16 rectangle at the left edge.
        EXPECT_EQ(gfx::canvas_get_px(canvas(animation), 2, 8), kRed);
        EXPECT_EQ(gfx::canvas_get_px(canvas(animation), 20, 8).opa, 0);
        EXPECT_EQ(widget_get_width(lottie_animation_get_base(animation)), 72);  // size: content
        EXPECT_EQ(widget_get_height(lottie_animation_get_base(animation)), 16);
        // Half a second later (frame 15) it is in the middle.
        tick(500);
        EXPECT_EQ(gfx::canvas_get_px(canvas(animation), 2, 8).opa, 0);
        EXPECT_EQ(gfx::canvas_get_px(canvas(animation), 36, 8), kRed);

        EXPECT_TRUE(lottie_animation_override_slot(animation, "{}"));
        EXPECT_FALSE(lottie_animation_set_source(animation, "/ext/lottie/no_layers.json"));
        tick(100);
        for (int x = 0; x < 72; x += 4)
            EXPECT_EQ(gfx::canvas_get_px(canvas(animation), x, 8).opa, 0) << x;
        lottie_animation_free(animation);
        tick(100);  // no frame reaches the freed widget
    });
}

}  // namespace
