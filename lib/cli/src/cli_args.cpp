/*
 * Reads arguments from the front of a command's text: each reader skips leading blanks, measures
 * the word up to the next blank, copies it out, cuts it off and trims again, so the next read
 * starts at a word. A failed read leaves the text with only its leading blanks removed, which lets
 * a caller try another reader on the same word.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/tamo_check.h"
#include "cli.h"

namespace {

// Space, tab, CR and LF all separate words.
constexpr char kBlanks[] = " \t\r\n";
constexpr char kEtx = 3;

// Text that is all blanks gives npos, and the whole length is cut, leaving the string empty.
void trim_front(TamoString* args) {
    const std::string text(tamo_string_get_cstr(args));
    const size_t first = text.find_first_not_of(kBlanks);
    tamo_string_right(args, first == std::string::npos ? text.size() : first);
}

void take_front(TamoString* args, size_t length, TamoString* word) {
    // A null word only cuts the text, as the integer reader does after parsing the word itself.
    if (word) tamo_string_set_n(word, args, 0, length);
    tamo_string_right(args, length);
    trim_front(args);
}

}  // namespace

// Leading blanks are not skipped here: text that begins with a blank gives 0.
size_t args_get_first_word_length(TamoString* args) {
    tamo_check(args);
    const std::string_view text(tamo_string_get_cstr(args));
    const size_t end = text.find_first_of(kBlanks);
    return end == std::string_view::npos ? text.size() : end;
}

bool args_read_string_and_trim(TamoString* args, TamoString* word) {
    tamo_check(args && word);
    trim_front(args);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    take_front(args, length, word);
    return true;
}

bool args_read_probably_quoted_string_and_trim(TamoString* args, TamoString* word) {
    tamo_check(args && word);
    trim_front(args);
    const std::string_view text(tamo_string_get_cstr(args));
    // For `"a b" c` the closing quote is at 4, so the word is the 3 bytes from 1, "a b", and after
    // cutting 5 bytes and trimming the rest is "c"; without a closing quote the plain reader takes
    // the word, opening quote included.
    if (text.size() >= 2 && text[0] == '"') {
        const size_t close = text.find('"', 1);
        if (close != std::string_view::npos) {
            tamo_string_set_n(word, args, 1, close - 1);
            tamo_string_right(args, close + 1);
            trim_front(args);
            return true;
        }
    }
    return args_read_string_and_trim(args, word);
}

bool args_read_int_and_trim(TamoString* args, int32_t* value) {
    tamo_check(args && value);
    trim_front(args);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    // The word is copied on its own so that strtol stops at its end: "12abc" leaves end on 'a' and
    // is rejected, errno flags values beyond long, and the range test keeps the result within 32
    // bits.
    const std::string word(tamo_string_get_cstr(args), length);
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    take_front(args, length, nullptr);
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    tamo_check(cmd && usage && arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    tamo_check(pipe);
    if (pipe_state(pipe) == PipeStateBroken) return true;
    // Other keys typed while a command runs have no reader: they are dropped, so a peer that
    // keeps typing cannot pile them up.
    char next = 0;
    return pipe_bytes_available(pipe) > 0 && pipe_receive(pipe, &next, 1, 0) == 1 && next == kEtx;
}
