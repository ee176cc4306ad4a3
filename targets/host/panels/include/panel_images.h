// The images a person would see on the simulated board's two panels. The panel models (front LED
// matrix, back OLED) decode what the drivers send and publish the result here; the board view,
// screenshots and tests read the latest image without knowing about the models.
//
// Thread context: any host thread. Publishing and reading copy the image under a lock, so a
// reader never sees a half-written image. Nothing here blocks for longer than one copy.
#pragma once

#include <array>
#include <cstdint>

namespace panels {

constexpr int kFrontWidth = 72;
constexpr int kFrontHeight = 16;
constexpr int kBackWidth = 160;
constexpr int kBackHeight = 80;

// The front matrix as it glows: row-major, three bytes (red, green, blue) per LED, 0 dark to 255
// full light, after brightness and gamma.
struct FrontImage {
    std::array<uint8_t, kFrontWidth * kFrontHeight * 3> rgb{};
    // Counts published images since the process started; 0 means nothing was ever shown.
    uint32_t sequence = 0;
};

// The back OLED as it glows: row-major, one byte per pixel, 0 dark to 255 full light, after
// contrast; all dark while the panel sleeps or is off.
struct BackImage {
    std::array<uint8_t, kBackWidth * kBackHeight> gray{};
    uint32_t sequence = 0;
};

// Called by the panel models whenever what the panel shows changes. The sequence is assigned
// here; the caller's is ignored.
void publish_front(const FrontImage& image);
void publish_back(const BackImage& image);

// The latest published image (all dark, sequence 0, before the first one).
FrontImage front_image();
BackImage back_image();

}  // namespace panels
