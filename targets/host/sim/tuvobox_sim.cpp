// tuvobox-sim: the simulated device. Boots the real firmware on the simulated board; the serial log
// goes to standard output. Ctrl-C stops it.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_controls.h"
#include "board_options.h"
#include "board_view.h"
#include "boot/tamo_boot.h"
#include "coproc_model.h"
#include "factory_image.h"
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_power.h"
#include "host_audio.h"
#include "host_board.h"
#include "host_console.h"
#include "host_fatfs.h"
#include "host_gpio.h"
#include "host_kernel.h"
#include "sim_network.h"
#include "sim_power.h"

namespace {

constexpr const char* kUsage =
    "Usage: tuvobox-sim [--state DIR] [--card-size SIZE] [--virtual-time] [--debug]\n"
    "                   [--set-time TIME] [--factory-reset] [--audio-out FILE.wav]\n"
    "                   [--board-view-port PORT] [--no-board-view] [--screenshot DIR]\n"
    "                   [--port-offset N] [--wl-address ADDR] [--ex-address ADDR] [--help]\n"
    "\n"
    "Runs the Tuvobox firmware on a simulated board. The serial log is printed on standard "
    "output.\n"
    "\n"
    "  --state DIR      the device's state folder: everything it keeps across reboots\n"
    "                   (default: state/ beside this program; delete it for a factory reset)\n"
    "  --virtual-time   run on virtual time: it stands still while the firmware works and jumps\n"
    "                   to the next deadline when everything waits (for tests)\n"
    "  --debug          set the non-volatile debug flag before the start: Debug logging from\n"
    "                   the first line on; the flag stays set across reboots\n"
    "  --set-time \"YYYY-MM-DD HH:MM:SS\"\n"
    "                   set the real-time clock (years 2000 to 2099)\n"
    "  --factory-reset  reset the non-volatile flags and format both volumes\n"
    "  --audio-out FILE.wav\n"
    "                   record what the speaker plays into a WAV file (16-bit mono at the\n"
    "                   board's frame rate), until the device resets\n"
    "  --card-size SIZE the eMMC size of a new state folder, such as 8G or 512M (default 4 GB;\n"
    "                   an existing card keeps its size)\n"
    "  --board-view-port PORT\n"
    "                   the host port of the board view, the page that shows the panels and\n"
    "                   takes the buttons (default 7000; 0: any free port)\n"
    "  --no-board-view  do not serve the board view\n"
    "  --screenshot DIR the board view's screenshot button writes both panels as PNG files\n"
    "                   into DIR\n"
    "  --port-offset N  add N (0 to 50000) to every host port, so that several devices run side\n"
    "                   by side: device port 80 is host port 8080 + N, 23 is 2323 + N, the\n"
    "                   board view 7000 + N\n"
    "  --wl-address ADDR, --ex-address ADDR\n"
    "                   the host addresses of the Wi-Fi and USB network interfaces (default\n"
    "                   127.0.0.1 and 127.0.0.2); each is reachable only while it is up\n"
    "  --help           this text\n"
    "\n"
    "Stop the device with Ctrl-C.\n";

// The folder of the running executable, read from the Linux /proc/self/exe link, so state/ and
// factory/ are found beside the program whatever the working directory. Gives "." when the link
// cannot be read or holds no slash. readlink does not add a terminator, hence the size minus one
// and path[n].
std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// Creates every folder along path, as mkdir -p does: it tries each prefix that ends before a
// slash, then the whole path, and accepts folders that already exist. For "a/b" it makes "a" and
// then "a/b". pos starts at 1 so that a leading slash never yields an empty prefix.
bool make_folders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Ctrl-C, termination requests and a closed terminal reach a thread of their own: the first asks
// the kernel to stop, a second one ends the program at once. A reader of the serial log that goes
// away (tuvobox-sim | head) loses the bytes written after it, as a UART would.
void watch_stop_signals() {
    // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    // Blocked before the watcher thread exists; threads started later inherit the mask, so these
    // signals are taken only by sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        hostkernel::request_stop();
        // Also wakes the main thread when it is waiting for power, so the first signal ends that
        // wait as well.
        simpower::cancel_wait();
        sigwait(&signals, &received);
        static constexpr char kNow[] = "\ntuvobox-sim: stopped at once\n";
        (void)!::write(STDERR_FILENO, kNow, sizeof(kNow) - 1);
        // Exit status 128 plus the signal number, as shells report a signal. _exit skips
        // destructors and atexit handlers while other threads still run.
        _exit(128 + received);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::string state = program_folder() + "/state";
    std::string audio_out;
    hostkernel::Config config;
    simoptions::BoardOptions board;
    boardview::Options view;
    hostnet::HostMap network;
    std::string error;
    // A reboot restarts the device as it is: the board options are not applied again.
    std::vector<char*> restart_arguments{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A parser advances i past an option's value, so argv + first to argv + i + 1 is the
        // option together with its value.
        const int first = i;
        // Board options are made once; network options hold across reboots.
        simoptions::Parsed parsed = simoptions::parse_board_option(argc, argv, i, board, error);
        // Only an option taken by the network parser is copied for restarts; a board option that
        // was Taken is not.
        const bool network_option = parsed == simoptions::Parsed::NotMine;
        if (network_option)
            parsed = simoptions::parse_network_option(argc, argv, i, network, error);
        switch (parsed) {
            case simoptions::Parsed::Taken:
                if (network_option)
                    restart_arguments.insert(restart_arguments.end(), argv + first, argv + i + 1);
                continue;
            case simoptions::Parsed::Bad:
                std::fprintf(stderr, "tuvobox-sim: %s\n", error.c_str());
                return 2;
            case simoptions::Parsed::NotMine:
                break;
        }
        // Board view options are taken into restart_arguments as well.
        switch (boardview::parse_option(argc, argv, i, view, error)) {
            case boardview::Parsed::Taken:
                restart_arguments.insert(restart_arguments.end(), argv + first, argv + i + 1);
                continue;
            case boardview::Parsed::Bad:
                std::fprintf(stderr, "tuvobox-sim: %s\n", error.c_str());
                return 2;
            case boardview::Parsed::NotMine:
                break;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A value-taking option at the end of argv is reported here with the usage text; the
        // checks below all require i + 1 < argc.
        if ((arg == "--state" || arg == "--audio-out") && i + 1 == argc) {
            std::fprintf(stderr, "tuvobox-sim: option '%s' needs a %s\n\n%s", arg.c_str(),
                         arg == "--state" ? "folder" : "file name", kUsage);
            return 2;
        }
        if (arg == "--virtual-time") {
            config.clock = hostkernel::Clock::Virtual;
        } else if (arg == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if (arg == "--card-size" && i + 1 < argc) {
            uint32_t sectors = 0;
            if (!hostfatfs::parse_card_size(argv[++i], sectors)) {
                std::fprintf(stderr, "tuvobox-sim: bad card size '%s' (for example 8G)\n", argv[i]);
                return 2;
            }
            hostfatfs::set_card_sectors(sectors);
        } else if (arg == "--audio-out" && i + 1 < argc) {
            audio_out = argv[++i];
            continue;  // a restart would empty the recording
        } else {
            std::fprintf(stderr, "tuvobox-sim: unknown option '%s'\n\n%s", arg.c_str(), kUsage);
            return 2;
        }
        // Reached by --virtual-time, --state and --card-size, which hold across reboots.
        restart_arguments.insert(restart_arguments.end(), argv + first, argv + i + 1);
    }
    if (!make_folders(state)) {
        std::fprintf(stderr, "tuvobox-sim: cannot create the state folder %s: %s\n", state.c_str(),
                     std::strerror(errno));
        return 1;
    }
    hostboard::set_state_dir(state);
    hostboard::set_program_arguments(static_cast<int>(restart_arguments.size()),
                                     restart_arguments.data());
    // The clock is configured before anything else asks the kernel.
    hostkernel::configure(config);
    // Asked before apply_board_options, which may format the volumes on --factory-reset, so the
    // answer describes the state folder as it was found.
    const bool new_card = factoryimage::card_is_new();
    if (!simoptions::apply_board_options(board, error)) {
        std::fprintf(stderr, "tuvobox-sim: %s\n", error.c_str());
        return 2;
    }
    // A new card, or one just formatted, gets what the device leaves the factory with.
    if ((new_card || board.factory_reset) &&
        !factoryimage::install(program_folder() + "/factory", error)) {
        std::fprintf(stderr, "tuvobox-sim: %s\n", error.c_str());
        return 1;
    }
    // Runs on every start, not only for a new card.
    if (!factoryimage::prepare_flash(error)) {
        std::fprintf(stderr, "tuvobox-sim: %s\n", error.c_str());
        return 1;
    }
    if (!audio_out.empty() && !hostaudio::record_to_wav(audio_out)) {
        std::fprintf(stderr, "tuvobox-sim: cannot create %s: %s\n", audio_out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Signals are watched only from here on; a Ctrl-C before this point ends the program by its
    // default action.
    watch_stop_signals();
    simoptions::start_network(network);
    // When port_chosen is not set, a nonzero port is shifted by the offset: 7000 with
    // --port-offset 3 becomes 7003. Port 0 stays 0 so that any free port is taken.
    if (!view.port_chosen && view.port != 0)
        view.port = static_cast<uint16_t>(view.port + network.port_offset);

    // The network co-processor boots with the device and keeps its own state beside it.
    coproc::Model coprocessor(state);
    // Started before the board view and the firmware, which are both given this model.
    coprocessor.start();
    boardcontrols::attach_coprocessor(&coprocessor);
    // The co-processor restarts when the firmware releases its reset line.
    hostgpio::set_listener(
        gpio_917_reset,
        [](bool level, void* model) {
            // Only a high level (the line released) resets the peer; a low level does nothing.
            if (level) static_cast<coproc::Model*>(model)->reset_peer();
        },
        &coprocessor);
    // Constructed even when the view is disabled, so that the stop calls below need no check.
    boardview::Server board_view(view, &coprocessor);
    if (view.enabled) {
        if (!board_view.start(error)) {
            std::fprintf(stderr,
                         "tuvobox-sim: %s (choose another port with --board-view-port, or "
                         "--no-board-view)\n",
                         error.c_str());
            // Undoes the attach and the start above before leaving.
            boardcontrols::attach_coprocessor(nullptr);
            coprocessor.stop();
            return 1;
        }
        hostconsole::notice("tuvobox-sim: board view at http://127.0.0.1:" +
                            std::to_string(board_view.port()) + "/");
    }
    // Reads the hand-over and connects the charger before the firmware starts, as sim_power.h
    // requires.
    simpower::install();
    int result;
    {
        hostkernel::FirmwareBootScope firmware;
        // Returns once the kernel stops: on a stop signal, or when a power-off event asked it to
        // stop.
        result = tamo_firmware_main();
    }
    // A board without supply waits, its controls still in reach, until power comes back.
    if (simpower::powered_off()) {
        std::fprintf(stderr,
                     "\ntuvobox-sim: powered off; the power button or USB power starts it\n");
        if (simpower::wait_for_power()) {
            board_view.stop();
            boardcontrols::attach_coprocessor(nullptr);
            coprocessor.stop();
            // The board view and co-processor are stopped first, since the reset starts the device
            // again from reset.
            tamo_hal_power_reset();
        }
    }
    // Also reached when the wait was cancelled by a signal, or when the firmware stopped with
    // power still on.
    board_view.stop();
    // The reset listener is removed before the co-processor stops, so a late edge cannot reach a
    // stopped model.
    hostgpio::set_listener(gpio_917_reset, nullptr, nullptr);
    boardcontrols::attach_coprocessor(nullptr);
    coprocessor.stop();
    std::fprintf(stderr, "\ntuvobox-sim: stopped\n");
    return result;
}
