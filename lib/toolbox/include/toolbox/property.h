// The key/value printer of information commands: builds a key from parts joined by a separator
// and a value from a format, and hands both to an output callback.
//
// Thread context: one thread at a time per context; no blocking of its own (the callback may).
#pragma once

#include <cstddef>

typedef struct TamoString TamoString;

// Called with the built key and value, the context's `last` flag and its `context`.
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    TamoString* key;    // scratch, owned by whoever set up the context
    TamoString* value;  // scratch
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
} PropertyValueContext;

// The key is the `key_count` texts that follow, joined by `sep`; the value is `format` applied to
// the arguments after them, or with a null format the next argument as a text.
void property_value_out(PropertyValueContext* ctx, const char* format, size_t key_count, ...);
