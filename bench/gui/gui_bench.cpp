// The GUI service with both display services on their board models, as at boot:
// - SimulatedSecond: host wall time to simulate one second of the device (virtual time) with the
//   GUI idle (mode 0) or with a full-screen change every 16 ms frame on both displays (mode 1).
//   Below one second means tuvobox-sim keeps up with the real clock.
// - RealClockSecond: the same seconds under the real clock, as tuvobox-sim runs them; the CPU
//   column is the host processor time (all threads) one second costs.
// - TypicalFrame: one refresh of a typical screen (the running timer: the time and a bar on
//   both displays change every frame). callgrind.sh counts the instructions of the GUI tick
//   (rendering and the hand-over to both display services) and of the change, per frame.
// - VarItemListFrame: a settings list on the back display whose edited spin box takes a key
//   every frame. AnimImageFrame: a 72 x 16 animation playing on the front display, one of its
//   frames per iteration. callgrind.sh counts them as TypicalFrame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "boot/tamo_boot.h"
#include "gfx/bar.h"
#include "gfx/core.h"
#include "gfx/label.h"
#include "gui/gui.h"
#include "gui_rig.h"
#include "host_board.h"
#include "light_sensor/light_sensor.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"
#include "view_modules/anim_file.h"
#include "view_modules/anim_image.h"
#include "view_modules/var_item_list.h"
#include "view_modules/widget_class.h"

namespace {

constexpr uint32_t kFrameMs = 16;

// Boots storage, power, both displays and the GUI in a fresh state folder and runs `body` with
// the GUI; the library and the records are left clean for the next run.
template <class Body>
void run_gui(Body body, SimClock clock = SimClockVirtual) {
    char pattern[] = "/tmp/gui_bench_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    hostboard::set_state_dir(folder);
    guirig::reset_board();
    sim::run_booted(
        [&] {
            const CorvanInternalApplication storage{storage_srv, "StorageSrv", "storage", 8192, 0};
            corvan_start_services(&storage, 1);
            guirig::run([&](const guirig::Context& rig) {
                // Daylight: both panels fully lit, the costliest light level for the panel models.
                const LightSensorEvent daylight{LightSensorEventTypeLightLevelChanged, 10};
                tamo_pubsub_publish(rig.light, &daylight);
                tamo_delay_ms(100);
                body(rig.gui);
            });
            while (!tamo_record_destroy(RECORD_STORAGE))
                tamo_record_close(RECORD_STORAGE);
            return 0;
        },
        clock);
    hostboard::set_state_dir("");
    std::filesystem::remove_all(folder);
}

gfx::Object* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return widget_get_obj(gui_layer_get_root_widget(gui_get_layer(gui, layer), display));
}

// A full-screen object on each display whose colour changes every frame.
struct FullScreenChanger {
    Gui* gui;
    gfx::Object* panels[GuiDisplayIdMax];
    volatile bool stop;
    uint32_t frame;
};

int32_t change_every_frame(void* context) {
    auto* changer = static_cast<FullScreenChanger*>(context);
    while (!changer->stop) {
        gui_lock(changer->gui);
        ++changer->frame;
        for (gfx::Object* panel : changer->panels) {
            gfx::obj_set_style_bg_color(panel,
                                        gfx::color_hex(changer->frame * 0x050301 & 0xFFFFFF));
        }
        gui_unlock(changer->gui);
        tamo_delay_ms(kFrameMs);
    }
    return 0;
}

