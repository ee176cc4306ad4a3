// The GUI service's layers and input routing, fed through "input_events" as the input service
// feeds it: which handlers an event reaches, in which order, and what a render in progress does
// to keys that arrive meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/display.h"
#include "gui_fixture.h"
#include "view_modules/widget_class.h"

namespace {

std::vector<std::string> calls;

// A layer callback that records its name and consumes one key.
struct Recorder {
    const char* name;
    InputKey consumes;
};

bool record_callback(const InputEvent* event, void* context) {
    const auto* recorder = static_cast<const Recorder*>(context);
    calls.emplace_back(recorder->name);
    return event->key == recorder->consumes;
}

// The same behaviour under another function, so that two can share a layer.
bool record_callback_2(const InputEvent* event, void* context) {
    return record_callback(event, context);
}

// Widgets record their name (kept in the user data) and consume Ok.
bool widget_consumes_ok(Widget* widget, const InputEvent* event) {
    calls.emplace_back(static_cast<const char*>(gfx::obj_get_user_data(widget_get_obj(widget))));
    return event->key == InputKeyOk;
}

bool widget_consumes_nothing(Widget* widget, const InputEvent* event) {
    widget_consumes_ok(widget, event);
    return false;
}

Widget* recording_widget(Widget* parent, const char* name, WidgetInputFeedCallback callback) {
    Widget* widget = widget_alloc(parent);
    gfx::obj_set_user_data(widget_get_obj(widget), const_cast<char*>(name));
    widget_set_input_feed_callback(widget, callback);
    return widget;
}

class GuiTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        calls.clear();
    }

    // The handlers each event reached.
    static std::vector<std::string> route(TamoPubSub* input, InputKey key,
                                          InputType type = InputTypeShort) {
        calls.clear();
        publish_key(input, key, type);
        tamo_delay_ms(1);
        return calls;
    }
};

using Calls = std::vector<std::string>;

TEST_F(GuiTest, EventsGoFromTheTopLayerDownUntilOneConsumesThem) {
    run_gui([](const Context& c) {
        static const Recorder system{"system", InputKeyStart};
        static const Recorder main_old{"main-old", InputKeyMAX};
        static const Recorder main_new{"main-new", InputKeyRight};
        static const Recorder bottom{"bottom", InputKeyMAX};
        gui_lock(c.gui);
        GuiLayer* main = gui_get_layer(c.gui, GuiLayerIdMain);
        // The Top layer has no handler at all: events pass it.
        gui_layer_add_input_callback(gui_get_layer(c.gui, GuiLayerIdSystem), record_callback,
                                     const_cast<Recorder*>(&system));
        gui_layer_add_input_callback(main, record_callback, const_cast<Recorder*>(&main_old));
        gui_layer_add_input_callback(main, record_callback_2, const_cast<Recorder*>(&main_new));
        gui_layer_add_input_callback(gui_get_layer(c.gui, GuiLayerIdBottom), record_callback,
                                     const_cast<Recorder*>(&bottom));
        Widget* front_widget = recording_widget(gui_layer_get_root_widget(main, GuiDisplayIdFront),
                                                "front-widget", widget_consumes_ok);
        recording_widget(gui_layer_get_root_widget(main, GuiDisplayIdBack), "back-widget",
                         widget_consumes_nothing);
        // A plain library object under a root is no widget and takes no input.
        gfx::obj_create(widget_get_obj(gui_layer_get_root_widget(main, GuiDisplayIdFront)));
        gui_unlock(c.gui);

        // The System layer consumes Start: nothing below sees it.
        EXPECT_EQ(route(c.input, InputKeyStart), Calls{"system"});
        // A widget consumes Ok: the other widget still gets it, the layer's callbacks do not.
        EXPECT_EQ(route(c.input, InputKeyOk), (Calls{"system", "front-widget", "back-widget"}));
        // Callbacks run newest first, all of them, even after the first consumed the event.
        EXPECT_EQ(route(c.input, InputKeyRight),
                  (Calls{"system", "front-widget", "back-widget", "main-new", "main-old"}));
        // Nobody consumes Left: it reaches the bottom.
        EXPECT_EQ(route(c.input, InputKeyLeft), (Calls{"system", "front-widget", "back-widget",
                                                       "main-new", "main-old", "bottom"}));

        // Removing a callback that is not registered does nothing; a removed one is not called,
        // a hidden widget takes nothing.
        gui_lock(c.gui);
        gui_layer_remove_input_callback(gui_get_layer(c.gui, GuiLayerIdTop), record_callback);
        gui_layer_remove_input_callback(main, record_callback_2);
        widget_set_visible(front_widget, false);
        gui_unlock(c.gui);
        EXPECT_EQ(route(c.input, InputKeyOk),
                  (Calls{"system", "back-widget", "main-old", "bottom"}));
    });
}

