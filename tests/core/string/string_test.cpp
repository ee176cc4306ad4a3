/*
 * Checks the TamoString API through a small owning wrapper, so that each test frees its strings
 * even when a check fails part way. The wrapper is a std::unique_ptr that calls tamo_string_free,
 * and text_of copies the text out for comparisons. The tests cover searching, cutting and
 * trimming, UTF-8 counting, replacing, comparing and hashing, formatting past the inline buffer,
 * editing and moving. One test runs on the simulated CPU to show that both the string and its text
 * live in the firmware heap. Death tests confirm that a broken precondition ends in the crash
 * path, and that the message names the failed condition.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core_test_support.h"

namespace {

using testing::HasSubstr;

// Lets String free through tamo_string_free, so each string in these tests is released when it
// goes out of scope.
struct StringDeleter {
    void operator()(TamoString* s) const { tamo_string_free(s); }
};
using String = std::unique_ptr<TamoString, StringDeleter>;

String make(const char* text) {
    return String(tamo_string_alloc_set_str(text));
}

// Copies the text into a std::string, so the comparison does not depend on the string's buffer
// staying unchanged.
std::string text_of(const String& s) {
    return tamo_string_get_cstr(s.get());
}

// In "/ext/apps_data/tuvo" the slashes sit at 0, 4 and 14. rchar from 0 finds the last one, 14,
// and from 15 it finds none, so the start bounds the search from below. char from 1 skips index 0
// and finds 4. "apps" starts at 5, so a search from 6 misses it.
TEST(TamoString, SearchesFindFirstAndLastOccurrences) {
    const String path = make("/ext/apps_data/tuvo");
    EXPECT_EQ(tamo_string_search_rchar(path.get(), '/', 0), 14u);
    EXPECT_EQ(tamo_string_search_rchar(path.get(), '/', 15), TAMO_STRING_NOT_FOUND);
    EXPECT_EQ(tamo_string_search_char(path.get(), '/', 1), 4u);
    EXPECT_EQ(tamo_string_search_str(path.get(), "apps", 0), 5u);
    EXPECT_EQ(tamo_string_search_str(path.get(), "apps", 6), TAMO_STRING_NOT_FOUND);

    const String plain = make("no slashes");
    EXPECT_EQ(tamo_string_search_rchar(plain.get(), '/', 0), TAMO_STRING_NOT_FOUND);
    EXPECT_EQ(tamo_string_search_char(plain.get(), '/', 0), TAMO_STRING_NOT_FOUND);
}

TEST(TamoString, CutsAndTrims) {
    const String s = make("abcdef");
    // Takes 3 characters starting at index 2 of "abcdef".
    tamo_string_mid(s.get(), 2, 3);
    EXPECT_EQ(text_of(s), "cde");

    const String t = make("abc");
    // A count longer than the string keeps it whole.
    tamo_string_left(t.get(), 10);
    EXPECT_EQ(text_of(t), "abc");
    // The argument acts as a start index. Index 5 lies past the end of "abc", so the result is
    // empty.
    tamo_string_right(t.get(), 5);
    EXPECT_TRUE(tamo_string_empty(t.get()));

    const String padded = make("\t hello \r\n");
    // Trim strips any of the listed characters from both ends only.
    tamo_string_trim(padded.get(), " \n\r\t");
    EXPECT_EQ(text_of(padded), "hello");

    // A string made only of trimmed characters ends with size 0.
    const String blank = make(" \t ");
    tamo_string_trim(blank.get(), " \t");
    EXPECT_EQ(tamo_string_size(blank.get()), 0u);
}

// A two-byte UTF-8 sequence followed by 'a' counts as 2 code points but 3 bytes.
TEST(TamoString, CountsUtf8CodePointsAndBytes) {
    const String s = make(
        "\xC3\xA9"
        "a");
    EXPECT_EQ(tamo_string_utf8_length(s.get()), 2u);
    EXPECT_EQ(tamo_string_size(s.get()), 3u);
}

TEST(TamoString, ReplacesAtAndByText) {
    const String s = make("xaya");
    // The search starts at index 2, so the first "a" is skipped. The one at 3 becomes "bb", and 3
    // is returned.
    EXPECT_EQ(tamo_string_replace_str(s.get(), "a", "bb", 2), 3u);
    EXPECT_EQ(text_of(s), "xaybb");
    // A miss returns TAMO_STRING_NOT_FOUND and leaves the text unchanged.
    EXPECT_EQ(tamo_string_replace_str(s.get(), "q", "z", 0), TAMO_STRING_NOT_FOUND);
    EXPECT_EQ(text_of(s), "xaybb");

    // Replaces 2 characters from index 1 ("ay" in "xaybb"), giving "x--bb".
    tamo_string_replace_at(s.get(), 1, 2, "--");
    EXPECT_EQ(text_of(s), "x--bb");
    // The length is clamped at the end: everything from index 4 is replaced, so "x--b" plus "end"
    // gives "x--bend".
    tamo_string_replace_at(s.get(), 4, 100, "end");
    EXPECT_EQ(text_of(s), "x--bend");
}

// A proper prefix sorts before the longer string. The case-insensitive compares put "apple" equal
// to "APPLE" and before "BANANA". A copy made with tamo_string_alloc_set hashes the same as its
// source.
TEST(TamoString, ComparesInByteOrderAndIgnoringCase) {
    const String a = make("apple");
    const String b = make("apples");
    EXPECT_LT(tamo_string_cmp(a.get(), b.get()), 0);
    EXPECT_GT(tamo_string_cmp_str(b.get(), "apple"), 0);
    EXPECT_EQ(tamo_string_cmpi_str(a.get(), "APPLE"), 0);
    EXPECT_LT(tamo_string_cmpi_str(a.get(), "BANANA"), 0);
    EXPECT_TRUE(tamo_string_equal_str(a.get(), "apple"));
    EXPECT_FALSE(tamo_string_equal(a.get(), b.get()));
    EXPECT_TRUE(tamo_string_start_with(b.get(), a.get()));
    EXPECT_TRUE(tamo_string_start_with_str(b.get(), "app"));
    EXPECT_TRUE(tamo_string_end_with_str(b.get(), "les"));
    EXPECT_FALSE(tamo_string_end_with_str(a.get(), "apples"));
    EXPECT_EQ(tamo_string_hash(a.get()),
              tamo_string_hash(String(tamo_string_alloc_set(a.get())).get()));
}

TEST(TamoString, FormatsGrowingPastTheInlineBuffer) {
    const String s(tamo_string_alloc_printf("%s-%d", "value", 42));
    EXPECT_EQ(text_of(s), "value-42");

    const std::string long_text(300, 'x');
    // printf replaces the text and returns the length written: 1 + 300 + 1 = 302.
    EXPECT_EQ(tamo_string_printf(s.get(), "[%s]", long_text.c_str()), 302);
    EXPECT_EQ(text_of(s), "[" + long_text + "]");

    // cat_printf appends "007" and returns the 3 characters it added.
    EXPECT_EQ(tamo_string_cat_printf(s.get(), "%03u", 7u), 3);
    EXPECT_TRUE(tamo_string_end_with_str(s.get(), "]007"));

    // The string's own text as an argument stays valid while it is replaced.
    const String self = make("abc");
    // All nine arguments point into the string being rewritten. The result must still be nine
    // copies of "abc", 27 characters in all.
    tamo_string_printf(self.get(), "%s%s%s%s%s%s%s%s%s", tamo_string_get_cstr(self.get()),
                       tamo_string_get_cstr(self.get()), tamo_string_get_cstr(self.get()),
                       tamo_string_get_cstr(self.get()), tamo_string_get_cstr(self.get()),
                       tamo_string_get_cstr(self.get()), tamo_string_get_cstr(self.get()),
                       tamo_string_get_cstr(self.get()), tamo_string_get_cstr(self.get()));
    EXPECT_EQ(text_of(self), "abcabcabcabcabcabcabcabcabc");
}

TEST(TamoString, EditsAndMoves) {
    const String s = make("ab");
    tamo_string_push_back(s.get(), 'c');
    tamo_string_cat_str(s.get(), "de");
    // Appending the string to itself doubles "abcde" to "abcdeabcde".
    tamo_string_cat(s.get(), s.get());
    EXPECT_EQ(text_of(s), "abcdeabcde");
    tamo_string_set_char(s.get(), 0, 'A');
    EXPECT_EQ(tamo_string_get_char(s.get(), 0), 'A');
    tamo_string_to_upper_in_place(s.get());
    EXPECT_EQ(text_of(s), "ABCDEABCDE");

    const String part(tamo_string_alloc());
    // Copies from index 3 of "ABCDEABCDE", with the length of 100 clamped to the 7 characters
    // left, giving "DEABCDE".
    tamo_string_set_n(part.get(), s.get(), 3, 100);
    EXPECT_EQ(text_of(part), "DEABCDE");
    tamo_string_set(part.get(), s.get());
    EXPECT_TRUE(tamo_string_equal(part.get(), s.get()));

    const String target = make("old");
    // source is handed to tamo_string_move and never freed here afterwards. target takes over its
    // 100-character text.
    TamoString* source = tamo_string_alloc_set_str(std::string(100, 'm').c_str());
    tamo_string_move(target.get(), source);
    EXPECT_EQ(text_of(target), std::string(100, 'm'));

    // Reserving capacity leaves the text unchanged, and reset then empties it, after which
    // get_cstr gives an empty C string.
    tamo_string_reserve(target.get(), 1000);
    EXPECT_EQ(text_of(target), std::string(100, 'm'));
    tamo_string_reset(target.get());
    EXPECT_TRUE(tamo_string_empty(target.get()));
    EXPECT_STREQ(tamo_string_get_cstr(target.get()), "");
}

// Firmware code allocates from the device heap, so the string object and its 64-character text
// buffer must both lie inside it.
TEST(TamoString, LivesInTheFirmwareHeapOnTheSimulatedCpu) {
    coretest::run_firmware([] {
        TamoString* s = tamo_string_alloc_set_str(std::string(64, 'h').c_str());
        EXPECT_TRUE(memmgr_heap_contains(s));
        EXPECT_TRUE(memmgr_heap_contains(tamo_string_get_cstr(s)));
        tamo_string_free(s);
    });
}

// Death tests here use the threadsafe style, set before each test.
class TamoStringDeath : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each crash message quotes the condition that failed. A null string fails the null check. Index 2
// equals the size of "ab", so it fails the bound check.
TEST_F(TamoStringDeath, ViolatedInvariantsCrashWithTheConditionText) {
    EXPECT_EXIT(coretest::run_firmware([] { tamo_string_size(nullptr); }),
                testing::ExitedWithCode(hostboard::kCrashExitStatus),
                HasSubstr("string != nullptr"));
    EXPECT_EXIT(coretest::run_firmware([] {
                    TamoString* s = tamo_string_alloc_set_str("ab");
                    tamo_string_get_char(s, 2);
                }),
                testing::ExitedWithCode(hostboard::kCrashExitStatus),
                HasSubstr("index < string->size"));
}

}  // namespace
