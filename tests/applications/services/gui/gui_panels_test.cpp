// Known scenes through the whole chain: the GUI renders them, the display services and drivers
// send them, and the panel models decode what a person would see. The decoded images are compared
// with golden pictures (tests/applications/services/gui/golden), and the front image follows the
// light level as the LED driver's gamma curve says.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/bar.h"
#include "gfx/label.h"
#include "gfx_test_support.h"
#include "gui_fixture.h"
#include "panel_expect.h"
#include "panel_images.h"
#include "view_modules/widget_class.h"

namespace {

gfx::Object* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return widget_get_obj(gui_layer_get_root_widget(gui_get_layer(gui, layer), display));
}

// A timer-like scene: a white time on the front with a green progress line under it; on the back
// a title and a bar in the Main layer and a clock in the status bar columns of the Top layer.
void build_scene(Gui* gui) {
    gui_lock(gui);
    gfx::Object* time = gfx::label_create(root(gui, GuiLayerIdMain, GuiDisplayIdFront));
    gfx::label_set_text(time, "25:00");
    gfx::obj_set_style_text_color(time, gfx::color_hex(0xFFFFFF));
    gfx::obj_align(time, gfx::Align::TopMid, 0, 2);
    gfx::Object* line = gfx::obj_create(root(gui, GuiLayerIdMain, GuiDisplayIdFront));
    gfx::obj_set_size(line, 40, 2);
    gfx::obj_set_style_bg_opa(line, gfx::kOpaCover);
    gfx::obj_set_style_bg_color(line, gfx::color_hex(0x16A34A));
    gfx::obj_align(line, gfx::Align::BottomLeft, 0, 0);

    gfx::Object* title = gfx::label_create(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
    gfx::label_set_text(title, "Focus");
    gfx::obj_align(title, gfx::Align::TopLeft, 4, 4);
    gfx::Object* bar = gfx::bar_create(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
    gfx::obj_set_size(bar, 120, 8);
    gfx::obj_set_style_bg_opa(bar, gfx::kOpaCover);
    gfx::obj_set_style_bg_color(bar, gfx::color_hex(0x444444));
    gfx::obj_set_style_bg_opa(bar, gfx::kOpaCover, gfx::kPartIndicator);
    gfx::obj_set_style_bg_color(bar, gfx::color_hex(0xFFFFFF), gfx::kPartIndicator);
    gfx::bar_set_value(bar, 60, false);
    gfx::obj_align(bar, gfx::Align::BottomLeft, 4, -6);
    gfx::Object* clock = gfx::label_create(root(gui, GuiLayerIdTop, GuiDisplayIdBack));
    gfx::label_set_text(clock, "9");
    gfx::obj_set_style_text_color(clock, gfx::color_hex(0xFFFFFF));  // the layer has no theme
    gfx::obj_align(clock, gfx::Align::TopRight, -2, 2);
    gui_unlock(gui);
}

std::vector<uint8_t> front_frame(Gui* gui) {
    gui_lock(gui);
    const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
    std::vector<uint8_t> copy(frame, frame + kFrontDisplayFrameBytes);
    gui_unlock(gui);
    return copy;
}

class GuiPanelsTest : public GuiFixture {
  protected:
    static void expect_golden(const std::string& name, unsigned w, unsigned h, bool rgb,
                              const uint8_t* pixels) {
        gfx_test::expect_golden_image(GUI_GOLDEN_DIR, name, w, h, rgb,
                                      std::vector<uint8_t>(pixels, pixels + w * h * (rgb ? 3 : 1)));
    }
};

TEST_F(GuiPanelsTest, ASceneOnBothDisplaysLooksAsItsGoldenImages) {
    run_gui([](const Context& c) {
        // Daylight: both panels at full brightness.
        const LightSensorEvent daylight{LightSensorEventTypeLightLevelChanged, 10};
        tamo_pubsub_publish(c.light, &daylight);
        build_scene(c.gui);
        settle();
        expect_golden("scene_front_panel", panels::kFrontWidth, panels::kFrontHeight, true,
                      panels::front_image().rgb.data());
        expect_golden("scene_back_panel", panels::kBackWidth, panels::kBackHeight, false,
                      panels::back_image().gray.data());
    });
}

TEST_F(GuiPanelsTest, TheFrontImageFollowsTheLightLevelThroughTheGammaCurve) {
    run_gui([](const Context& c) {
        build_scene(c.gui);
        settle();
        const std::vector<uint8_t> frame = front_frame(c.gui);
        ASSERT_GT(std::count_if(frame.begin(), frame.end(), [](uint8_t v) { return v != 0; }), 0);
        struct Step {
            uint8_t level;
            uint8_t brightness;  // 25 + 75 * level^2 / 100
        };
        const Step steps[] = {{10, 100}, {5, 43}, {0, 25}, {7, 61}};
        for (const Step& step : steps) {
            const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, step.level};
            tamo_pubsub_publish(c.light, &event);
            settle();
            const panels::FrontImage want = paneltest::expected_image(frame, step.brightness);
            const panels::FrontImage got = panels::front_image();
            SCOPED_TRACE(testing::Message() << "light level " << int{step.level});
            EXPECT_EQ(got.rgb, want.rgb) << paneltest::first_difference(got, want);
        }
    });
}

}  // namespace
