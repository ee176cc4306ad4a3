#include "lottie_slots.h"

#include <cjson/cJSON.h>

#include <memory>
#include <utility>

namespace {

struct JsonDelete {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

// A JSON object parsed from `text`, or null for anything else (an empty text too).
Json parse_object(std::string_view text) {
    Json json(cJSON_ParseWithLength(text.data(), text.size()));
    if (!cJSON_IsObject(json.get())) return nullptr;
    return json;
}

// Adds or replaces every member of `from` in `into` (both objects).
void merge_members(cJSON* into, const cJSON* from) {
    for (const cJSON* member = from->child; member; member = member->next) {
        cJSON* copy = cJSON_Duplicate(member, true);
        if (cJSON_GetObjectItemCaseSensitive(into, member->string)) {
            cJSON_ReplaceItemInObjectCaseSensitive(into, member->string, copy);
        } else {
            cJSON_AddItemToObject(into, member->string, copy);
        }
    }
}

// The slot's value for a property `{"sid": id, ...}`, or null when `node` is no such property or
// its slot has no value.
const cJSON* slot_value(const cJSON* node, const cJSON* slots) {
    if (!cJSON_IsObject(node)) return nullptr;
    const cJSON* sid = cJSON_GetObjectItemCaseSensitive(node, "sid");
    if (!cJSON_IsString(sid)) return nullptr;
    const cJSON* slot = cJSON_GetObjectItemCaseSensitive(slots, sid->valuestring);
    return cJSON_GetObjectItemCaseSensitive(slot, "p");
}

void inline_slots(cJSON* node, const cJSON* slots) {
    for (cJSON* child = node->child; child;) {
        cJSON* next = child->next;
        if (const cJSON* value = slot_value(child, slots)) {
            // The copy takes the property's place and its name (none in an array).
            if (cJSON* copy = cJSON_Duplicate(value, true)) {
                cJSON_free(copy->string);
                copy->string = child->string;
                child->string = nullptr;
                cJSON_ReplaceItemViaPointer(node, child, copy);
            }
        } else {
            inline_slots(child, slots);
        }
        child = next;
    }
}

bool has_layers(const cJSON* animation) {
    const cJSON* layers = cJSON_GetObjectItemCaseSensitive(animation, "layers");
    return cJSON_IsArray(layers) && cJSON_GetArraySize(layers) > 0;
}

std::string print(const cJSON* json) {
    char* text = cJSON_PrintUnformatted(json);
    std::string result = text ? text : "";
    cJSON_free(text);
    return result;
}

}  // namespace

bool lottie_slots_inline(std::string_view animation, std::string_view overrides, std::string* out) {
    Json root = parse_object(animation);
    if (!root || !has_layers(root.get())) return false;
    Json slots(cJSON_CreateObject());
    // The slot values themselves are not properties to replace: every "slots" member is taken out
    // (a text may name it more than once), the objects among them merged in order.
    while (cJSON* own = cJSON_DetachItemFromObjectCaseSensitive(root.get(), "slots")) {
        if (cJSON_IsObject(own)) merge_members(slots.get(), own);
        cJSON_Delete(own);
    }
    if (!overrides.empty()) {
        Json update = parse_object(overrides);
        if (!update) return false;
        merge_members(slots.get(), update.get());
    }
    inline_slots(root.get(), slots.get());
    std::string text = print(root.get());
    if (text.empty()) return false;
    *out = std::move(text);
    return true;
}

bool lottie_slots_merge(std::string* slots, std::string_view update) {
    Json merged = slots->empty() ? Json(cJSON_CreateObject()) : parse_object(*slots);
    Json added = parse_object(update);
    if (!merged || !added) return false;
    merge_members(merged.get(), added.get());
    *slots = print(merged.get());
    return true;
}
