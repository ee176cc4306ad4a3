// The board view of the simulated device: a small web server on a host port that shows what a
// person at the desk would see (both panels as they glow, the status lights) and lets them
// handle the board (buttons, encoder, mode switch, ambient light, USB power, battery, power
// button). It is part of the simulated
// hardware, not of the firmware: it reads the published panel images and the co-processor
// model, and feeds the board controls; it never calls firmware code.
//
// The page and everything it needs is built in; it works without internet. Its JSON interface,
// which tests drive as well:
//   GET  /                          the page
//   GET  /api/state[?after=VERSION] what is shown and how the controls stand, with a VERSION
//                                   that changes with any of it; with `after` the answer waits
//                                   (up to 20 s) until the version differs from the one given
//   GET  /api/panels/front          the front image: 72 x 16 x RGB bytes, row-major
//   GET  /api/panels/back           the back image: 160 x 80 gray bytes, row-major
//   POST /api/controls/button       {"button": "ok"|"back"|"start", "pressed": true|false}
//   POST /api/controls/encoder      {"steps": N}   (N a non-zero detent count, + up, - down)
//   POST /api/controls/switch       {"position": 0..4}
//   POST /api/controls/light        {"lux": 0..1000000}
//   POST /api/controls/usb_power    {"charger": "5v"|"9v"|"pps"|"reject"|"hardreset"|"silent"|
//                                   "typec"} plugs that charger in, {"charger": null} unplugs
//   POST /api/controls/battery      {"percent": 0..100}
//   POST /api/controls/power_button {}   (a press)
//   POST /api/screenshot            writes both panels as PNG files into the screenshot folder
// POST bodies must be JSON ("Content-Type: application/json"), so that another web site open in
// the same browser cannot press the device's buttons; requests naming another host than the
// loopback are refused for the same reason.
//
// Thread context: construct, start and stop from one host thread (the simulator's main); the
// server runs on a host thread of its own. Nothing here blocks on the firmware.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace coproc {
class Model;
}

namespace boardview {

inline constexpr uint16_t kDefaultPort = 7000;

struct Options {
    bool enabled = true;
    // 0: any free port (the one taken is then in port()).
    uint16_t port = kDefaultPort;
    // True once --board-view-port chose the port (then no port offset applies to it).
    bool port_chosen = false;
    // Where POST /api/screenshot writes; empty: screenshots are off.
    std::string screenshot_dir;
};

enum class Parsed { NotMine, Taken, Bad };
// Takes argv[i] (and its value, advancing i) when it is an option of the board view:
// --board-view-port PORT, --no-board-view, --screenshot DIR. Bad: its value is missing or
// malformed; `error` then says why.
Parsed parse_option(int argc, char** argv, int& i, Options& options, std::string& error);

class Server {
  public:
    // `coprocessor` (not owned, may be null) is where the status lights are read; it must
    // outlive the server.
    Server(Options options, const coproc::Model* coprocessor);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1 and starts serving. False, with `error` set, when the port cannot be
    // taken or the screenshot folder cannot be made.
    bool start(std::string& error);
    // Closes every connection and ends the server's thread; a no-op when not running.
    void stop();
    // The port listened on (after start).
    uint16_t port() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardview
