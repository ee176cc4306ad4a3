/*
 * Checks the JSON path getters and the member iterator on one sample document: typed lookups
 * return the value, or the given default, false or an empty optional when the path is missing or
 * the type differs. Malformed text and overly deep nesting give distinct codes, and net_json_next
 * walks objects and arrays by offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/json.h"

namespace {

constexpr std::string_view kDraw = R"({
  "app_id": "one",
  "elements": [
    {"id": "a", "type": "text", "text": "Hi \u00e9\ud83d\ude00", "x": 1, "y": 2},
    {"id": "b", "type": "image", "path": "p.png", "x": -1, "timeout": 2.5}
  ],
  "flag": true
})";

TEST(JsonPath, FindsMembersAndElements) {
    EXPECT_EQ(net_json_get_string(kDraw, "$.app_id"), "one");
    std::string_view elements = net_json_get_token(kDraw, "$.elements");
    ASSERT_GT(elements.size(), 1u);
    EXPECT_EQ(elements.front(), '[');
    EXPECT_EQ(net_json_get_long(kDraw, "$.elements[0].x", -1), 1);
    // A default of 7 differs from the stored -1, so the test sees the read value rather than the
    // fallback.
    EXPECT_EQ(net_json_get_long(kDraw, "$.elements[1].x", 7), -1);
    EXPECT_EQ(net_json_get_long(kDraw, "$.elements[1].timeout", -1), -1);  // not an integer
    EXPECT_EQ(net_json_get_long(kDraw, "$.elements[1].y", -1), -1);        // absent
    EXPECT_EQ(net_json_get_string(kDraw, "$.elements[0].text"), "Hi \xc3\xa9\xf0\x9f\x98\x80");
    bool flag = false;
    EXPECT_TRUE(net_json_get_bool(kDraw, "$.flag", &flag));
    EXPECT_TRUE(flag);
    double d = 0;
    EXPECT_TRUE(net_json_get_number(kDraw, "$.elements[1].timeout", &d));
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_FALSE(net_json_get_string(kDraw, "$.elements[0].x").has_value());
    size_t length = 0;
    // Index 2 is past the two elements, and a string has no members.
    EXPECT_EQ(net_json_get(kDraw, "$.elements[2]", &length), NetJsonNotFound);
    EXPECT_EQ(net_json_get(kDraw, "$.app_id.x", &length), NetJsonNotFound);
}

TEST(JsonPath, RejectsInvalidDocuments) {
    size_t length = 0;
    // A trailing comma, a leading zero, an unterminated string, text after the value, an unquoted
    // key, an unknown escape, empty input and a misspelled literal.
    for (std::string_view bad : {R"({"a":1,})", R"({"a":01})", R"({"a":"x)", R"({"a":1} x)",
                                 R"({a:1})", R"(["\q"])", "", R"({"a":tru})"}) {
        EXPECT_EQ(net_json_get(bad, "$.a", &length), NetJsonInvalid) << bad;
    }
    // One hundred nested arrays, well formed, exceed the depth the parser allows.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_EQ(net_json_get(deep, "$", &length), NetJsonTooDeep);
}

TEST(JsonIterator, WalksObjectsAndArrays) {
    std::string_view elements = net_json_get_token(kDraw, "$.elements");
    std::vector<std::string> ids;
    std::string_view key;
    std::string_view value;
    // net_json_next returns the offset after each item and 0 at the end, so starting at 0 visits
    // each element; array elements have no key.
    for (size_t off = 0; (off = net_json_next(elements, off, &key, &value)) != 0;) {
        EXPECT_TRUE(key.empty());
        ids.push_back(*net_json_get_string(value, "$.id"));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

    std::vector<std::string> keys;
    for (size_t off = 0;
         (off = net_json_next(R"({"x": 1, "y": [2], "z": {}})", off, &key, &value)) != 0;) {
        // Values come back as their raw text, brackets included.
        keys.push_back(std::string(key) + "=" + std::string(value));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"x=1", "y=[2]", "z={}"}));
    EXPECT_EQ(net_json_next("[]", 0, &key, &value), 0u);
}

}  // namespace
