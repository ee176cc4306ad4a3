/*
 * Extracts values from JSON text without building a tree. A Scanner measures and validates values
 * by offset, net_json_get follows a "$"-rooted path of ".name" and "[index]" steps through nested
 * containers, and the typed getters convert the token it finds. Results are offsets into the
 * caller's text; negative values are NetJsonResult codes. The whole document is validated before
 * the first path step, so later walks only re-scan text already known to be well formed.
 * net_json_unescape decodes string tokens, and net_json_next iterates the members of one container
 * for callers that need every element.
 */
#include "net/json.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Nesting limit checked in value_end and walk, so deeply nested input fails with NetJsonTooDeep
// instead of recursing without bound.
constexpr int kMaxDepth = 64;

// Scanner over raw JSON text. Positions are offsets into `text`; a negative result is a
// NetJsonResult.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    size_t skip_ws(size_t pos) const {
        while (pos < text_.size() && (text_[pos] == ' ' || text_[pos] == '\t' ||
                                      text_[pos] == '\n' || text_[pos] == '\r')) {
            pos++;
        }
        return pos;
    }

    // End of the value starting at `pos` (after white space skipping by the caller).
    long value_end(size_t pos, int depth) const {
        if (depth > kMaxDepth) return NetJsonTooDeep;
        if (pos >= text_.size()) return NetJsonInvalid;
        char c = text_[pos];
        if (c == '"') return string_end(pos);
        if (c == '{' || c == '[') return container_end(pos, depth);
        if (c == '-' || (c >= '0' && c <= '9')) return number_end(pos);
        // Literals are matched as prefixes; text such as "truex" then fails at the caller, which
        // expects a separator or the end of the document.
        for (std::string_view lit : {"true", "false", "null"}) {
            if (text_.substr(pos, lit.size()) == lit) return long(pos + lit.size());
        }
        return NetJsonInvalid;
    }

    long string_end(size_t pos) const {
        for (size_t i = pos + 1; i < text_.size(); i++) {
            unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '"') return long(i + 1);
            if (c < 0x20) return NetJsonInvalid;
            if (c == '\\') {
                if (++i >= text_.size()) return NetJsonInvalid;
                char e = text_[i];
                if (e == 'u') {
                    for (int k = 1; k <= 4; k++) {
                        if (i + k >= text_.size() || !std::isxdigit(uint8_t(text_[i + k]))) {
                            return NetJsonInvalid;
                        }
                    }
                    i += 4;
                } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                    return NetJsonInvalid;
                }
            }
        }
        return NetJsonInvalid;
    }

    // Follows the JSON number grammar: optional minus, a single 0 or a digit run, then an optional
    // fraction and exponent, each needing at least one digit. "-12.5e+3" is consumed whole; "01"
    // ends after the 0, leaving the 1 for the caller to reject; "1." is invalid.
    long number_end(size_t pos) const {
        size_t i = pos;
        auto digits = [&] {
            size_t start = i;
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9')
                i++;
            return i > start;
        };
        if (text_[i] == '-') i++;
        if (i < text_.size() && text_[i] == '0') {
            i++;
        } else if (!digits()) {
            return NetJsonInvalid;
        }
        if (i < text_.size() && text_[i] == '.') {
            i++;
            if (!digits()) return NetJsonInvalid;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            i++;
            if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) i++;
            if (!digits()) return NetJsonInvalid;
        }
        return long(i);
    }

    // Calls `visit(key, value_pos, value_end)` for each element of the container at `pos`
    // until it returns true. Returns the container's end, the position where the visit stopped
    // (as the value's start), or a negative result.
    template <typename Visit>
    long walk(size_t pos, int depth, Visit&& visit, bool* stopped) const {
        *stopped = false;
        if (depth > kMaxDepth) return NetJsonTooDeep;
        bool object = text_[pos] == '{';
        char close = object ? '}' : ']';
        size_t i = skip_ws(pos + 1);
        // An empty container ends right at its closing bracket without calling visit.
        if (i < text_.size() && text_[i] == close) return long(i + 1);
        while (true) {
            std::string_view key;
            if (object) {
                if (i >= text_.size() || text_[i] != '"') return NetJsonInvalid;
                long key_end = string_end(i);
                if (key_end < 0) return key_end;
                // The key is the raw text between the quotes; escapes are not decoded, so lookups
                // must use the escaped form.
                key = text_.substr(i + 1, size_t(key_end) - i - 2);
                i = skip_ws(size_t(key_end));
                if (i >= text_.size() || text_[i] != ':') return NetJsonInvalid;
                i = skip_ws(i + 1);
            }
            // Elements are measured one level deeper, which bounds the recursion through
            // container_end.
            long end = value_end(i, depth + 1);
            if (end < 0) return end;
            if (visit(key, i, size_t(end))) {
                *stopped = true;
                return long(i);
            }
            i = skip_ws(size_t(end));
            // After each value only a comma or the closing bracket may follow; a trailing comma as
            // in "[1,]" fails because value_end then sees the bracket.
            if (i >= text_.size()) return NetJsonInvalid;
            if (text_[i] == close) return long(i + 1);
            if (text_[i] != ',') return NetJsonInvalid;
            i = skip_ws(i + 1);
        }
    }

    // Validates a whole container by walking it with a visitor that never stops.
    long container_end(size_t pos, int depth) const {
        bool stopped = false;
        return walk(
            pos, depth, [](std::string_view, size_t, size_t) { return false; }, &stopped);
    }

  private:
    std::string_view text_;
};