// Seconds of the device with the GUI idle or changing the whole of both screens every frame.
void run_seconds(benchmark::State& state, SimClock clock) {
    const bool changing = state.range(0) != 0;
    run_gui(
        [&](Gui* gui) {
            FullScreenChanger changer{gui, {}, false, 0};
            TamoThread* thread = nullptr;
            if (changing) {
                gui_lock(gui);
                for (uint8_t display = GuiDisplayIdFront; display < GuiDisplayIdMax; ++display) {
                    gfx::Object* panel = gfx::obj_create(
                        root(gui, GuiLayerIdTop, static_cast<GuiDisplayId>(display)));
                    gfx::obj_set_size(panel, gfx::pct(100), gfx::pct(100));
                    gfx::obj_set_style_bg_opa(panel, gfx::kOpaCover);
                    changer.panels[display] = panel;
                }
                gui_unlock(gui);
                thread = tamo_thread_alloc_ex("Changer", 4096, change_every_frame, &changer);
                tamo_thread_start(thread);
            }
            for (auto _ : state) {
                tamo_delay_ms(1000);
            }
            if (thread) {
                changer.stop = true;
                tamo_thread_join(thread);
                tamo_thread_free(thread);
            }
        },
        clock);
}

void BM_SimulatedSecond(benchmark::State& state) {
    run_seconds(state, SimClockVirtual);
}

// Under the real clock a second takes a second; the figure is the host processor time it costs.
void BM_RealClockSecond(benchmark::State& state) {
    run_seconds(state, SimClockReal);
}
BENCHMARK(BM_RealClockSecond)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("full_change")
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SimulatedSecond)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("full_change")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct TypicalScreen {
    gfx::Object* front_time;
    gfx::Object* front_bar;
    gfx::Object* back_time;
    gfx::Object* back_bar;
};

