// Slot inlining on its own: the texts a renderer without slots gets.
#include <gtest/gtest.h>

#include <string>

#include "lottie_slots.h"

namespace {

// Each case gives the animation text, the override text (empty when there is none) and the text
// the call must write; the loop checks that the return value is true exactly when expected is
// non-null.
struct InlineCase {
    const char* name;
    const char* animation;
    const char* overrides;
    const char* expected;  // null: refused
};

// Every accepted case drops the top-level "slots" object from the output, and each {"sid": ...}
// object whose slot is found becomes that slot's "p" value. References to a missing slot, to a
// slot without "p", or with a sid that is not a string are left as they are, "sid" included. The
// last six cases show refusal for text that is not a JSON object with a non-empty "layers" array,
// and for overrides that are not a JSON object.
const InlineCase kInlineCases[] = {
    {"the file's slot", R"({"slots":{"c":{"p":{"k":[1,0,0]}}},"layers":[{"c":{"sid":"c"}}]})", "",
     R"({"layers":[{"c":{"k":[1,0,0]}}]})"},
    {"an override wins and keeps the other slots",
     R"({"slots":{"c":{"p":{"k":1}},"o":{"p":{"k":50}}},"layers":[{"c":{"sid":"c"},"o":{"sid":"o"}}]})",
     R"({"c":{"p":{"k":2}}})", R"({"layers":[{"c":{"k":2},"o":{"k":50}}]})"},
    {"an override of a slot the file lacks",
     R"({"layers":[{"shapes":[{"c":{"sid":"new","k":0}}]}]})", R"({"new":{"p":{"k":[0,1]}}})",
     R"({"layers":[{"shapes":[{"c":{"k":[0,1]}}]}]})"},
    {"deep in nested layers and arrays",
     R"({"slots":{"s":{"p":{"k":7}}},"layers":[{"layers":[[{"x":{"sid":"s"}}]]}]})", "",
     R"({"layers":[{"layers":[[{"x":{"k":7}}]]}]})"},
    {"no such slot, or a slot with no value: unchanged",
     R"({"slots":{"e":{}},"layers":[{"a":{"sid":"gone","k":3},"b":{"sid":"e","k":4}}]})", "",
     R"({"layers":[{"a":{"sid":"gone","k":3},"b":{"sid":"e","k":4}}]})"},
    {"a sid that is no text", R"({"layers":[{"a":{"sid":5}}]})", R"({"5":{"p":1}})",
     R"({"layers":[{"a":{"sid":5}}]})"},
    {"not JSON", "not json", "", nullptr},
    {"no layers", R"({"slots":{}})", "", nullptr},
    {"empty layers", R"({"layers":[]})", "", nullptr},
    {"layers not an array", R"({"layers":{}})", "", nullptr},
    {"an override that is no object", R"({"layers":[{}]})", "[1]", nullptr},
    {"an override that is no JSON", R"({"layers":[{}]})", "{", nullptr},
};

TEST(LottieSlots, Inline) {
    for (const InlineCase& c : kInlineCases) {
        SCOPED_TRACE(c.name);
        // Seeded with a marker so that a refused call can be shown to leave the output unwritten.
        std::string out = "untouched";
        EXPECT_EQ(lottie_slots_inline(c.animation, c.overrides, &out), c.expected != nullptr);
        EXPECT_EQ(out, c.expected ? c.expected : "untouched");
    }
}

// Merges accumulate into one object: a later value for a key replaces the earlier one in place, so
// "b" stays after "a", and the result is written back compactly.
TEST(LottieSlots, MergeAddsUp) {
    std::string slots;
    EXPECT_TRUE(lottie_slots_merge(&slots, R"({"a":{"p":1},"b":{"p":2}})"));
    EXPECT_TRUE(lottie_slots_merge(&slots, R"({"b":{"p":3}})"));
    EXPECT_EQ(slots, R"({"a":{"p":1},"b":{"p":3}})");
    // Empty text, an array, broken JSON and a bare number are each refused, and the accumulated
    // slots stay exactly as the two good merges left them.
    for (const char* bad : {"", "[]", "{", "3"}) {
        EXPECT_FALSE(lottie_slots_merge(&slots, bad)) << bad;
        EXPECT_EQ(slots, R"({"a":{"p":1},"b":{"p":3}})");
    }
}

}  // namespace
