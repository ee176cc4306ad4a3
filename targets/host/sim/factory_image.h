// What a device carries on its card when it leaves the factory: the build places those files in
// a folder beside tuvobox-sim ("factory/", laid out like the volumes: "factory/ext/..." for
// "/ext"), and a state folder without a card, or one just reset to the factory, gets them.
#pragma once

#include <string>

namespace factoryimage {

// Whether the state folder has no card yet (call before anything touches the card).
bool card_is_new();
// Copies `image_folder`'s volume folders ("bkp", "ext") onto the card's volumes of the current
// state folder; files already there are replaced. False (with the reason in `error`) when a file
// cannot be copied. A missing image folder copies nothing.
bool install(const std::string& image_folder, std::string& error);

// The internal flash of a new device is programmed with this build's firmware image (its version
// record, toolbox/firmware_image.h). A flash that holds an image that is not sound cannot boot:
// false, with the reason in `error`.
bool prepare_flash(std::string& error);

}  // namespace factoryimage
