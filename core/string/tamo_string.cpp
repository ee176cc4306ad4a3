/*
 * Implements a growable byte string that keeps short text in a 23-byte buffer inside the object
 * and moves to a malloc'd buffer once it outgrows it. Every edit keeps a zero byte after size
 * bytes. Edits funnel through grow, which reallocates by at least doubling, resize, which sets
 * length and terminator, and splice, which shifts the tail and copies in new text. Strings are
 * malloc'd and placement-constructed, so tamo_string_free runs the destructor and frees both the
 * heap buffer and the object.
 */
#include "tamo_string.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "check/tamo_check.h"

// A violated invariant stops the system with the condition's text, as a failed assertion does.
#define STRING_REQUIRE(condition)                 \
    do {                                          \
        if (!(condition)) tamo_crash(#condition); \
    } while (0)

struct TamoString {
    static constexpr size_t kInlineCapacity = 23;

    TamoString() = default;
    TamoString(const TamoString&) = delete;
    TamoString& operator=(const TamoString&) = delete;

    // While the text is short this points at inline_buffer of the same object, so a bytewise copy
    // would point into the original; copying is deleted.
    char* data = inline_buffer;  // inline_buffer or a heap buffer
    size_t size = 0;
    size_t capacity = kInlineCapacity;  // bytes that fit, without the terminating zero
    char inline_buffer[kInlineCapacity + 1] = {};

    bool on_heap() const { return data != inline_buffer; }
    std::string_view view() const { return {data, size}; }
};

namespace {

constexpr size_t kNotFound = TAMO_STRING_NOT_FOUND;

// Grows the buffer to hold at least `wanted` bytes, doubling to keep appends amortised.
void grow(TamoString* s, size_t wanted) {
    if (wanted <= s->capacity) return;
    // A full inline string of 23 bytes asked for 24 gets max(24, 46) = 46, and the malloc adds one
    // byte for the terminator.
    const size_t capacity = std::max(wanted, s->capacity * 2);
    auto* buffer = static_cast<char*>(std::malloc(capacity + 1));
    // Copies size + 1 bytes so the terminator moves too; only a heap buffer is freed, never
    // inline_buffer.
    std::memcpy(buffer, s->data, s->size + 1);
    if (s->on_heap()) std::free(s->data);
    s->data = buffer;
    s->capacity = capacity;
}

// Shrinking keeps the buffer; when growing, the bytes between the old and new size hold whatever
// the buffer had until the caller writes them.
void resize(TamoString* s, size_t size) {
    grow(s, size);
    s->size = size;
    s->data[size] = '\0';
}

// Replaces `length` bytes at `position` with `text`; `text` may point into the string itself.
void splice(TamoString* s, size_t position, size_t length, std::string_view text) {
    // Callers keep position + length within size. Example: size 10, position 2, length 3 and five
    // new bytes give new_size 12, and the 5-byte tail moves from offset 5 to offset 7.
    const size_t old_size = s->size;
    const size_t new_size = old_size - length + text.size();
    // The range covers the whole buffer including the terminator slot, not just size, so any
    // pointer into the buffer takes the copy path.
    if (text.data() >= s->data && text.data() < s->data + s->capacity + 1) {
        // Copy first: the source moves or is overwritten below.
        TamoString copy;
        resize(&copy, text.size());
        std::memcpy(copy.data, text.data(), text.size());
        // The text now lies in the local copy, outside s, so this call takes the direct path and
        // does not recurse again.
        splice(s, position, length, copy.view());
        if (copy.on_heap()) std::free(copy.data);
        return;
    }
    grow(s, new_size);
    // memmove, because the tail's source and destination ranges can overlap.
    std::memmove(s->data + position + text.size(), s->data + position + length,
                 old_size - position - length);
    // Guarded so an empty view, whose data may be null, never reaches memcpy.
    if (!text.empty()) std::memcpy(s->data + position, text.data(), text.size());
    s->size = new_size;
    s->data[new_size] = '\0';
}

void assign(TamoString* s, std::string_view text) {
    splice(s, 0, s->size, text);
}

int compare(std::string_view a, std::string_view b) {
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// ASCII only: bytes outside A to Z, UTF-8 bytes included, pass through unchanged.
unsigned char to_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

TamoString* tamo_string_alloc() {
    void* memory = std::malloc(sizeof(TamoString));
    return new (memory) TamoString();
}

TamoString* tamo_string_alloc_set(const TamoString* other) {
    STRING_REQUIRE(other != nullptr);
    TamoString* s = tamo_string_alloc();
    assign(s, other->view());
    return s;
}

TamoString* tamo_string_alloc_set_str(const char* text) {
    STRING_REQUIRE(text != nullptr);
    TamoString* s = tamo_string_alloc();
    assign(s, text);
    return s;
}

TamoString* tamo_string_alloc_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    TamoString* s = tamo_string_alloc_vprintf(format, arguments);
    va_end(arguments);
    return s;
}

TamoString* tamo_string_alloc_vprintf(const char* format, va_list arguments) {
    TamoString* s = tamo_string_alloc();
    tamo_string_vprintf(s, format, arguments);
    return s;
}

void tamo_string_free(TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    if (string->on_heap()) std::free(string->data);
    string->~TamoString();
    std::free(string);
}

void tamo_string_reset(TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    if (string->on_heap()) std::free(string->data);
    string->data = string->inline_buffer;
    string->capacity = TamoString::kInlineCapacity;
    string->size = 0;
    string->data[0] = '\0';
}

void tamo_string_reserve(TamoString* string, size_t capacity) {
    STRING_REQUIRE(string != nullptr);
    grow(string, capacity);
}

void tamo_string_move(TamoString* destination, TamoString* source) {
    STRING_REQUIRE(destination != nullptr);
    STRING_REQUIRE(source != nullptr);
    STRING_REQUIRE(destination != source);
    tamo_string_reset(destination);
    // A heap buffer is handed over by pointer; pointing source back at its inline buffer keeps
    // tamo_string_free(source) from freeing the buffer destination now owns. Inline text lives
    // inside source, so it is copied instead.
    if (source->on_heap()) {
        destination->data = source->data;
        destination->size = source->size;
        destination->capacity = source->capacity;
        source->data = source->inline_buffer;
    } else {
        assign(destination, source->view());
    }
    tamo_string_free(source);
}

const char* tamo_string_get_cstr(const TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    return string->data;
}

size_t tamo_string_size(const TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    return string->size;
}

bool tamo_string_empty(const TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    return string->size == 0;
}

char tamo_string_get_char(const TamoString* string, size_t index) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(index < string->size);
    return string->data[index];
}

size_t tamo_string_hash(const TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    // FNV-1a: nothing stored depends on the values, only equal texts must hash equal.
    uint32_t hash = 2166136261u;
    for (const char c : string->view()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

size_t tamo_string_utf8_length(const TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" stored as two
    // bytes counts once.
    return static_cast<size_t>(std::count_if(string->view().begin(), string->view().end(),
                                             [](char c) { return (c & 0xC0) != 0x80; }));
}

int tamo_string_cmp(const TamoString* string, const TamoString* other) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(other != nullptr);
    return compare(string->view(), other->view());
}

int tamo_string_cmp_str(const TamoString* string, const char* text) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(text != nullptr);
    return compare(string->view(), text);
}

int tamo_string_cmpi_str(const TamoString* string, const char* text) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(text != nullptr);
    const std::string_view a = string->view();
    const std::string_view b = text;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = to_lower(static_cast<unsigned char>(a[i]));
        const unsigned char y = to_lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // After equal common bytes the shorter text sorts first: "abc" against "ABCD" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool tamo_string_equal(const TamoString* string, const TamoString* other) {
    return tamo_string_cmp(string, other) == 0;
}

