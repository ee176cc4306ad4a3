// The animation player: header checks, ranges and the frame step on the library timer.
#include "view_modules/anim_image.h"

#include <inttypes.h>

#include <string>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/image_dsc.h"
#include "gfx/timer.h"
#include "placeholder.h"
#include "storage/storage.h"
#include "tamo.h"
#include "view_modules/anim_file.h"
#include "view_modules/widget_class.h"

#define TAG "AnimImage"

// Per-widget player state. canvas_buf backs the canvas and holds exactly one frame, or the
// placeholder. file is allocated once and then opened and closed as playback starts and stops.
// current_idx is the next frame to read, not the frame on screen.
struct AnimImage : WidgetObject {
    Storage* storage = nullptr;
    gfx::Object* canvas = nullptr;
    gfx::Timer* timer = nullptr;
    std::vector<uint8_t> canvas_buf;
    std::string file_path;
    File* file = nullptr;
    AnimImageCompletedCallback completed_callback = nullptr;
    void* completed_callback_context = nullptr;
    // The frame before whose read frame_callback runs; each call's return value replaces it.
    uint32_t frame_callback_idx = 0;
    AnimImageFrameCallback frame_callback = nullptr;
    void* frame_callback_context = nullptr;
    uint32_t frame_rate = 0;
    uint32_t frame_count = 0;
    size_t frame_size = 0;
    uint32_t current_idx = 0;
    AnimImageRange current_range{};
    // Used only while has_waiting_range is set; it replaces current_range when the current range
    // passes its end.
    AnimImageRange waiting_range{};
    bool has_waiting_range = false;
    // Set only after a header has passed every check; the public calls that read frames do nothing
    // while it is false.
    bool is_loaded = false;
};

namespace {

void frame_step(AnimImage* image);

void timer_cb(gfx::Timer* timer) {
    // The timer was created with the image as its user data, so this cast recovers the widget.
    frame_step(static_cast<AnimImage*>(gfx::timer_get_user_data(timer)));
}

void anim_image_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* image = static_cast<AnimImage*>(obj);
    image->storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    image->file = storage_file_alloc(image->storage);
    image->canvas = gfx::canvas_create(obj);
    // The timer starts paused with period 0; set_source gives it the file's period, and only
    // apply_range or start resume it.
    image->timer = gfx::timer_create(timer_cb, 0, image);
    gfx::timer_pause(image->timer);
}

void anim_image_destructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* image = static_cast<AnimImage*>(obj);
    // Deleting the timer first keeps frame_step from running on this widget after its file handle
    // is freed.
    gfx::timer_delete(image->timer);
    storage_file_free(image->file);  // closes it if open
    // Balances the tamo_record_open in the constructor.
    tamo_record_close(RECORD_STORAGE);
}

