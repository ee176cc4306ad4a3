/*
 * Turns terminal bytes into key combinations through a small state machine: a byte in Idle is a
 * plain key, ESC opens an escape, "ESC [" opens a control sequence, and "ESC [ 1 ; <digit>"
 * carries modifier bits before the final letter. The parser keeps only its state and the pending
 * modifiers between calls, so the caller feeds each received byte in order and calls timeout when
 * input pauses, which is the only way a lone ESC becomes the Esc key.
 */
#include "cli_ansi.h"

namespace cli {
namespace {

// Final letters A to D are the arrows, F is End and H is Home; any other final byte yields
// CliKeyUnrecognized and drops the modifiers given to it.
std::optional<CliKeyCombo> final_key(char letter, uint8_t modifiers) {
    switch (letter) {
        case 'A':
            return CliKeyCombo{modifiers, CliKeyUp};
        case 'B':
            return CliKeyCombo{modifiers, CliKeyDown};
        case 'C':
            return CliKeyCombo{modifiers, CliKeyRight};
        case 'D':
            return CliKeyCombo{modifiers, CliKeyLeft};
        case 'F':
            return CliKeyCombo{modifiers, CliKeyEnd};
        case 'H':
            return CliKeyCombo{modifiers, CliKeyHome};
        default:
            return CliKeyCombo{CliModKeyNo, CliKeyUnrecognized};
    }
}

}  // namespace

std::optional<CliKeyCombo> AnsiParser::feed(char byte) {
    const auto c = static_cast<uint8_t>(byte);
    switch (state_) {
        case State::Idle:
            if (c == CliKeyEsc) {
                state_ = State::Escape;
                return std::nullopt;
            }
            // Every byte other than ESC passes through unchanged as the key, control characters
            // such as CR or Ctrl+C included.
            return CliKeyCombo{CliModKeyNo, c};
        case State::Escape:
            if (c == '[') {
                state_ = State::Csi;
                return std::nullopt;
            }
            state_ = State::Idle;
            // ESC followed by anything but '[' is that byte with Alt, so ESC then 'b' gives Alt+b.
            return CliKeyCombo{CliModKeyAlt, c};
        case State::Csi:
            if (c == '1') {
                state_ = State::CsiOne;
                return std::nullopt;
            }
            state_ = State::Idle;
            // A plain sequence such as ESC [ A gives Up with no modifiers; any byte but '1' here
            // is taken as the final letter.
            return final_key(byte, CliModKeyNo);
        case State::CsiOne:
            state_ = c == ';' ? State::CsiModifier : State::Idle;
            // Only ';' may follow the '1'; anything else ends the sequence as an unrecognized key.
            if (state_ == State::Idle) return CliKeyCombo{CliModKeyNo, CliKeyUnrecognized};
            return std::nullopt;
        case State::CsiModifier:
            if (c < '1' || c > '9') {
                state_ = State::Idle;
                return CliKeyCombo{CliModKeyNo, CliKeyUnrecognized};
            }
            // The terminal sends 1 + the modifier bits with Shift in bit 0, which keys ignore.
            modifiers_ = static_cast<uint8_t>((c - '1') & ~1u);
            // For ESC [ 1 ; 5 C, '5' minus '1' is 4, which is Ctrl, so the final 'C' gives
            // Ctrl+Right; '2' (Shift alone) gives 1, cleared to 0 by the mask.
            state_ = State::CsiFinal;
            return std::nullopt;
        case State::CsiFinal:
            state_ = State::Idle;
            return final_key(byte, modifiers_);
    }
    return std::nullopt;
}

// A sequence cut off after "ESC [" or later is dropped with nothing returned; in every case the
// parser is back in Idle for the next byte.
std::optional<CliKeyCombo> AnsiParser::timeout() {
    const bool lone_escape = state_ == State::Escape;
    state_ = State::Idle;
    if (lone_escape) return CliKeyCombo{CliModKeyNo, CliKeyEsc};
    return std::nullopt;
}

}  // namespace cli
