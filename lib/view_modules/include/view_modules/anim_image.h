// AnimImage: a widget that plays a ".anim" file (anim_file.h) from storage, one frame at a time
// into a single frame buffer.
//
// anim_image_set_source opens the file on the calling thread (paths beginning with "/assets" or
// "/data" resolve to that thread's folders) and, when it is valid, shows frame 0 and plays the
// whole file in a loop at the file's frame rate. The file stays open while frames are read:
// anim_image_stop and the end of a non-looping range close it, and anim_image_start and
// anim_image_set_range open it again and seek to the next frame. An invalid or unreadable file
// shows the 9 x 9 placeholder; nothing about a file stops the system. Errors are logged with the
// tag "AnimImage".
//
// Ranges: a range plays frames begin..end (inclusive, clamped to the last frame), then starts
// over when it loops, or moves on to a waiting range (set with wait_end), or else stops, closes
// the file and calls the completed callback, with the next frame back at the range's begin.
//
// Thread context: under the GUI lock; frames are read inside the library's timer handler on the
// GUI thread. A null image is a contract violation.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct AnimImage AnimImage;

// Called when a non-looping range has played its last frame.
typedef void (*AnimImageCompletedCallback)(AnimImage* image, void* context);
// Called just before the registered frame is read; returns the next frame index at which it
// wants to be called.
typedef uint32_t (*AnimImageFrameCallback)(AnimImage* image, void* context);

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx;  // inclusive
    bool loop;
} AnimImageRange;

// Class "widget-anim-image", size content.
AnimImage* anim_image_alloc(Widget* parent);
void anim_image_free(AnimImage* image);
Widget* anim_image_get_base(AnimImage* image);

// Loads `path`; returns whether it is a valid animation.
bool anim_image_set_source(AnimImage* image, const char* path);
// Plays frames begin..end; with wait_end after the current range has finished its pass.
// end below begin is a contract violation; ignored while no valid file is loaded.
void anim_image_set_range(AnimImage* image, uint32_t begin, uint32_t end, bool loop, bool wait_end);
// Changes the loop flag of the current range.
void anim_image_set_loop(AnimImage* image, bool loop);
// Resume (reopening the file), pause (closing it), and back to the current range's first frame
// (dropping a waiting range). Nothing happens while no valid file is loaded.
void anim_image_start(AnimImage* image);
void anim_image_stop(AnimImage* image);
void anim_image_rewind(AnimImage* image);

void anim_image_set_frame_callback(AnimImage* image, uint32_t frame_idx,
                                   AnimImageFrameCallback callback, void* context);
void anim_image_set_completed_callback(AnimImage* image, AnimImageCompletedCallback callback,
                                       void* context);

// State for tests and tools: the next frame to read, the current range, whether the last source
// was valid and whether frames are being played.
uint32_t anim_image_get_current_idx(const AnimImage* image);
AnimImageRange anim_image_get_range(const AnimImage* image);
bool anim_image_is_loaded(const AnimImage* image);
bool anim_image_is_playing(const AnimImage* image);