bool tamo_string_equal_str(const TamoString* string, const char* text) {
    return tamo_string_cmp_str(string, text) == 0;
}

bool tamo_string_start_with(const TamoString* string, const TamoString* prefix) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(prefix != nullptr);
    return string->view().starts_with(prefix->view());
}

bool tamo_string_start_with_str(const TamoString* string, const char* prefix) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(prefix != nullptr);
    return string->view().starts_with(prefix);
}

bool tamo_string_end_with_str(const TamoString* string, const char* suffix) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(suffix != nullptr);
    return string->view().ends_with(suffix);
}

size_t tamo_string_search_str(const TamoString* string, const char* needle, size_t start) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(needle != nullptr);
    // start equal to size is allowed, so an empty needle is found at the end.
    if (start > string->size) return kNotFound;
    const size_t found = string->view().find(needle, start);
    return found == std::string_view::npos ? kNotFound : found;
}

size_t tamo_string_search_char(const TamoString* string, char c, size_t start) {
    STRING_REQUIRE(string != nullptr);
    if (start >= string->size) return kNotFound;
    const size_t found = string->view().find(c, start);
    return found == std::string_view::npos ? kNotFound : found;
}

size_t tamo_string_search_rchar(const TamoString* string, char c, size_t start) {
    STRING_REQUIRE(string != nullptr);
    if (start >= string->size) return kNotFound;
    const size_t found = string->view().rfind(c);
    return (found == std::string_view::npos || found < start) ? kNotFound : found;
}

void tamo_string_set(TamoString* string, const TamoString* source) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(source != nullptr);
    assign(string, source->view());
}

void tamo_string_set_str(TamoString* string, const char* text) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(text != nullptr);
    assign(string, text);
}

void tamo_string_set_n(TamoString* string, const TamoString* source, size_t offset, size_t length) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(source != nullptr);
    STRING_REQUIRE(offset <= source->size);
    // substr clamps length to what follows offset, so an oversized length takes the rest, and
    // offset == size gives an empty string.
    assign(string, source->view().substr(offset, length));
}

void tamo_string_set_char(TamoString* string, size_t index, char c) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(index < string->size);
    string->data[index] = c;
}

