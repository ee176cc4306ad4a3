// The busiest moment of the focus timer's screens, built once for the benchmark and for the
// tests that check it frame by frame: on the front display (72 x 16, RGB888) a snapshot of the
// previous picture under a full-screen animation frame blended additively, a growing bar, a
// blinking label and a fading pause overlay (its own snapshot, a row with an icon and a caption,
// and an additive mask); on the back display (160 x 80, L8) the timer card with its texts, a
// progress bar and the front picture mirrored at twice its size in a rounded, clipping box.
//
// Everything moves with library animations and one frame-player timer (period 16 ms, as the
// animation players run), so advancing the library tick and running timer_handler() plays it.
// It keeps moving: the overlay fades out and back in, and the bar grows again every 64 frames.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/display.h"
#include "gfx/image_dsc.h"
#include "gfx/object.h"
#include "gfx/timer.h"

namespace gfx_scenes {

class BusyScene {
  public:
    // Builds the scene on the active screens of both displays and starts its animations.
    // front must be 72 x 16 RGB888 and back 160 x 80 L8, both with buffers.
    BusyScene(gfx::Display* front, gfx::Display* back);
    ~BusyScene();
    BusyScene(const BusyScene&) = delete;
    BusyScene& operator=(const BusyScene&) = delete;

    // Frames the player has shown so far.
    uint32_t frames() const { return frame_; }
    gfx::Object* overlay() const { return overlay_; }

  private:
    static constexpr uint32_t kWaveFrames = 32;
    static constexpr uint32_t kMaskFrames = 36;

    static void play_frame(gfx::Timer* timer);
    void make_animations();
    void draw_mask_frames();

    uint32_t frame_ = 0;
    std::vector<uint8_t> snapshot_;
    std::vector<uint8_t> wave_;
    std::vector<uint8_t> overlay_snapshot_;
    std::vector<uint8_t> overlay_mask_;
    std::vector<uint8_t> wave_frames_;
    std::vector<uint8_t> mask_frames_;
    std::vector<uint8_t> icon_pixels_;
    gfx::ImageDsc icon_;
    gfx::ImageDsc mirror_;
    gfx::Object* wave_canvas_ = nullptr;
    gfx::Object* overlay_ = nullptr;
    gfx::Object* overlay_mask_canvas_ = nullptr;
    gfx::Object* mirror_image_ = nullptr;
    gfx::Object* bar_ = nullptr;
    gfx::Object* time_label_ = nullptr;
    gfx::Timer* player_ = nullptr;
};

}  // namespace gfx_scenes