const gfx::ObjectClass anim_image_class{
    .name = "widget-anim-image",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<AnimImage>,
    .constructor = anim_image_constructor,
    .destructor = anim_image_destructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

AnimImage* checked(AnimImage* image) {
    tamo_check(image);
    return image;
}

void close_file(AnimImage* image) {
    if (storage_file_is_open(image->file)) storage_file_close(image->file);
}

// Never waits for another handle of the path: the GUI thread would wait for itself when another
// animation plays the same file.
bool open_file(AnimImage* image) {
    // FSOM_OPEN_EXISTING makes a missing path fail instead of creating a file.
    if (storage_file_try_open(image->file, image->file_path.c_str(), FSAM_READ,
                              FSOM_OPEN_EXISTING)) {
        return true;
    }
    close_file(image);  // a failed open leaves the handle to be closed
    TAMO_LOG_E(TAG, "Failed to open file %s", image->file_path.c_str());
    return false;
}

// Opens a closed file again at the next frame to read.
bool reopen_at_current(AnimImage* image) {
    if (storage_file_is_open(image->file)) return true;
    if (!open_file(image)) return false;
    // The offset is computed in 64 bits from current_idx; e.g. frame 2 of 24576-byte frames starts
    // at 28 + 49152 = 49180.
    const uint64_t offset = kAnimFileHeaderSize + uint64_t{image->current_idx} * image->frame_size;
    if (!storage_file_seek(image->file, static_cast<uint32_t>(offset), true)) {
        TAMO_LOG_E(TAG, "Failed to seek file %s", image->file_path.c_str());
        close_file(image);
        return false;
    }
    return true;
}

// A read or seek error ends playback until the next start: retrying on every tick would only
// repeat the error.
void abort_playback(AnimImage* image) {
    close_file(image);
    gfx::timer_pause(image->timer);
}

void frame_step(AnimImage* image) {
    // A seek is needed only at the first frame of a range. Within a range the frames are
    // contiguous, so each read leaves the file at the next one. A loop restart or a new range
    // jumps back to begin_idx.
    if (image->current_idx == image->current_range.begin_idx) {
        const uint64_t offset =
            kAnimFileHeaderSize + uint64_t{image->current_idx} * image->frame_size;
        if (!storage_file_seek(image->file, static_cast<uint32_t>(offset), true)) {
            TAMO_LOG_E(TAG, "Failed to seek file %s", image->file_path.c_str());
            abort_playback(image);
            return;
        }
    }
    // The callback runs before the read, so what it changes appears together with this frame. Its
    // return value picks the next frame that triggers it.
    if (image->frame_callback && image->current_idx == image->frame_callback_idx) {
        image->frame_callback_idx = image->frame_callback(image, image->frame_callback_context);
    }
    // The frame is read straight into the canvas buffer; the invalidation below makes the canvas
    // redraw it.
    if (storage_file_read(image->file, image->canvas_buf.data(), image->frame_size) !=
        image->frame_size) {
        TAMO_LOG_E(TAG, "Failed to read a frame from file");
        abort_playback(image);
        return;
    }
    gfx::obj_invalidate(image->canvas);
    ++image->current_idx;
    // Still inside the range, so the next tick reads current_idx.
    if (image->current_idx <= image->current_range.end_idx) return;

    // Past the end: a waiting range takes over and its begin becomes the next frame; otherwise the
    // current range restarts at its begin.
    const bool was_waiting = image->has_waiting_range;
    if (was_waiting) {
        image->current_range = image->waiting_range;
        image->has_waiting_range = false;
    }
    image->current_idx = image->current_range.begin_idx;
    // After a switch to a waiting range, playback goes on even when that range does not loop. It
    // stops only at the end of a non-looping range with nothing waiting.
    if (was_waiting || image->current_range.loop) return;

    // Pausing and closing before the callback lets the callback start playback again:
    // reopen_at_current finds the file closed and reopens it at current_idx, which is now the
    // range's begin.
    gfx::timer_pause(image->timer);
    close_file(image);
    if (image->completed_callback) {
        image->completed_callback(image, image->completed_callback_context);
    }
}

// The next frame comes one period from now.
void resume(AnimImage* image) {
    gfx::timer_resume(image->timer);
    gfx::timer_reset(image->timer);
}

void apply_range(AnimImage* image, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    // frame_count is at least 1 once a file is loaded, because anim_file_check refuses 0, so last
    // does not wrap. Clamping example with 10 frames: 5..20 becomes 5..9, and 12..15 becomes 9..9.
    const uint32_t last = image->frame_count - 1;
    const AnimImageRange range{begin < last ? begin : last, end < last ? end : last, loop};
    if (wait_end) {
        image->waiting_range = range;
        image->has_waiting_range = true;
    } else {
        // An immediate range shows its first frame at once through frame_step, which seeks to
        // begin_idx and advances current_idx. For a one-frame range that does not loop, that step
        // also pauses playback, closes the file and calls the completed callback.
        image->current_range = range;
        image->current_idx = range.begin_idx;
        image->has_waiting_range = false;
        frame_step(image);
    }
    // Play on when there is more than one frame to show (the range or a waiting one).
    const bool more =
        image->current_range.begin_idx < image->current_range.end_idx || image->has_waiting_range;
    // The open-file test keeps playback paused when the first step aborted or already finished a
    // non-looping range, since frame_step closes the file in both cases. A one-frame range with
    // nothing waiting is left paused, because its only frame is already shown.
    if (more && gfx::timer_is_paused(image->timer) && storage_file_is_open(image->file)) {
        resume(image);
    }
}

void show_placeholder(AnimImage* image) {
    const gfx::Coord size = placeholder_size();
    // The placeholder uses ARGB8888, unlike the frame formats, so the buffer is resized and the
    // canvas is rebound to it.
    image->canvas_buf.assign(gfx::canvas_buffer_size(gfx::ColorFormat::ARGB8888, size, size), 0);
    gfx::canvas_set_buffer(image->canvas, image->canvas_buf.data(), size, size,
                           gfx::ColorFormat::ARGB8888);
    placeholder_draw(image->canvas);
}

// Reads and checks the header of the open file; logs why it is refused.
bool load_header(AnimImage* image, AnimFileHeader& header) {
    uint8_t bytes[kAnimFileHeaderSize];
    if (storage_file_read(image->file, bytes, sizeof(bytes)) != sizeof(bytes)) {
        TAMO_LOG_E(TAG, "Failed to read file header");
        return false;
    }
    header = anim_file_parse_header(bytes);
    // The size comes from storage, so a truncated or padded file fails the size check.
    const uint64_t file_size = storage_file_size(image->file);
    switch (anim_file_check(header, file_size, gfx::image_max_pixels())) {
        case AnimFileOk:
            return true;
        case AnimFileBadMagic:
            TAMO_LOG_E(TAG, "Invalid magic num: %" PRIu32, header.magic);
            break;
        case AnimFileBadVersion:
            TAMO_LOG_E(TAG, "Invalid  format version: %" PRIu32, header.format_version);
            break;
        case AnimFileBadFps:
            TAMO_LOG_E(TAG, "Unsupported fps: %" PRIu32 ". Must be less than %d", header.fps,
                       static_cast<int>(kAnimFileMaxFps));
            break;
        case AnimFileBadBytesPerPixel:
            TAMO_LOG_E(TAG,
                       "Unsupported bytes per pixel: %" PRIu32 ". Must be 3 (RGB888) or 1 (L8)",
                       header.bytes_per_pixel);
            break;
        case AnimFileBadFrameSize:
            TAMO_LOG_E(TAG, "Unsupported frame size: %" PRIu32 " frames of %" PRIu32 "x%" PRIu32,
                       header.frame_count, header.width, header.height);
            break;
        case AnimFileBadFileSize:
            TAMO_LOG_E(
                TAG, "Frames: %" PRIu32 ", BPP: %" PRIu32 ", Width: %" PRIu32 ", Height: %" PRIu32,
                header.frame_count, header.bytes_per_pixel, header.width, header.height);
            TAMO_LOG_E(TAG, "Incorrect file size: %zu. Expected size: %zu",
                       static_cast<size_t>(file_size),
                       static_cast<size_t>(anim_file_expected_size(header)));
            break;
    }
    // Every refused header ends with this line after its own specific message.
    TAMO_LOG_E(TAG, "Corrupt or invalid file");
    return false;
}

}  // namespace

