// Fuzz target of the Lottie slot inlining: the input is an animation text and, after the first
// zero byte, an override text. Whatever the texts, inlining must not crash; an accepted result is
// a Lottie object without "slots", and inlining it again changes nothing.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lottie_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view animation = input.substr(0, split);
    const std::string_view overrides =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    std::string slots;
    lottie_slots_merge(&slots, overrides);

    std::string out;
    if (!lottie_slots_inline(animation, overrides, &out)) return 0;
    cJSON* parsed = cJSON_Parse(out.c_str());
    if (!cJSON_IsObject(parsed) || cJSON_GetObjectItemCaseSensitive(parsed, "slots") ||
        !cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(parsed, "layers"))) {
        std::abort();
    }
    cJSON_Delete(parsed);
    std::string again;
    if (!lottie_slots_inline(out, "", &again) || again != out) std::abort();
    return 0;
}
