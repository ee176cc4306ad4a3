// Full redraws of a front scene (timer text, progress bar, an image) and of a back scene (a menu
// of five items, a QR code placeholder); a typical partial refresh (the front timer text
// changes); and the busiest moment of the focus timer on both displays at once (busy_scene.h).
// One benchmark iteration per frame. Instruction counts per frame come from the callgrind run
// described in README.md (frame_front, frame_back, frame_typical and frame_busy are the functions
// it measures).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "busy_scene.h"

#include "gfx/core.h"
#include "gfx/display.h"
#include "gfx/font.h"
#include "gfx/image.h"
#include "gfx/image_dsc.h"
#include "gfx/label.h"
#include "gfx/object.h"
#include "gfx/timer.h"

namespace {

using namespace gfx;

uint32_t g_tick = 0;

struct Scenes {
    Display* front = nullptr;
    Display* back = nullptr;
    std::vector<uint8_t> front_buf;
    std::vector<uint8_t> back_buf;
    Object* timer = nullptr;
    Object* fill = nullptr;
    std::vector<uint8_t> icon_pixels;
    ImageDsc icon;
    std::vector<uint8_t> qr_pixels;
    ImageDsc qr;
    uint32_t seconds = 25 * 60;
};

void flush(Display* disp, const Area&, uint8_t*) {
    display_flush_ready(disp);
}

Object* screen_of(Display* disp) {
    Object* scr = display_get_screen_active(disp);
    obj_set_style_bg_color(scr, kColorBlack);
    obj_set_style_bg_opa(scr, kOpaCover);
    return scr;
}

void build_front(Scenes& s) {
    Object* scr = screen_of(s.front);
    Object* row = obj_create(scr);
    obj_set_size(row, pct(100), 14);
    obj_set_flex_flow(row, FlexFlow::Row);
    obj_set_flex_align(row, FlexAlign::Start, FlexAlign::Center, FlexAlign::Center);
    obj_set_style_pad_column(row, 2);
    Object* caption = label_create(row);
    obj_set_style_text_font(caption, &font_tiny_6);
    obj_set_style_text_color(caption, color_hex(0xFF2020));
    label_set_text(caption, "WORK");
    s.timer = label_create(row);
    obj_set_style_text_font(s.timer, &font_ark_numerals_regular_10);
    obj_set_style_text_color(s.timer, kColorWhite);
    obj_set_flex_grow(s.timer, 1);
    // A 16 x 14 icon with alpha.
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool ring = (x - 8) * (x - 8) + (y - 7) * (y - 7) < 40;
            s.icon_pixels.insert(s.icon_pixels.end(), {40, static_cast<uint8_t>(x * 16), 240,
                                                       static_cast<uint8_t>(ring ? 255 : 60)});
        }
    }
    s.icon = ImageDsc{{ColorFormat::ARGB8888, 0, 16, 14, 64},
                      s.icon_pixels.data(),
                      static_cast<uint32_t>(s.icon_pixels.size())};
    Object* icon = image_create(row);
    image_set_src(icon, &s.icon);
    // The progress bar along the bottom row.
    Object* bar = obj_create(scr);
    obj_set_pos(bar, 1, 15);
    obj_set_size(bar, 70, 1);
    obj_set_style_bg_opa(bar, kOpaCover);
    obj_set_style_bg_color(bar, color_hex(0x333333));
    s.fill = obj_create(bar);
    obj_set_size(s.fill, pct(40), pct(100));
    obj_set_style_bg_opa(s.fill, kOpaCover);
    obj_set_style_bg_color(s.fill, color_hex(0x104224));
    obj_set_style_bg_grad_color(s.fill, color_hex(0x16A34A));
    obj_set_style_bg_grad_dir(s.fill, GradDir::Horizontal);
}

void build_back(Scenes& s) {
    Object* scr = screen_of(s.back);
    Object* menu = obj_create(scr);
    obj_set_size(menu, 100, pct(100));
    obj_set_flex_flow(menu, FlexFlow::Column);
    obj_set_style_pad_left(menu, 2);
    obj_set_style_pad_top(menu, 2);
    obj_set_style_pad_row(menu, 2);
    const char* names[] = {"TIMER", "THEME", "SOUND", "BRIGHTNESS", "ABOUT"};
    for (int i = 0; i < 5; ++i) {
        Object* item = obj_create(menu);
        obj_set_size(item, pct(100), kSizeContent);
        obj_set_flex_flow(item, FlexFlow::Row);
        obj_set_flex_align(item, FlexAlign::Start, FlexAlign::Center, FlexAlign::Center);
        obj_set_style_pad_hor(item, 3);
        obj_set_style_pad_top(item, 2);
        obj_set_style_pad_bottom(item, 1);
        obj_set_style_pad_column(item, 6);
        obj_set_style_radius(item, 4);
        const bool focused = i == 2;
        obj_set_style_bg_opa(item, focused ? kOpaCover : kOpaTransparent);
        obj_set_style_bg_color(item, kColorWhite);
        Object* icon = obj_create(item);
        obj_set_size(icon, 10, 10);
        obj_set_style_border_width(icon, 1);
        obj_set_style_border_color(icon, color_hex(focused ? 0x000000 : 0xAAAAAA));
        Object* label = label_create(item);
        obj_set_style_text_font(label, &font_ark_regular_10);
        obj_set_style_text_color(label, focused ? kColorBlack : color_hex(0xAAAAAA));
        label_set_text(label, names[i]);
        obj_set_flex_grow(label, 1);
    }
    // QR code placeholder: a white card holding a 33 x 33 one-bit pattern.
    const uint32_t stride = 5;
    s.qr_pixels = {0, 0, 0, 255, 255, 255, 255, 255};
    for (uint32_t y = 0; y < 33; ++y) {
        for (uint32_t b = 0; b < stride; ++b) {
            s.qr_pixels.push_back(static_cast<uint8_t>((y * 37 + b * 101) * 2654435761u >> 24));
        }
    }
    s.qr = ImageDsc{{ColorFormat::I1, 0, 33, 33, stride},
                    s.qr_pixels.data(),
                    static_cast<uint32_t>(s.qr_pixels.size())};
    Object* card = obj_create(scr);
    obj_align(card, Align::RightMid, -4, 0);
    obj_set_style_pad_all(card, 4);
    obj_set_style_radius(card, 4);
    obj_set_style_bg_opa(card, kOpaCover);
    obj_set_style_bg_color(card, kColorWhite);
    Object* qr = image_create(card);
    image_set_src(qr, &s.qr);
}

