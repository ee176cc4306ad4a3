/*
 * Builds the busy scene on two displays and keeps it moving. The constructor creates the objects,
 * computes every frame of the wave and mask animations into member vectors, copies the first frame
 * in, and starts a 16 ms timer. On each tick, play_frame advances frame_, copies the next frames
 * into the canvas buffers, invalidates the mirror, and updates the countdown and the bar. The
 * canvases and image descriptors point into the scene's own vectors and into the front display
 * buffer, so those vectors are sized once and never grow afterwards.
 */
#include "busy_scene.h"

#include <cstring>

#include "gfx/anim.h"
#include "gfx/bar.h"
#include "gfx/canvas.h"
#include "gfx/draw.h"
#include "gfx/font.h"
#include "gfx/image.h"
#include "gfx/label.h"

namespace gfx_scenes {

using namespace gfx;

namespace {

// Every canvas and frame here is 72 x 16 RGB888, which is 3456 bytes.
constexpr Coord kFrontW = 72;
constexpr Coord kFrontH = 16;

Object* black_screen(Display* disp) {
    Object* scr = display_get_screen_active(disp);
    obj_set_style_bg_opa(scr, kOpaCover);
    obj_set_style_bg_color(scr, kColorBlack);
    obj_set_scrollbar_mode(scr, ScrollbarMode::Off);
    return scr;
}

// The buffer is zeroed, so the canvas starts black, and the canvas keeps a pointer into `buf`,
// which must therefore not be reallocated later.
Object* full_canvas(Object* parent, std::vector<uint8_t>& buf) {
    buf.assign(canvas_buffer_size(ColorFormat::RGB888, kFrontW, kFrontH), 0);
    Object* canvas = canvas_create(parent);
    canvas_set_buffer(canvas, buf.data(), kFrontW, kFrontH, ColorFormat::RGB888);
    return canvas;
}

// The picture of the scene before: a gradient card with the time, drawn through a canvas layer.
void draw_previous_picture(Object* canvas) {
    // The drawing goes into the layer and lands in the canvas buffer only at canvas_finish_layer.
    DrawTarget layer = canvas_init_layer(canvas);
    RectDsc card;
    card.bg_opa = kOpaCover;
    card.bg_color = color_hex(0x401010);
    card.bg_grad_color = color_hex(0x102040);
    card.bg_grad_dir = GradDir::Horizontal;
    card.radius = 3;
    draw_rect(layer, card, Area{0, 0, kFrontW - 1, kFrontH - 1});
    TextDsc text;
    text.font = &font_ark_numerals_regular_10;
    text.color = kColorWhite;
    draw_text(layer, text, Area{20, 4, kFrontW - 1, kFrontH - 1}, "24:59");
    canvas_finish_layer(canvas);
}

// Animation exec callback: casts the animated var back to an Object and sets its opacity, with v
// narrowed to Opa.
void set_opa(void* obj, int32_t v) {
    obj_set_style_opa(static_cast<Object*>(obj), static_cast<Opa>(v));
}

// Returns the Anim unstarted, so callers can add playback and repeat before anim_start.
Anim opa_anim(Object* obj, int32_t from, int32_t to, uint32_t duration, uint32_t delay) {
    Anim a;
    anim_init(a);
    a.var = obj;
    a.exec_cb = set_opa;
    a.start_value = from;
    a.end_value = to;
    a.duration = duration;
    a.delay = delay;
    a.path.type = AnimPathType::EaseInOut;
    return a;
}

}  // namespace

BusyScene::BusyScene(Display* front, Display* back) {
    Object* scr = black_screen(front);
    // The snapshot of the previous picture, under the full-screen animation added onto it.
    Object* snapshot = full_canvas(scr, snapshot_);
    draw_previous_picture(snapshot);
    wave_canvas_ = full_canvas(scr, wave_);
    // Additive blending adds the wave pixels onto the snapshot, so black wave pixels leave it
    // unchanged.
    obj_set_style_blend_mode(wave_canvas_, BlendMode::Additive);

    // The growing bar along the bottom row.
    bar_ = bar_create(scr);
    // The bar sits on row 15, the last of 16, and is 70 wide, leaving one pixel on each side.
    obj_set_pos(bar_, 1, 15);
    obj_set_size(bar_, 70, 1);
    obj_set_style_bg_opa(bar_, kOpaCover);
    obj_set_style_bg_color(bar_, color_hex(0x333333));
    obj_set_style_bg_opa(bar_, kOpaCover, kPartIndicator);
    obj_set_style_bg_color(bar_, color_hex(0x104224), kPartIndicator);
    obj_set_style_bg_grad_color(bar_, color_hex(0x16A34A), kPartIndicator);
    obj_set_style_bg_grad_dir(bar_, GradDir::Horizontal, kPartIndicator);
    // The duration must be set before bar_set_value(..., true) so the growth to 100 takes 1000.
    obj_set_style_anim_duration(bar_, 1000);
    bar_set_value(bar_, 100, true);

    // The pause overlay: its snapshot, the icon and caption row, and the additive mask, fading
    // as one picture.
    overlay_ = obj_create(scr);
    obj_set_size(overlay_, pct(100), pct(100));
    obj_set_scrollbar_mode(overlay_, ScrollbarMode::Off);
    Object* overlay_snapshot = full_canvas(overlay_, overlay_snapshot_);
    // This copy relies on both buffers coming from the same canvas_buffer_size call and so having
    // the same length.
    std::memcpy(overlay_snapshot_.data(), snapshot_.data(), snapshot_.size());
    // The dim effect of the snapshot.
    for (uint8_t& v : overlay_snapshot_)
        v = static_cast<uint8_t>(v * 95 / 255);
    // The buffer was changed directly, so the canvas is invalidated to redraw it.
    obj_invalidate(overlay_snapshot);
    Object* row = obj_create(overlay_);
    obj_set_size(row, kSizeContent, kSizeContent);
    obj_align(row, Align::Center, 0, -1);
    obj_set_flex_flow(row, FlexFlow::Row);
    obj_set_flex_align(row, FlexAlign::Start, FlexAlign::Center, FlexAlign::Center);
    obj_set_style_pad_column(row, 4);
    // A 5 x 5 icon of white pixels: only columns 1 and 3 (i % 5) get 255 in the fourth byte, the
    // rest 0, giving two vertical bars.
    for (int i = 0; i < 25; ++i) {
        const bool bar_pixel = i % 5 == 1 || i % 5 == 3;
        icon_pixels_.insert(icon_pixels_.end(),
                            {255, 255, 255, static_cast<uint8_t>(bar_pixel ? 255 : 0)});
    }
    // The stride is 20, which is 5 pixels of 4 bytes, and the data size is 100 bytes.
    icon_ = ImageDsc{{ColorFormat::ARGB8888, 0, 5, 5, 20},
                     icon_pixels_.data(),
                     static_cast<uint32_t>(icon_pixels_.size())};
    Object* icon = image_create(row);
    image_set_src(icon, &icon_);
    Object* caption = label_create(row);
    obj_set_style_text_font(caption, &font_tiny5_8);
    obj_set_style_text_color(caption, kColorWhite);
    label_set_text(caption, "PAUSED");
    // The mask is created last in the overlay, so it is drawn above the row.
    overlay_mask_canvas_ = full_canvas(overlay_, overlay_mask_);
    obj_set_style_blend_mode(overlay_mask_canvas_, BlendMode::Additive);
    // The icon blinks; the whole overlay fades out.
    Anim blink = opa_anim(icon, 255, 0, 333, 100);
    blink.playback_duration = 333;
    blink.repeat_count = kAnimRepeatInfinite;
    anim_start(blink);
    Anim fade = opa_anim(overlay_, 255, 0, 600, 100);
    fade.playback_duration = 600;
    fade.repeat_count = kAnimRepeatInfinite;
    anim_start(fade);

    // Back: the timer card with the mirrored front picture.
    Object* bscr = black_screen(back);
    Object* card = obj_create(bscr);
    // The card is 152 x 76, centred on the 160 x 80 back screen.
    obj_set_size(card, 152, 76);
    obj_center(card);
    obj_set_style_bg_opa(card, kOpaCover);
    obj_set_style_bg_color(card, kColorWhite);
    obj_set_style_radius(card, 4);
    obj_set_style_pad_all(card, 4);
    obj_set_scrollbar_mode(card, ScrollbarMode::Off);
    obj_set_flex_flow(card, FlexFlow::Column);
    obj_set_flex_align(card, FlexAlign::Start, FlexAlign::Center, FlexAlign::Center);
    obj_set_style_pad_row(card, 3);
    Object* mirror_box = obj_create(card);
    obj_set_style_radius(mirror_box, 6);
    obj_set_style_clip_corner(mirror_box, true);
    obj_set_style_bg_opa(mirror_box, kOpaCover);
    obj_set_style_bg_color(mirror_box, kColorBlack);
    obj_set_style_pad_hor(mirror_box, 1);
    obj_set_style_pad_ver(mirror_box, 2);
    obj_set_scrollbar_mode(mirror_box, ScrollbarMode::Off);
    // The mirror reads the front display's buffer directly, with a stride of 216 (72 x 3), so it
    // only shows new content when invalidated, which play_frame does every frame.
    mirror_ = ImageDsc{{ColorFormat::RGB888, 0, kFrontW, kFrontH, kFrontW * 3},
                       display_get_buffer(front),
                       static_cast<uint32_t>(kFrontW * kFrontH * 3)};
    mirror_image_ = image_create(mirror_box);
    image_set_src(mirror_image_, &mirror_);
    // 144 x 32 is the 72 x 16 picture at scale 512 horizontally.
    obj_set_size(mirror_image_, 144, 32);
    image_set_inner_align(mirror_image_, ImageAlign::TopLeft);
    image_set_scale_x(mirror_image_, 512);
    image_set_scale_y(mirror_image_, 513);
    time_label_ = label_create(card);
    obj_set_style_text_font(time_label_, &font_ark_regular_20);
    obj_set_style_text_color(time_label_, kColorBlack);
    label_set_text(time_label_, "24:59");
    Object* progress = bar_create(card);
    obj_set_size(progress, 120, 6);
    obj_set_style_radius(progress, 3);
    obj_set_style_bg_opa(progress, 51);
    obj_set_style_bg_color(progress, kColorBlack);
    obj_set_style_radius(progress, 3, kPartIndicator);
    obj_set_style_bg_opa(progress, kOpaCover, kPartIndicator);
    obj_set_style_bg_color(progress, kColorBlack, kPartIndicator);
    bar_set_value(progress, 40, false);

    // The frames must exist before draw_mask_frames copies from them, and the timer is created
    // last so play_frame never runs on a half-built scene.
    make_animations();
    draw_mask_frames();
    player_ = timer_create(play_frame, 16, this);
}

BusyScene::~BusyScene() {
    // Deleting the timer stops play_frame from being called with this scene's pointer.
    timer_delete(player_);
}

// The frames of the two animations, made once: a diagonal wave (32 frames) and a moving band
// (36 frames), as the animation files would hold them.
void BusyScene::make_animations() {
    constexpr size_t kFrameBytes = kFrontW * kFrontH * 3;
    wave_frames_.resize(kWaveFrames * kFrameBytes);
    mask_frames_.resize(kMaskFrames * kFrameBytes);
    for (uint32_t f = 0; f < kWaveFrames; ++f) {
        for (Coord y = 0; y < kFrontH; ++y) {
            for (Coord x = 0; x < kFrontW; ++x) {
                uint8_t* wave = wave_frames_.data() + f * kFrameBytes + (y * kFrontW + x) * 3;
                // Diagonal distance shifted 3 per frame; the +96 keeps it non-negative (lowest x +
                // y - 3f is -93). At f = 0, pixel (0,0) gives d = 0 and v = 192, while d = 15
                // gives 12. After 32 frames the shift reaches 96 and the wave loops.
                const int d = (x + y - static_cast<int>(f * 3) + 96) % 96;
                const uint8_t v = static_cast<uint8_t>(d < 16 ? (16 - d) * 12 : 0);
                wave[0] = v;
                wave[1] = static_cast<uint8_t>(v / 2);
                wave[2] = static_cast<uint8_t>(v / 4);
            }
        }
    }
    for (uint32_t f = 0; f < kMaskFrames; ++f) {
        for (Coord y = 0; y < kFrontH; ++y) {
            for (Coord x = 0; x < kFrontW; ++x) {
                uint8_t* mask = mask_frames_.data() + f * kFrameBytes + (y * kFrontW + x) * 3;
                // An 8-pixel band of grey 80 that moves 2 pixels per frame; 36 frames give 72
                // pixels, one full loop. The +72 covers 2f up to 70.
                const int band = (x - static_cast<int>(f * 2) + 72) % 72;
                mask[0] = mask[1] = mask[2] = static_cast<uint8_t>(band < 8 ? 80 : 0);
            }
        }
    }
}

// The two animation players: each frame streams the next picture into its canvas.
void BusyScene::draw_mask_frames() {
    const size_t bytes = wave_.size();
    // Frame indices wrap modulo each count, so the wave repeats every 32 frames and the mask every
    // 36. Both copies use the wave buffer's size.
    std::memcpy(wave_.data(), wave_frames_.data() + (frame_ % kWaveFrames) * bytes, bytes);
    std::memcpy(overlay_mask_.data(), mask_frames_.data() + (frame_ % kMaskFrames) * bytes, bytes);
    obj_invalidate(wave_canvas_);
    obj_invalidate(overlay_mask_canvas_);
}

void BusyScene::play_frame(Timer* timer) {
    // The user data is the `this` given to timer_create.
    auto* scene = static_cast<BusyScene*>(timer_get_user_data(timer));
    ++scene->frame_;
    scene->draw_mask_frames();
    // The mirror shows the front buffer; the countdown ticks every 60 frames.
    obj_invalidate(scene->mirror_image_);
    if (scene->frame_ % 60 == 0) {
        // left = 1499 - frame_/60, so frame 60 gives 1498, shown as "24:58".
        const uint32_t left = 24 * 60 + 59 - scene->frame_ / 60;
        label_set_text_fmt(scene->time_label_, "%02u:%02u", static_cast<unsigned>(left / 60),
                           static_cast<unsigned>(left % 60));
    }
    // Every 64 frames (1024 of timer time), the bar jumps to 0 without animation and grows to 100
    // again over its 1000 animation.
    if (scene->frame_ % 64 == 0) {
        bar_set_value(scene->bar_, 0, false);
        bar_set_value(scene->bar_, 100, true);
    }
}

}  // namespace gfx_scenes
