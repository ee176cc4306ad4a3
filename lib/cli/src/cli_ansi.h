// Turns the bytes of an ANSI terminal into key combinations, one byte at a time.
#pragma once

#include <optional>

#include "cli_shell.h"

namespace cli {

class AnsiParser {
  public:
    // The key the byte completes, if any.
    std::optional<CliKeyCombo> feed(char byte);
    // The input paused (10 ms): a lone ESC is the Esc key; a cut-off sequence is dropped.
    std::optional<CliKeyCombo> timeout();

  private:
    enum class State { Idle, Escape, Csi, CsiOne, CsiModifier, CsiFinal };
    State state_ = State::Idle;
    uint8_t modifiers_ = CliModKeyNo;
};

}  // namespace cli