void library() {
    static const bool ready = [] {
        Hooks hooks;
        hooks.tick_get = [] { return g_tick; };
        init(hooks);
        return true;
    }();
    (void)ready;
}

Display* make_display(Coord w, Coord h, ColorFormat cf, std::vector<uint8_t>& buf) {
    Display* disp = display_create(w, h);
    display_set_color_format(disp, cf);
    buf.assign(static_cast<size_t>(w * h) * (cf == ColorFormat::L8 ? 1 : 3), 0);
    display_set_buffer(disp, buf.data(), static_cast<uint32_t>(buf.size()));
    display_set_flush_cb(disp, flush);
    return disp;
}

Scenes& scenes() {
    static Scenes* s = [] {
        library();
        auto* sc = new Scenes();
        sc->front = make_display(72, 16, ColorFormat::RGB888, sc->front_buf);
        sc->back = make_display(160, 80, ColorFormat::L8, sc->back_buf);
        build_front(*sc);
        build_back(*sc);
        return sc;
    }();
    return *s;
}

// One frame of the front display: the timer text changes (new layout) and everything is drawn.
[[gnu::noinline]] void frame_front(Scenes& s) {
    --s.seconds;
    label_set_text_fmt(s.timer, "%02u:%02u", s.seconds / 60 % 60, s.seconds % 60);
    display_invalidate(s.front, nullptr);
    display_refresh_now(s.front);
}

// A typical refresh: the timer text changes and only its area is drawn again.
[[gnu::noinline]] void frame_typical(Scenes& s) {
    --s.seconds;
    label_set_text_fmt(s.timer, "%02u:%02u", s.seconds / 60 % 60, s.seconds % 60);
    display_refresh_now(s.front);
}

// One frame of the back display, drawn whole.
[[gnu::noinline]] void frame_back(Scenes& s) {
    display_invalidate(s.back, nullptr);
    display_refresh_now(s.back);
}

void BM_FrontFullRedraw(benchmark::State& state) {
    Scenes& s = scenes();
    for (auto _ : state) {
        frame_front(s);
        benchmark::DoNotOptimize(s.front_buf.data());
    }
}
BENCHMARK(BM_FrontFullRedraw);

void BM_BackFullRedraw(benchmark::State& state) {
    Scenes& s = scenes();
    for (auto _ : state) {
        frame_back(s);
        benchmark::DoNotOptimize(s.back_buf.data());
    }
}
BENCHMARK(BM_BackFullRedraw);

void BM_TypicalPartialRefresh(benchmark::State& state) {
    Scenes& s = scenes();
    display_refresh_now(s.front);
    for (auto _ : state) {
        frame_typical(s);
        benchmark::DoNotOptimize(s.front_buf.data());
    }
}
BENCHMARK(BM_TypicalPartialRefresh);

struct Busy {
    std::vector<uint8_t> front_buf;
    std::vector<uint8_t> back_buf;
    std::unique_ptr<gfx_scenes::BusyScene> scene;
};

Busy& busy() {
    static Busy* b = [] {
        library();
        auto* busy = new Busy();
        Display* front = make_display(72, 16, ColorFormat::RGB888, busy->front_buf);
        Display* back = make_display(160, 80, ColorFormat::L8, busy->back_buf);
        busy->scene = std::make_unique<gfx_scenes::BusyScene>(front, back);
        return busy;
    }();
    return *b;
}

// One refresh period of the busiest scene: 16 ms of virtual time, then the library's timer
// handler (animations, the frame players, and the refresh of both displays).
[[gnu::noinline]] void frame_busy(Busy&) {
    g_tick += kRefreshPeriodMs;
    timer_handler();
}

void BM_BusiestFrame(benchmark::State& state) {
    Busy& b = busy();
    for (auto _ : state) {
        frame_busy(b);
        benchmark::DoNotOptimize(b.front_buf.data());
    }
}
BENCHMARK(BM_BusiestFrame);

}  // namespace

BENCHMARK_MAIN();
