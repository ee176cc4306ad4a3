// JSON path lookups on raw JSON text, without building a tree: the handlers of the HTTP API read
// a few members of a request body and walk arrays of objects. Any thread; no allocation except
// where a std::string is returned.
//
// Paths: "$" is the whole document, ".name" selects an object member, "[n]" an array element,
// e.g. "$.elements[0].id". Lookups validate the text they walk; a document that is not valid
// JSON up to the member looked for yields NetJsonInvalid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum NetJsonResult : int {
    NetJsonNotFound = -1,
    NetJsonInvalid = -2,
    NetJsonTooDeep = -3,  // nesting deeper than the lookups follow (64 levels)
};

// Finds the value at `path`. Returns its offset in `json` and stores the length of its text in
// `length` (a string token includes its quotes), or a negative NetJsonResult.
long net_json_get(std::string_view json, std::string_view path, size_t* length);
// The raw text of the value at `path`, empty when absent or invalid.
std::string_view net_json_get_token(std::string_view json, std::string_view path);

// Typed lookups: false (or std::nullopt) when the value is absent or of another type.
bool net_json_get_number(std::string_view json, std::string_view path, double* value);
bool net_json_get_bool(std::string_view json, std::string_view path, bool* value);
// An integer value (a number with no fraction that fits a long); `fallback` otherwise.
long net_json_get_long(std::string_view json, std::string_view path, long fallback);
// A string value with its escapes decoded (\uXXXX as UTF-8, surrogate pairs joined).
std::optional<std::string> net_json_get_string(std::string_view json, std::string_view path);

// Iterates over the members of an object or the elements of an array given as raw text.
// Start with offset 0; each call stores the next key (empty for arrays; the raw key text without
// quotes) and value token and returns the offset for the next call, or 0 when there are no more
// elements or the text is invalid.
size_t net_json_next(std::string_view container, size_t offset, std::string_view* key,
                     std::string_view* value);

// Decodes a string token (with its quotes) into `out`. False when it is not a valid string.
bool net_json_unescape(std::string_view token, std::string* out);