TypicalScreen build_typical_screen(Gui* gui) {
    gui_lock(gui);
    TypicalScreen screen{};
    screen.front_time = gfx::label_create(root(gui, GuiLayerIdMain, GuiDisplayIdFront));
    gfx::obj_set_style_text_color(screen.front_time, gfx::color_hex(0xFFFFFF));
    gfx::obj_align(screen.front_time, gfx::Align::TopMid, 0, 2);
    screen.front_bar = gfx::bar_create(root(gui, GuiLayerIdMain, GuiDisplayIdFront));
    gfx::obj_set_size(screen.front_bar, 70, 1);
    gfx::obj_set_style_bg_opa(screen.front_bar, gfx::kOpaCover, gfx::kPartIndicator);
    gfx::obj_set_style_bg_color(screen.front_bar, gfx::color_hex(0x16A34A), gfx::kPartIndicator);
    gfx::obj_align(screen.front_bar, gfx::Align::BottomMid, 0, -1);

    gfx::Object* title = gfx::label_create(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
    gfx::label_set_text(title, "Focus 2 of 4");
    gfx::obj_align(title, gfx::Align::TopMid, 0, 6);
    screen.back_time = gfx::label_create(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
    gfx::obj_set_style_text_font(screen.back_time,
                                 gfx::display_get_theme(gfx::obj_get_display(title))->font_large);
    gfx::obj_align(screen.back_time, gfx::Align::Center, 0, 0);
    screen.back_bar = gfx::bar_create(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
    gfx::obj_set_size(screen.back_bar, 120, 6);
    gfx::obj_set_style_bg_opa(screen.back_bar, gfx::kOpaCover, gfx::kPartIndicator);
    gfx::obj_set_style_bg_color(screen.back_bar, gfx::color_hex(0xFFFFFF), gfx::kPartIndicator);
    gfx::obj_align(screen.back_bar, gfx::Align::BottomMid, 0, -8);
    gui_unlock(gui);
    return screen;
}

// What the running timer changes in one frame; callgrind counts it with the GUI tick.
__attribute__((noinline)) void frame_typical(Gui* gui, const TypicalScreen& screen,
                                             uint32_t frame) {
    char text[8];
    const uint32_t left = 25 * 60 - frame % (25 * 60);
    std::snprintf(text, sizeof(text), "%02u:%02u", static_cast<unsigned>(left / 60),
                  static_cast<unsigned>(left % 60));
    gui_lock(gui);
    gfx::label_set_text(screen.front_time, text);
    gfx::label_set_text(screen.back_time, text);
    gfx::bar_set_value(screen.front_bar, static_cast<int32_t>(frame % 100), false);
    gfx::bar_set_value(screen.back_bar, static_cast<int32_t>(frame % 100), false);
    gui_unlock(gui);
}

void BM_TypicalFrame(benchmark::State& state) {
    run_gui([&](Gui* gui) {
        const TypicalScreen screen = build_typical_screen(gui);
        uint32_t frame = 0;
        for (auto _ : state) {
            frame_typical(gui, screen, ++frame);
            tamo_delay_ms(kFrameMs);
        }
    });
}
BENCHMARK(BM_TypicalFrame)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a person editing a setting changes in one frame: one key to the edited spin box.
__attribute__((noinline)) void frame_var_item_list(Gui* gui, Widget* list, uint32_t frame) {
    const InputEvent event{frame % 2 ? InputKeyUp : InputKeyDown, InputTypeShort, 0, 0};
    gui_lock(gui);
    widget_input(list, &event);
    gui_unlock(gui);
}

void BM_VarItemListFrame(benchmark::State& state) {
    run_gui([&](Gui* gui) {
        gui_lock(gui);
        VarItemList* list = var_item_list_alloc(
            gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
        const char* const modes[] = {"Slow", "Fast"};
        var_item_list_add_spinbox(list, "Count", "x", 0, 99, 1, nullptr, nullptr);
        var_item_list_add_timebox(list, "Work", 5, 90, 5, nullptr, nullptr);
        var_item_list_add_selector(list, "Mode", nullptr, modes, 2, nullptr, nullptr);
        var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        var_item_list_add_switch(list, "Lights", nullptr, nullptr);
        Widget* base = var_item_list_get_base(list);
        const InputEvent edit{InputKeyOk, InputTypeShort, 0, 0};
        widget_input(base, &edit);
        gui_unlock(gui);
        tamo_delay_ms(100);
        uint32_t frame = 0;
        for (auto _ : state) {
            frame_var_item_list(gui, base, ++frame);
            tamo_delay_ms(kFrameMs);
        }
        gui_lock(gui);
        var_item_list_free(list);
        gui_unlock(gui);
    });
}
BENCHMARK(BM_VarItemListFrame)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr uint32_t kAnimFps = 50;  // one animation frame per 20 ms iteration

// A 72 x 16 colour animation of 10 frames, each a different solid pattern.
void write_animation(const char* path) {
    const AnimFileHeader header{kAnimFileMagic, kAnimFileVersion, kAnimFps, 3, 72, 16, 10};
    std::string bytes(kAnimFileHeaderSize, '\0');
    anim_file_write_header(header, reinterpret_cast<uint8_t*>(bytes.data()));
    for (uint32_t frame = 0; frame < header.frame_count; ++frame) {
        for (uint32_t i = 0; i < header.width * header.height * 3; ++i)
            bytes.push_back(static_cast<char>((i + frame * 37) & 0xFF));
    }
    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    const bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                    storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
    storage_file_free(file);
    tamo_record_close(RECORD_STORAGE);
    tamo_check(ok);
}

// Marks one animation frame for callgrind.sh (its calls are the frames); the player's timer and
// the rendering run in the GUI tick.
__attribute__((noinline)) uint32_t frame_anim_image(Gui* gui, AnimImage* image) {
    gui_lock(gui);
    const uint32_t index = anim_image_get_current_idx(image);
    gui_unlock(gui);
    return index;
}

void BM_AnimImageFrame(benchmark::State& state) {
    run_gui([&](Gui* gui) {
        write_animation("/ext/bench.anim");
        gui_lock(gui);
        AnimImage* image = anim_image_alloc(
            gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
        widget_set_size(anim_image_get_base(image), 72, 16);
        tamo_check(anim_image_set_source(image, "/ext/bench.anim"));
        anim_image_set_loop(image, true);
        anim_image_start(image);
        gui_unlock(gui);
        for (auto _ : state) {
            benchmark::DoNotOptimize(frame_anim_image(gui, image));
            tamo_delay_ms(1000 / kAnimFps);
        }
        gui_lock(gui);
        tamo_check(anim_image_is_playing(image));
        anim_image_free(image);
        gui_unlock(gui);
    });
}
BENCHMARK(BM_AnimImageFrame)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
