/*
 * Keeps the latest image of each panel behind one shared mutex; publishing copies the image in,
 * and reading returns a copy taken under the same lock.
 */
#include "panel_images.h"

#include <mutex>

namespace panels {
namespace {

std::mutex g_lock;
FrontImage g_front;
BackImage g_back;

}  // namespace

void publish_front(const FrontImage& image) {
    std::lock_guard guard(g_lock);
    // Read before the copy overwrites it, so the caller's sequence is discarded and the first
    // publish yields 1.
    const uint32_t sequence = g_front.sequence + 1;
    g_front = image;
    g_front.sequence = sequence;
}

void publish_back(const BackImage& image) {
    std::lock_guard guard(g_lock);
    const uint32_t sequence = g_back.sequence + 1;
    g_back = image;
    g_back.sequence = sequence;
}

FrontImage front_image() {
    std::lock_guard guard(g_lock);
    return g_front;
}

BackImage back_image() {
    std::lock_guard guard(g_lock);
    return g_back;
}

}  // namespace panels
