/*
 * Builds one key/value pair and hands it to `ctx->out`. The first `key_count` variadic strings are
 * joined with `ctx->sep` to form the key. The remaining arguments become the value: they are
 * formatted with `format`, or, when `format` is null, the next argument is taken as the value
 * string.
 */
#include "toolbox/property.h"

#include <cstdarg>

#include "tamo.h"

void property_value_out(PropertyValueContext* ctx, const char* format, size_t key_count, ...) {
    tamo_check(ctx != nullptr && ctx->key != nullptr && ctx->value != nullptr &&
               ctx->out != nullptr);
    va_list args;
    va_start(args, key_count);
    tamo_string_reset(ctx->key);
    for (size_t i = 0; i < key_count; i++) {
        tamo_string_cat_str(ctx->key, va_arg(args, const char*));
        if (i + 1 < key_count) tamo_string_push_back(ctx->key, ctx->sep);
    }
    if (format != nullptr) {
        tamo_string_vprintf(ctx->value, format, args);
    } else {
        tamo_string_set_str(ctx->value, va_arg(args, const char*));
    }
    va_end(args);
    ctx->out(tamo_string_get_cstr(ctx->key), tamo_string_get_cstr(ctx->value), ctx->last,
             ctx->context);
}