void tamo_string_cat(TamoString* string, const TamoString* other) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(other != nullptr);
    splice(string, string->size, 0, other->view());
}

void tamo_string_cat_str(TamoString* string, const char* text) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(text != nullptr);
    splice(string, string->size, 0, text);
}

void tamo_string_push_back(TamoString* string, char c) {
    STRING_REQUIRE(string != nullptr);
    // resize writes the new terminator, and the char then goes into the old terminator's slot.
    resize(string, string->size + 1);
    string->data[string->size - 1] = c;
}

int tamo_string_printf(TamoString* string, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = tamo_string_vprintf(string, format, arguments);
    va_end(arguments);
    return result;
}

int tamo_string_vprintf(TamoString* string, const char* format, va_list arguments) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(format != nullptr);
    // Format into a fresh buffer, so that arguments that point into the string stay valid.
    TamoString formatted;
    va_list retry;
    // The first vsnprintf consumes arguments, so the retry needs its own copy.
    va_copy(retry, arguments);
    int result = std::vsnprintf(formatted.data, formatted.capacity + 1, format, arguments);
    // Example: a 30-byte result exceeds the 23-byte inline capacity, grow makes it max(30, 46) =
    // 46, and the second call writes all 30 bytes. A negative result leaves an empty string.
    if (result > 0 && static_cast<size_t>(result) > formatted.capacity) {
        grow(&formatted, static_cast<size_t>(result));
        result = std::vsnprintf(formatted.data, formatted.capacity + 1, format, retry);
    }
    va_end(retry);
    formatted.size = result > 0 ? static_cast<size_t>(result) : 0;
    formatted.data[formatted.size] = '\0';

    if (formatted.on_heap()) {
        // Takes over the formatted heap buffer after freeing string's old one; inline text is
        // copied because formatted's storage ends with this call.
        if (string->on_heap()) std::free(string->data);
        string->data = formatted.data;
        string->size = formatted.size;
        string->capacity = formatted.capacity;
    } else {
        assign(string, formatted.view());
    }
    return result;
}

int tamo_string_cat_printf(TamoString* string, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = tamo_string_cat_vprintf(string, format, arguments);
    va_end(arguments);
    return result;
}

int tamo_string_cat_vprintf(TamoString* string, const char* format, va_list arguments) {
    STRING_REQUIRE(string != nullptr);
    TamoString* formatted = tamo_string_alloc();
    const int result = tamo_string_vprintf(formatted, format, arguments);
    // A negative result leaves string unchanged.
    if (result >= 0) tamo_string_cat(string, formatted);
    tamo_string_free(formatted);
    return result;
}

void tamo_string_left(TamoString* string, size_t n) {
    STRING_REQUIRE(string != nullptr);
    if (n < string->size) resize(string, n);
}

void tamo_string_right(TamoString* string, size_t i) {
    STRING_REQUIRE(string != nullptr);
    // Drops the first i bytes and keeps the rest: "hello" with i = 2 becomes "llo"; an i past the
    // end empties it.
    splice(string, 0, std::min(i, string->size), {});
}

void tamo_string_mid(TamoString* string, size_t i, size_t n) {
    // "hello" with i = 1 and n = 3 becomes "ello", then "ell".
    tamo_string_right(string, i);
    tamo_string_left(string, n);
}

void tamo_string_trim(TamoString* string, const char* characters) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(characters != nullptr);
    const std::string_view text = string->view();
    // An empty string, or one made only of trimmed bytes, ends empty.
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        resize(string, 0);
        return;
    }
    const size_t last = text.find_last_not_of(characters);
    // The end is cut first, so first still indexes the same byte: "  ab " trimmed of spaces has
    // first 2 and last 3, becomes "  ab", then "ab".
    resize(string, last + 1);
    splice(string, 0, first, {});
}

void tamo_string_replace_at(TamoString* string, size_t position, size_t length, const char* text) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(text != nullptr);
    STRING_REQUIRE(position <= string->size);
    // length is clamped to the bytes after position, so an oversized length replaces through the
    // end.
    splice(string, position, std::min(length, string->size - position), text);
}

size_t tamo_string_replace_str(TamoString* string, const char* old_text, const char* new_text,
                               size_t start) {
    STRING_REQUIRE(new_text != nullptr);
    // Only the first match at or after start is replaced; when none is found the string is
    // untouched and the not-found value is returned. The search checks string and old_text for
    // null.
    const size_t position = tamo_string_search_str(string, old_text, start);
    if (position != kNotFound) splice(string, position, std::strlen(old_text), new_text);
    return position;
}

void tamo_string_to_upper_in_place(TamoString* string) {
    STRING_REQUIRE(string != nullptr);
    // ASCII only; every other byte is left as it is.
    for (size_t i = 0; i < string->size; ++i) {
        const char c = string->data[i];
        if (c >= 'a' && c <= 'z') string->data[i] = static_cast<char>(c - 'a' + 'A');
    }
}