// Removes itself and every other callback of its layer (the context) when called.
bool remove_all(const InputEvent*, void* context) {
    auto* layer = static_cast<GuiLayer*>(context);
    calls.emplace_back("remover");
    gui_layer_remove_input_callback(layer, remove_all);
    gui_layer_remove_input_callback(layer, record_callback);
    return false;
}

TEST_F(GuiTest, ACallbackMayRemoveCallbacksOfItsLayerWhileItRuns) {
    run_gui([](const Context& c) {
        static const Recorder older{"older", InputKeyMAX};
        GuiLayer* main = gui_get_layer(c.gui, GuiLayerIdMain);
        gui_lock(c.gui);
        gui_layer_add_input_callback(main, record_callback, const_cast<Recorder*>(&older));
        gui_layer_add_input_callback(main, remove_all, main);
        gui_unlock(c.gui);
        EXPECT_EQ(route(c.input, InputKeyOk), Calls{"remover"});
        EXPECT_EQ(route(c.input, InputKeyOk), Calls{});
    });
}

TEST_F(GuiTest, LayerRootsSpanTheirDisplayExceptTheStatusBarColumns) {
    run_gui([](const Context& c) {
        struct Case {
            GuiLayerId layer;
            GuiDisplayId display;
            gfx::Coord width, height;
        };
        const Case cases[] = {
            {GuiLayerIdSystem, GuiDisplayIdFront, 72, 16},
            {GuiLayerIdMain, GuiDisplayIdFront, 72, 16},
            {GuiLayerIdSystem, GuiDisplayIdBack, 160, 80},
            {GuiLayerIdTop, GuiDisplayIdBack, 160, 80},
            {GuiLayerIdMain, GuiDisplayIdBack, 148, 80},
            {GuiLayerIdBottom, GuiDisplayIdBack, 160, 80},
        };
        gui_lock(c.gui);
        for (const Case& k : cases) {
            gfx::Object* root =
                widget_get_obj(gui_layer_get_root_widget(gui_get_layer(c.gui, k.layer), k.display));
            gfx::obj_update_layout(root);
            const gfx::Area area = gfx::obj_get_coords(root);
            SCOPED_TRACE(testing::Message()
                         << "layer " << int{k.layer} << " display " << int{k.display});
            EXPECT_EQ(area.x1, 0);
            EXPECT_EQ(area.y1, 0);
            EXPECT_EQ(gfx::obj_get_width(root), k.width);
            EXPECT_EQ(gfx::obj_get_height(root), k.height);
            EXPECT_FALSE(gfx::obj_has_flag(root, gfx::kObjFlagScrollable));
        }
        gui_unlock(c.gui);
    });
}

// An object that draws slowly: the render holds the GUI lock for 30 ms.
bool in_render = false;
void slow_draw(const gfx::ObjectClass* cls, gfx::Event& e) {
    gfx::obj_event_base(cls, e);
    if (e.code != gfx::EventCode::DrawMain) return;
    in_render = true;
    tamo_delay_ms(30);
    in_render = false;
}
const gfx::ObjectClass kSlowClass{.name = "test-slow",
                                  .base = &gfx::obj_class,
                                  .create_instance = gfx::instance_factory<gfx::Object>,
                                  .event = slow_draw};

std::vector<InputKey> keys_seen;
bool keys_seen_during_render = false;
bool record_key(const InputEvent* event, void*) {
    keys_seen.push_back(event->key);
    keys_seen_during_render |= in_render;
    return true;
}

TEST_F(GuiTest, KeysArrivingDuringARenderAreRoutedAfterItInTheirOrder) {
    run_gui([](const Context& c) {
        keys_seen.clear();
        gui_lock(c.gui);
        gfx::Object* slow = gfx::obj_class_create(
            kSlowClass, widget_get_obj(gui_layer_get_root_widget(
                            gui_get_layer(c.gui, GuiLayerIdMain), GuiDisplayIdBack)));
        gfx::obj_set_size(slow, 10, 10);
        gui_layer_add_input_callback(gui_get_layer(c.gui, GuiLayerIdMain), record_key, nullptr);
        gui_unlock(c.gui);
        while (!in_render)
            tamo_delay_ms(1);
        // More keys than the GUI's queue holds: the publisher waits for room, nothing is lost.
        std::vector<InputKey> sent;
        for (int i = 0; i < 20; ++i) {
            sent.push_back(static_cast<InputKey>(i % InputKeyOk));
            publish_key(c.input, sent.back(), InputTypeShort);
        }
        tamo_delay_ms(50);
        EXPECT_EQ(keys_seen, sent);
        EXPECT_FALSE(keys_seen_during_render);
    });
}

TEST_F(GuiTest, RegisteringACallbackTwiceOnALayerStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_gui([](const Context& c) {
                     GuiLayer* layer = gui_get_layer(c.gui, GuiLayerIdTop);
                     gui_lock(c.gui);
                     gui_layer_add_input_callback(layer, record_callback, nullptr);
                     gui_layer_add_input_callback(layer, record_callback, nullptr);
                 }),
                 "tamo_check failed");
}

}  // namespace
