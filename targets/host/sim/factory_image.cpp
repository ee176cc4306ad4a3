#include "factory_image.h"

#include <filesystem>
#include <system_error>

#include "host_board.h"
#include "host_fatfs.h"

namespace factoryimage {

bool card_is_new() {
    return !std::filesystem::exists(std::filesystem::path(hostboard::state_dir()) / "card" /
                                    "card.txt");
}

bool install(const std::string& image_folder, std::string& error) {
    namespace fs = std::filesystem;
    const char* const volumes[] = {"bkp", "ext"};
    for (unsigned volume = 0; volume < 2; ++volume) {
        const fs::path source = fs::path(image_folder) / volumes[volume];
        std::error_code code;
        if (!fs::is_directory(source, code)) continue;
        const fs::path target = hostfatfs::volume_folder(volume);
        fs::create_directories(target, code);
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                 code);
        if (code) {
            error =
                "cannot copy " + source.string() + " to " + target.string() + ": " + code.message();
            return false;
        }
    }
    return true;
}

}  // namespace factoryimage
