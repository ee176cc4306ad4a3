// Screenshots of the two panels: the published images as PNG files, pixel for pixel (front
// 72 x 16 RGB, back 160 x 80 gray), numbered so that earlier ones are never overwritten.
#pragma once

#include <string>

namespace boardview {

struct Screenshot {
    std::string front_file;
    std::string back_file;
};

// Writes "front-NNNN.png" and "back-NNNN.png" into `folder` with the lowest number NNNN that
// neither file has yet. False, with `error` set, when a file cannot be written.
bool write_screenshot(const std::string& folder, Screenshot& written, std::string& error);

}  // namespace boardview