// Encodes a code point as 1 to 4 UTF-8 bytes: 0xE9 becomes 0xC3 0xA9 (0xE9 >> 6 is 3, 0xE9 & 0x3F
// is 0x29).
void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | cp >> 6));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | cp >> 12));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | cp >> 18));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Reads the next four characters as hex; callers only pass text string_end has checked, so they
// are hex digits.
uint32_t hex4(std::string_view s) {
    return uint32_t(std::strtoul(std::string(s.substr(0, 4)).c_str(), nullptr, 16));
}

}  // namespace

// Returns the offset of the value at path and sets *length, or a negative NetJsonResult. For
// {"a":[1,{"b":2}]} and "$.a[1].b", the first step lands on the array, the second on its element
// numbered 1, the third on the 2, giving length 1. "$" alone returns the whole value.
long net_json_get(std::string_view json, std::string_view path, size_t* length) {
    Scanner scanner(json);
    if (path.empty() || path.front() != '$') return NetJsonInvalid;
    path.remove_prefix(1);
    size_t pos = scanner.skip_ws(0);
    long end = scanner.value_end(pos, 0);
    if (end < 0) return end;
    // The whole document must be one value with nothing but white space after it.
    if (scanner.skip_ws(size_t(end)) != json.size()) return NetJsonInvalid;
    int depth = 0;
    while (!path.empty()) {
        std::string_view name;
        long index = -1;
        if (path.front() == '.') {
            // A name runs to the next '.' or '['; stepping by name into anything but an object
            // gives NetJsonNotFound.
            size_t stop = path.find_first_of(".[", 1);
            name = path.substr(1, stop - 1);
            path = stop == std::string_view::npos ? std::string_view{} : path.substr(stop);
            if (json[pos] != '{') return NetJsonNotFound;
        } else if (path.front() == '[') {
            size_t close = path.find(']');
            // "[]" is invalid, and an index may hold decimal digits only.
            if (close == std::string_view::npos || close == 1) return NetJsonInvalid;
            index = 0;
            for (char c : path.substr(1, close - 1)) {
                if (c < '0' || c > '9') return NetJsonInvalid;
                index = index * 10 + (c - '0');
            }
            path.remove_prefix(close + 1);
            if (json[pos] != '[') return NetJsonNotFound;
        } else {
            return NetJsonInvalid;
        }
        // counter numbers array elements from 0; for objects the first key equal to name wins, so
        // later duplicates are unreachable.
        long counter = 0;
        size_t found_end = 0;
        bool stopped = false;
        long r = scanner.walk(
            pos, depth,
            [&](std::string_view key, size_t, size_t value_end) {
                bool hit = index < 0 ? key == name : counter++ == index;
                if (hit) found_end = value_end;
                return hit;
            },
            &stopped);
        if (r < 0) return r;
        if (!stopped) return NetJsonNotFound;
        // walk returned the start of the matched value and found_end holds its end; depth counts
        // the nesting for the limit on the next step.
        pos = size_t(r);
        end = long(found_end);
        depth++;
    }
    *length = size_t(end) - pos;
    return long(pos);
}

