/*
 * Recognises the board view's command-line flags one argument at a time. A flag with a value moves
 * `i` past that value. Each call reports whether the argument was taken, belongs to another
 * parser, or was bad; a bad argument gets a message in `error`.
 */
#include <charconv>
#include <string_view>

#include "board_view.h"

namespace boardview {

Parsed parse_option(int argc, char** argv, int& i, Options& options, std::string& error) {
    const std::string_view arg = argv[i];
    if (arg == "--no-board-view") {
        options.enabled = false;
        return Parsed::Taken;
    }
    if (arg != "--board-view-port" && arg != "--screenshot") return Parsed::NotMine;
    // A missing value and an empty one such as `--screenshot ""` get the same message, and `i` is
    // left on the flag itself.
    if (i + 1 == argc || argv[i + 1][0] == '\0') {
        error = std::string(arg) + (arg == "--screenshot" ? " needs a folder" : " needs a port");
        return Parsed::Bad;
    }
    const std::string_view value = argv[++i];
    if (arg == "--screenshot") {
        options.screenshot_dir = value;
        return Parsed::Taken;
    }
    unsigned port = 0;
    const auto [end, result] = std::from_chars(value.data(), value.data() + value.size(), port);
    // from_chars alone accepts a prefix such as "80x", so the end check rejects the trailing text;
    // the range check keeps the cast to uint16_t exact.
    if (result != std::errc{} || end != value.data() + value.size() || port > 65535) {
        error = "--board-view-port wants a port from 0 to 65535, not '" + std::string(value) + "'";
        return Parsed::Bad;
    }
    options.port = static_cast<uint16_t>(port);
    options.port_chosen = true;
    return Parsed::Taken;
}

}  // namespace boardview
