// TamoString: the system's growable text. A heap object holding a zero-terminated byte string of
// any length; short contents live inside the object, longer ones in a heap buffer that grows as
// needed. Sizes, positions and characters are bytes; only tamo_string_utf8_length reads UTF-8.
//
// A string belongs to one thread at a time; none of these calls may be made from an interrupt
// (they allocate). A null string, or an index beyond the contents where one is checked, stops
// the system with the failed condition's text. Allocation failure stops it as well.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef struct TamoString TamoString;

// Result of the search functions when nothing is found.
#define TAMO_STRING_NOT_FOUND SIZE_MAX

// Creation and release; every alloc is paired with tamo_string_free by the same owner.
TamoString* tamo_string_alloc();
TamoString* tamo_string_alloc_set(const TamoString* other);
TamoString* tamo_string_alloc_set_str(const char* text);
TamoString* tamo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
TamoString* tamo_string_alloc_vprintf(const char* format, va_list arguments)
    __attribute__((format(printf, 1, 0)));
void tamo_string_free(TamoString* string);
// Empties the string and releases its heap buffer.
void tamo_string_reset(TamoString* string);
// Makes room for `capacity` bytes (plus the terminating zero) without changing the contents.
void tamo_string_reserve(TamoString* string, size_t capacity);
// `destination` takes over the contents of `source`; `source` is freed.
void tamo_string_move(TamoString* destination, TamoString* source);

// Reading.
const char* tamo_string_get_cstr(const TamoString* string);  // valid until the next change
size_t tamo_string_size(const TamoString* string);
bool tamo_string_empty(const TamoString* string);
char tamo_string_get_char(const TamoString* string, size_t index);  // index < size
size_t tamo_string_hash(const TamoString* string);
size_t tamo_string_utf8_length(const TamoString* string);  // code points

// Comparison in byte order: negative, 0 or positive.
int tamo_string_cmp(const TamoString* string, const TamoString* other);
int tamo_string_cmp_str(const TamoString* string, const char* text);
int tamo_string_cmpi_str(const TamoString* string, const char* text);  // ASCII case ignored
bool tamo_string_equal(const TamoString* string, const TamoString* other);
bool tamo_string_equal_str(const TamoString* string, const char* text);
bool tamo_string_start_with(const TamoString* string, const TamoString* prefix);
bool tamo_string_start_with_str(const TamoString* string, const char* prefix);
bool tamo_string_end_with_str(const TamoString* string, const char* suffix);

// Search: positions at or after `start`, or TAMO_STRING_NOT_FOUND.
size_t tamo_string_search_str(const TamoString* string, const char* needle, size_t start);
size_t tamo_string_search_char(const TamoString* string, char c, size_t start);
// The last occurrence in the part from `start` to the end.
size_t tamo_string_search_rchar(const TamoString* string, char c, size_t start);

// Changing.
void tamo_string_set(TamoString* string, const TamoString* source);
void tamo_string_set_str(TamoString* string, const char* text);
// The part of `source` of `length` bytes at `offset` (offset <= source size; length is clipped).
void tamo_string_set_n(TamoString* string, const TamoString* source, size_t offset, size_t length);
void tamo_string_set_char(TamoString* string, size_t index, char c);  // index < size
void tamo_string_cat(TamoString* string, const TamoString* other);
void tamo_string_cat_str(TamoString* string, const char* text);
void tamo_string_push_back(TamoString* string, char c);

// Replace (printf) or append (cat_printf) formatted text; return the formatter's result:
// characters produced, negative on a format error (the contents are then empty, or unchanged
// for the cat forms).
int tamo_string_printf(TamoString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int tamo_string_vprintf(TamoString* string, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
int tamo_string_cat_printf(TamoString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int tamo_string_cat_vprintf(TamoString* string, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

void tamo_string_left(TamoString* string, size_t n);           // keep the first n bytes
void tamo_string_right(TamoString* string, size_t i);          // drop the first i bytes
void tamo_string_mid(TamoString* string, size_t i, size_t n);  // right(i), then left(n)
// Removes every leading and trailing byte that is one of `characters`.
void tamo_string_trim(TamoString* string, const char* characters);
// Replaces `length` bytes at `position` (<= size; length is clipped) with `text`.
void tamo_string_replace_at(TamoString* string, size_t position, size_t length, const char* text);
// Replaces the first occurrence of `old_text` at or after `start` by `new_text`; returns its
// position, or TAMO_STRING_NOT_FOUND when there is none.
size_t tamo_string_replace_str(TamoString* string, const char* old_text, const char* new_text,
                               size_t start);
void tamo_string_to_upper_in_place(TamoString* string);