// An empty view when the path is missing or any error occurs.
std::string_view net_json_get_token(std::string_view json, std::string_view path) {
    size_t length = 0;
    long offset = net_json_get(json, path, &length);
    return offset < 0 ? std::string_view{} : json.substr(size_t(offset), length);
}

bool net_json_get_number(std::string_view json, std::string_view path, double* value) {
    std::string_view tok = net_json_get_token(json, path);
    // Only a number token passes, since it must start with a minus or a digit.
    if (tok.empty() || !(tok[0] == '-' || (tok[0] >= '0' && tok[0] <= '9'))) return false;
    *value = std::strtod(std::string(tok).c_str(), nullptr);
    return true;
}

bool net_json_get_bool(std::string_view json, std::string_view path, bool* value) {
    std::string_view tok = net_json_get_token(json, path);
    if (tok != "true" && tok != "false") return false;
    *value = tok == "true";
    return true;
}

long net_json_get_long(std::string_view json, std::string_view path, long fallback) {
    std::string_view tok = net_json_get_token(json, path);
    // Fractions and exponents ("1e3", "2.0") and values out of long's range (strtol sets ERANGE)
    // all give fallback.
    if (tok.empty() || tok.find_first_of(".eE") != std::string_view::npos) return fallback;
    if (!(tok[0] == '-' || (tok[0] >= '0' && tok[0] <= '9'))) return fallback;
    std::string text(tok);
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return fallback;
    return v;
}

bool net_json_unescape(std::string_view token, std::string* out) {
    out->clear();
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    if (Scanner(token).string_end(0) != long(token.size())) return false;
    std::string_view s = token.substr(1, token.size() - 2);
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            out->push_back(s[i]);
            continue;
        }
        char e = s[++i];
        switch (e) {
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                uint32_t cp = hex4(s.substr(i + 1));
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() &&
                    s.substr(i + 1, 2) == "\\u") {
                    uint32_t low = hex4(s.substr(i + 3));
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                append_utf8(out, cp);
                break;
            }
            default:
                out->push_back(e);
                break;
        }
    }
    return true;
}

// nullopt when the path is missing or the value found is not a string.
std::optional<std::string> net_json_get_string(std::string_view json, std::string_view path) {
    std::string_view tok = net_json_get_token(json, path);
    std::string out;
    if (!net_json_unescape(tok, &out)) return std::nullopt;
    return out;
}

// Iterates one container: call with offset 0 for the first element, then with the returned offset
// for each next one; 0 means no more elements or malformed text. *key is left empty for array
// elements.
size_t net_json_next(std::string_view container, size_t offset, std::string_view* key,
                     std::string_view* value) {
    Scanner scanner(container);
    size_t i = scanner.skip_ws(offset);
    if (i >= container.size()) return 0;
    bool object;
    if (offset == 0) {
        if (container[i] != '{' && container[i] != '[') return 0;
        object = container[i] == '{';
        i = scanner.skip_ws(i + 1);
    } else {
        // `offset` points just after the previous value: a separator or the closing bracket.
        object = container[scanner.skip_ws(0)] == '{';
        // A closing bracket here ends the iteration.
        if (container[i] != ',') return 0;
        i = scanner.skip_ws(i + 1);
    }
    if (i >= container.size()) return 0;
    *key = {};
    if (object) {
        if (container[i] != '"') return 0;
        long key_end = scanner.string_end(i);
        if (key_end < 0) return 0;
        *key = container.substr(i + 1, size_t(key_end) - i - 2);
        i = scanner.skip_ws(size_t(key_end));
        if (i >= container.size() || container[i] != ':') return 0;
        i = scanner.skip_ws(i + 1);
    }
    // Depth 1 counts the container itself against the nesting limit.
    long end = scanner.value_end(i, 1);
    if (end < 0) return 0;
    *value = container.substr(i, size_t(end) - i);
    return size_t(end);
}
