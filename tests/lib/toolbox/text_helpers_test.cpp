// The toolbox helpers that work on texts only: integer parsing, path texts, the key/value printer.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "tamo.h"
#include "toolbox/path.h"
#include "toolbox/property.h"
#include "toolbox/strint.h"

namespace {

struct IntCase {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value;
    // `end` is checked only on success, as the offset of the end pointer from the start of the
    // text.
    size_t end;  // characters consumed
};

TEST(Strint, SignedCases) {
    // Examples: "0x1F" reads as hex 31 over 4 characters; "  \t+42z" skips two blanks and a tab
    // and stops before 'z' after 6; "017" is octal 15; "zz" in base 36 is 35 × 36 + 35 = 1295.
    const IntCase cases[] = {
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"-0", 0, StrintParseNoError, 0, 2},
        {"0", 0, StrintParseNoError, 0, 1},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"  \t+42z", 0, StrintParseNoError, 42, 6},
        {"017", 0, StrintParseNoError, 15, 3},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"0xff", 10, StrintParseAbsentError, 0, 0},  // the prefix is skipped even with a base
        {"0x10", 16, StrintParseNoError, 16, 4},
        {"zz", 36, StrintParseNoError, 1295, 2},
        {"--1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"2147483647", 0, StrintParseNoError, 2147483647, 10},
        {"2147483648", 0, StrintParseOverflowError, 0, 0},
        {"-2147483648", 0, StrintParseNoError, -2147483648LL, 11},
        {"-2147483649", 0, StrintParseOverflowError, 0, 0},
        {"99999999999999999999999", 0, StrintParseOverflowError, 0, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset 12345 shows that every failing parse leaves the output untouched.
        int32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error);
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
        } else {
            EXPECT_EQ(value, 12345);
        }
    }
}

TEST(Strint, UnsignedLimitsAndSigns) {
    uint32_t value = 0;
    // 4294967295 is the largest uint32; one more overflows. A minus sign is refused even for "-1",
    // while a plus sign is accepted before a hex prefix.
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, 4294967295u);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &value, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("-1", nullptr, &value, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("+0xFFFFFFFF", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

// `out` starts as `before`, so a test can tell whether the function replaced it or left it alone.
// Both strings are freed before returning.
std::string run_path(void (*fn)(TamoString*, TamoString*, bool), const char* path,
                     const char* before, bool trim) {
    TamoString* p = tamo_string_alloc_set_str(path);
    TamoString* out = tamo_string_alloc_set_str(before);
    fn(p, out, trim);
    std::string result = tamo_string_get_cstr(out);
    tamo_string_free(p);
    tamo_string_free(out);
    return result;
}

TEST(Path, FilenamesAndExtensions) {
    EXPECT_EQ(run_path(path_extract_filename, "/ext/a/b.tar.ths", "", false), "b.tar.ths");
    // Trimming drops only the last extension, so "b.tar.ths" keeps ".tar".
    EXPECT_EQ(run_path(path_extract_filename, "/ext/a/b.tar.ths", "", true), "b.tar");
    EXPECT_EQ(run_path(path_extract_filename, "plain.txt", "", true), "plain");
    // A name that only starts with a dot keeps it whole when trimmed.
    EXPECT_EQ(run_path(path_extract_filename, "/ext/.hidden", "", true), ".hidden");
    EXPECT_EQ(run_path(path_extract_filename, "/root", "kept", false), "kept");

    TamoString* name = tamo_string_alloc();
    // Only the last ".json" is cut; the inner dot stays.
    path_extract_filename_no_ext("/ext/dir/file.name.json", name);
    EXPECT_STREQ(tamo_string_get_cstr(name), "file.name");
    path_extract_filename_no_ext("noext", name);
    EXPECT_STREQ(tamo_string_get_cstr(name), "noext");

    // Five bytes hold four characters and the terminator, so ".json" comes back cut to ".jso".
    char ext[5] = "none";
    TamoString* path = tamo_string_alloc_set_str("/ext/x.json");
    path_extract_extension(path, ext, sizeof ext);
    EXPECT_STREQ(ext, ".jso");  // cut to the buffer
    tamo_string_set_str(path, "/ext.d/file");
    std::strcpy(ext, "none");
    // The only dot is in the folder name, so there is no extension and the buffer keeps "none".
    path_extract_extension(path, ext, sizeof ext);
    EXPECT_STREQ(ext, "none");
    tamo_string_set_str(path, "file.txt");  // no "/" at all: no extension
    path_extract_extension(path, ext, sizeof ext);
    EXPECT_STREQ(ext, "none");
    tamo_string_free(path);
    tamo_string_free(name);
}

TEST(Path, CleanupDirnameAndJoining) {
    TamoString* path = tamo_string_alloc_set_str(" \t/ext/dir///\r\n");
    // Leading blanks, the trailing line break and the run of trailing slashes are all removed.
    path_cleanup(path);
    EXPECT_STREQ(tamo_string_get_cstr(path), "/ext/dir");
    // The appended piece is trimmed of blanks and slashes and joined with a single "/".
    path_append(path, "  /sub/ ");
    EXPECT_STREQ(tamo_string_get_cstr(path), "/ext/dir/sub");

    TamoString* out = tamo_string_alloc();
    // The two slashes meeting at the join collapse into one.
    path_concat("/ext/", "/a.txt", out);
    EXPECT_STREQ(tamo_string_get_cstr(out), "/ext/a.txt");
    for (const auto& [in, expected] : std::vector<std::pair<const char*, const char*>>{
             {"/ext/a/b/", "/ext/a"}, {"/ext", ""}, {"name", "name"}}) {
        path_extract_dirname(in, out);
        EXPECT_STREQ(tamo_string_get_cstr(out), expected) << in;
    }
    tamo_string_free(out);
    tamo_string_free(path);
}

TEST(PropertyValue, KeysJoinedAndValuesFormatted) {
    std::vector<std::string> lines;
    PropertyValueContext ctx{tamo_string_alloc(),
                             tamo_string_alloc(),
                             [](const char* key, const char* value, bool last, void* context) {
                                 static_cast<std::vector<std::string>*>(context)->push_back(
                                     std::string(key) + "=" + value + (last ? "!" : ""));
                             },
                             '.',
                             false,
                             &lines};
    // With 3 key parts joined by '.', "%d%%" formats 87 as "87%", giving
    // "power.battery.level=87%".
    property_value_out(&ctx, "%d%%", 3, "power", "battery", "level", 87);
    ctx.last = true;
    // With no format, the value "desk" is passed on as given, and the callback marks the last line
    // with "!".
    property_value_out(&ctx, nullptr, 1, "name", "desk");
    EXPECT_EQ(lines, (std::vector<std::string>{"power.battery.level=87%", "name=desk!"}));
    // Both buffers were allocated by the test and are freed by it.
    tamo_string_free(ctx.key);
    tamo_string_free(ctx.value);
}

}  // namespace
