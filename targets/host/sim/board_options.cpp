/*
 * Parses the board options from the command line one argument at a time, then applies them to the
 * state folder in a fixed order: clock, factory reset, debug flag. Parsing only fills a
 * BoardOptions, so nothing on the board changes until apply_board_options runs. That run stops at
 * the first change that fails, and the later ones are not made.
 */
#include "board_options.h"

#include <cstdio>
#include <cstring>

#include "fatfs/ff.h"
#include "host_board.h"

namespace simoptions {
namespace {

// "YYYY-MM-DD HH:MM:SS", nothing else; the weekday is left to the clock.
std::optional<DateTime> parse_time(const char* text) {
    unsigned year, month, day, hour, minute, second;
    int end = 0;
    // The length of 19 and end == 19 together refuse trailing text. Month and day are only checked
    // against 12 and 31, so a zero month or an impossible day passes here, and the year range is
    // left to rtc_set.
    if (std::strlen(text) != 19 ||
        std::sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second,
                    &end) != 6 ||
        end != 19 || hour > 23 || minute > 59 || second > 59 || month > 12 || day > 31) {
        return std::nullopt;
    }
    return DateTime{static_cast<uint8_t>(hour),
                    static_cast<uint8_t>(minute),
                    static_cast<uint8_t>(second),
                    static_cast<uint8_t>(day),
                    static_cast<uint8_t>(month),
                    static_cast<uint16_t>(year),
                    1};
}

// Both volumes get the file system the storage service formats them with.
bool format_volumes() {
    // exFAT, with the other fields zero so f_mkfs uses its defaults. Through short-circuiting,
    // volume 1 is formatted only after volume 0 succeeded.
    const MKFS_PARM options{FM_EXFAT, 0, 0, 0, 0};
    return f_mkfs("0:", &options, nullptr, 0) == FR_OK &&
           f_mkfs("1:", &options, nullptr, 0) == FR_OK;
}

}  // namespace

Parsed parse_board_option(int argc, char** argv, int& i, BoardOptions& options,
                          std::string& error) {
    const std::string arg = argv[i];
    if (arg == "--debug") {
        options.debug = true;
    } else if (arg == "--factory-reset") {
        options.factory_reset = true;
    } else if (arg == "--set-time") {
        // A missing value and a malformed one both leave time empty and give Bad; i moves past the
        // value only when there is one.
        options.time = i + 1 < argc ? parse_time(argv[++i]) : std::nullopt;
        if (!options.time) {
            error = "--set-time wants a date and time as \"YYYY-MM-DD HH:MM:SS\"";
            return Parsed::Bad;
        }
    } else {
        return Parsed::NotMine;
    }
    return Parsed::Taken;
}

bool apply_board_options(const BoardOptions& options, std::string& error) {
    // The clock first: it is the one that can refuse its value, before anything changed.
    if (options.time) {
        if (!hostboard::rtc_set(*options.time)) {
            error = "the clock cannot hold the date of --set-time (years 2000 to 2099)";
            return false;
        }
        std::fputs("tuvobox-sim: clock set\n", stderr);
    }
    if (options.factory_reset) {
        hostboard::nvm_reset();
        // By this point nvm_reset has already run, so a failed format leaves the flags reset and
        // the volumes unformatted.
        if (!format_volumes()) {
            error = "cannot format the volumes in " + hostboard::state_dir();
            return false;
        }
        std::fputs("tuvobox-sim: factory reset: flags reset, volumes formatted\n", stderr);
    }
    // Set last, after any factory reset of the flags.
    if (options.debug) {
        hostboard::nvm_set_debug_flag();
        std::fputs("tuvobox-sim: debug flag set\n", stderr);
    }
    return true;
}

}  // namespace simoptions
