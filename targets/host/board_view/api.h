// What the board view answers to each request (the routes of board_view.h), apart from the
// waiting of a state request with `after`, which the server does.
//
// Thread context: the server's thread; version() also from tests. Handling never blocks on the
// firmware.
#pragma once

#include <string>

#include "http_message.h"

namespace coproc {
class Model;
}

namespace boardview {

class Api {
  public:
    // `coprocessor` (may be null): where the status lights are read. `screenshot_dir` empty:
    // screenshots are off.
    Api(const coproc::Model* coprocessor, std::string screenshot_dir);

    Response handle(const Request& request);
    // Changes whenever anything the state reports changes.
    std::string version() const;

    // Is this a state request that waits for a version other than the current one?
    bool should_wait(const Request& request) const;

  private:
    Response state() const;
    Response control(const Request& request);
    Response screenshot();

    const coproc::Model* coprocessor_;
    std::string screenshot_dir_;
};

}  // namespace boardview
