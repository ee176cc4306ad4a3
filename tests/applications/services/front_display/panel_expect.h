// What the LED panel should show for a frame, computed independently of the driver: the gamma
// curve of a brightness, applied per colour and turned into linear light 0..255.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "panel_images.h"

namespace paneltest {

inline constexpr int kWidth = 72;
inline constexpr int kHeight = 16;

// Light of one channel value at a brightness, as the chips' 16-bit grayscale becomes 0..255.
inline uint8_t light(uint8_t value, uint8_t brightness) {
    const uint32_t scale = (brightness > 100 ? 100u : brightness) * 65535u / 100u;
    const auto gray = static_cast<uint16_t>(
        static_cast<float>(scale) * std::pow(static_cast<float>(value) / 255.0f, 1.0f / 0.35f));
    return static_cast<uint8_t>((uint32_t{gray} * 255 + 32767) / 65535);
}

// A frame (blue, green, red per pixel) in which every pixel differs: blue from the column,
// green from the row, red from both; one black pixel per row.
inline std::vector<uint8_t> position_frame() {
    std::vector<uint8_t> frame(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &frame[(y * kWidth + x) * 3];
            if (x == (y * 5) % kWidth) continue;  // black
            p[0] = static_cast<uint8_t>(3 * x + 40);
            p[1] = static_cast<uint8_t>(12 * y + 60);
            p[2] = static_cast<uint8_t>(255 - 2 * x - y);
        }
    }
    return frame;
}

inline panels::FrontImage expected_image(const std::vector<uint8_t>& frame, uint8_t brightness) {
    panels::FrontImage image{};
    for (int i = 0; i < kWidth * kHeight; ++i) {
        image.rgb[i * 3] = light(frame[i * 3 + 2], brightness);
        image.rgb[i * 3 + 1] = light(frame[i * 3 + 1], brightness);
        image.rgb[i * 3 + 2] = light(frame[i * 3], brightness);
    }
    return image;
}

// The first differing LED, for messages.
inline std::string first_difference(const panels::FrontImage& got, const panels::FrontImage& want) {
    for (size_t i = 0; i < got.rgb.size(); ++i) {
        if (got.rgb[i] == want.rgb[i]) continue;
        const size_t led = i / 3;
        return "LED (" + std::to_string(led % kWidth) + ", " + std::to_string(led / kWidth) +
               ") colour " + std::to_string(i % 3) + ": got " + std::to_string(got.rgb[i]) +
               ", want " + std::to_string(want.rgb[i]);
    }
    return "";
}

}  // namespace paneltest