AnimImage* anim_image_alloc(Widget* parent) {
    return static_cast<AnimImage*>(
        widget_create_object(anim_image_class, LvThemeClassCount, parent));
}

void anim_image_free(AnimImage* image) {
    gfx::obj_delete(checked(image));
}

Widget* anim_image_get_base(AnimImage* image) {
    return widget_from_obj(checked(image));
}

bool anim_image_set_source(AnimImage* image, const char* path) {
    checked(image);
    tamo_check(path);
    // Marks the widget unloaded first, so any failure below leaves no playable source. The old
    // file is closed, the timer is paused and any waiting range is dropped.
    image->is_loaded = false;
    image->file_path = path;
    close_file(image);
    gfx::timer_pause(image->timer);
    image->has_waiting_range = false;

    AnimFileHeader header{};
    if (!open_file(image) || !load_header(image, header)) {
        close_file(image);
        show_placeholder(image);
        return false;
    }
    image->is_loaded = true;
    image->frame_size = anim_file_frame_size(header);
    image->frame_rate = header.fps;
    image->frame_count = header.frame_count;
    // One frame exactly; anim_file_check has bounded width × height by image_max_pixels.
    image->canvas_buf.assign(image->frame_size, 0);
    gfx::canvas_set_buffer(
        image->canvas, image->canvas_buf.data(), static_cast<gfx::Coord>(header.width),
        static_cast<gfx::Coord>(header.height),
        header.bytes_per_pixel == 3 ? gfx::ColorFormat::RGB888 : gfx::ColorFormat::L8);
    // The period is in milliseconds with integer division: 30 fps gives 33 ms, and fps 0 gives
    // period 0.
    gfx::timer_set_period(image->timer, header.fps ? 1000 / header.fps : 0);
    // Plays the whole file in a loop. apply_range shows frame 0 at once and resumes the timer when
    // there is more than one frame.
    apply_range(image, 0, image->frame_count - 1, true, false);
    return true;
}

