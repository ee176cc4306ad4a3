/*
 * Saves the two panels as a numbered pair of PNG files. The folder is probed with stat for the
 * lowest number at which neither file exists. Both images are then captured, and each is encoded
 * with lodepng. The paths are handed back only when both encodings succeed.
 */
#include "screenshot.h"

#include <lodepng.h>
#include <sys/stat.h>

#include <cstdio>

#include "panel_images.h"

namespace boardview {
namespace {

constexpr unsigned kMaxNumber = 99999;

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string numbered(const std::string& folder, const char* panel, unsigned number) {
    char name[32];
    // %04u pads to four digits only; numbers from 10000 to 99999 take five, as in front-12345.png.
    std::snprintf(name, sizeof(name), "/%s-%04u.png", panel, number);
    return folder + name;
}

}  // namespace

bool write_screenshot(const std::string& folder, Screenshot& written, std::string& error) {
    unsigned number = 1;
    // Probing restarts at 1 on every call, so a gap is reused: with pairs 0001 and 0003 present,
    // the next pair is 0002.
    while (number <= kMaxNumber &&
           (exists(numbered(folder, "front", number)) || exists(numbered(folder, "back", number))))
        ++number;
    if (number > kMaxNumber) {
        error = "the screenshot folder " + folder + " is full";
        return false;
    }
    // Both images are read first, so that the pair shows one moment as closely as it can.
    const panels::FrontImage front = panels::front_image();
    const panels::BackImage back = panels::back_image();
    const Screenshot files{numbered(folder, "front", number), numbered(folder, "back", number)};
    unsigned result = lodepng::encode(files.front_file, front.rgb.data(), panels::kFrontWidth,
                                      panels::kFrontHeight, LCT_RGB, 8);
    // The back image is encoded only after the front succeeded; if the back then fails, the front
    // file stays on disk.
    if (result == 0)
        result = lodepng::encode(files.back_file, back.gray.data(), panels::kBackWidth,
                                 panels::kBackHeight, LCT_GREY, 8);
    if (result != 0) {
        error = "cannot write a screenshot into " + folder + ": " + lodepng_error_text(result);
        return false;
    }
    written = files;
    return true;
}

}  // namespace boardview