void anim_image_set_range(AnimImage* image, uint32_t begin, uint32_t end, bool loop,
                          bool wait_end) {
    checked(image);
    // This check runs before the loaded test, so end below begin fails even with no file loaded.
    tamo_check(end >= begin);
    // stop, or the end of a non-looping range, may have closed the file. It is reopened at
    // current_idx, and a wait_end range then continues from there.
    if (!image->is_loaded || !reopen_at_current(image)) return;
    apply_range(image, begin, end, loop, wait_end);
}

void anim_image_set_loop(AnimImage* image, bool loop) {
    // Takes effect when the range next passes its end; a range that has already stopped stays
    // paused.
    checked(image)->current_range.loop = loop;
}

void anim_image_start(AnimImage* image) {
    // If the file cannot be reopened, the timer is not resumed.
    if (!checked(image)->is_loaded || !reopen_at_current(image)) return;
    resume(image);
}

void anim_image_stop(AnimImage* image) {
    if (!checked(image)->is_loaded) return;
    // current_idx is kept, so a later start continues from the next unread frame.
    gfx::timer_pause(image->timer);
    close_file(image);
}

void anim_image_rewind(AnimImage* image) {
    if (!checked(image)->is_loaded) return;
    image->has_waiting_range = false;
    // Only the index moves. On the next tick frame_step sees begin_idx and seeks there, and the
    // timer's paused or running state is unchanged.
    image->current_idx = image->current_range.begin_idx;
}

void anim_image_set_frame_callback(AnimImage* image, uint32_t frame_idx,
                                   AnimImageFrameCallback callback, void* context) {
    checked(image);
    // An absolute frame index, compared with current_idx on each step.
    image->frame_callback_idx = frame_idx;
    image->frame_callback = callback;
    image->frame_callback_context = context;
}

void anim_image_set_completed_callback(AnimImage* image, AnimImageCompletedCallback callback,
                                       void* context) {
    checked(image);
    image->completed_callback = callback;
    image->completed_callback_context = context;
}

uint32_t anim_image_get_current_idx(const AnimImage* image) {
    tamo_check(image);
    return image->current_idx;
}

AnimImageRange anim_image_get_range(const AnimImage* image) {
    tamo_check(image);
    return image->current_range;
}

bool anim_image_is_loaded(const AnimImage* image) {
    tamo_check(image);
    return image->is_loaded;
}

bool anim_image_is_playing(const AnimImage* image) {
    tamo_check(image);
    // The timer is paused by stop, by read or seek errors and at the end of a non-looping range.
    return !gfx::timer_is_paused(image->timer);
}
