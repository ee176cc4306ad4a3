/*
 * Exercises the CLI command registry and the argument readers, each inside a booted simulated core
 * through sim::run_booted. One test adds, replaces, lists and deletes commands. A death test
 * checks that invalid registrations end in a tamo_check failure. The last walks a single argument
 * TamoString through the word, quoted-string and integer readers, each of which consumes from the
 * front of that same string.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "sim_harness.h"

namespace {

// Two distinct callbacks, so a replaced command can be told apart by its execute_callback pointer.
void noop(PipeSide*, TamoString*, void*) {}
void other(PipeSide*, TamoString*, void*) {}

// Appends each listed name and a comma to the std::string passed as context. The test expects
// "alpha,my_cmd," although my_cmd was added first, so the listing comes out ordered by name.
void collect(const char* name, const CliRegistryCommand*, void* context) {
    *static_cast<std::string*>(context) += std::string(name) + ",";
}

TEST(CliRegistry, AddReplaceDeleteAndList) {
    sim::run_booted([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "my_cmd", CliCommandFlagDefault, noop, nullptr);
        cli_registry_add_command_ex(registry, "alpha", CliCommandFlagParallelSafe, noop, nullptr,
                                    2048);
        int context = 0;
        // Adding "alpha" again replaces the entry. Because this is the plain add, the stack depth
        // goes back to the default 4096 instead of keeping the earlier 2048.
        cli_registry_add_command(registry, "alpha", CliCommandFlagDefault, other, &context);
        CliRegistryCommand command{};
        EXPECT_TRUE(cli_registry_get_command(registry, "alpha", &command));
        EXPECT_EQ(command.execute_callback, other);  // replaced, with the default stack
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.stack_depth, 4096u);
        std::string names;
        cli_registry_get_commands(registry, collect, &names);
        EXPECT_EQ(names, "alpha,my_cmd,");
        // The test expects "  my cmd " to remove "my_cmd", so the lookup is expected to ignore the
        // surrounding blanks and match the inner space to the underscore.
        EXPECT_TRUE(cli_registry_delete_command(registry, "  my cmd "));
        // A null output pointer is accepted when only the existence check matters.
        EXPECT_FALSE(cli_registry_get_command(registry, "my_cmd", nullptr));
        // Delete reports whether anything was removed, so a second delete of the same name fails.
        EXPECT_FALSE(cli_registry_delete_command(registry, "my_cmd"));
        cli_registry_free(registry);
        return 0;
    });
}

TEST(CliRegistryDeathTest, RefusesBlanksAndShellThreadWithoutStdio) {
    // The body runs threads in the simulator, and the threadsafe style re-executes the binary
    // instead of forking a process that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two refused registrations: a name containing a space, and a shell-thread command that does
    // not attach stdio.
    for (auto [name, flags] :
         {std::pair{"two words", 0u},
          std::pair{"ok", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio}}) {
        EXPECT_DEATH(sim::run_booted([name, flags] {
                         CliRegistry* registry = cli_registry_alloc();
                         cli_registry_add_command(registry, name, flags, noop, nullptr);
                         return 0;
                     }),
                     "tamo_check failed");
    }
}

TEST(CliArgs, WordsQuotedWordsAndNumbers) {
    sim::run_booted([] {
        TamoString* args = tamo_string_alloc_set_str("  first \"two words\" -42 x9 ");
        TamoString* word = tamo_string_alloc();
        int32_t number = 0;
        // The string starts with blanks, and the test expects a first-word length of 0 for it.
        EXPECT_EQ(args_get_first_word_length(args), 0u);
        // The reader still yields "first", skipping the leading blanks that the length measure
        // stops at.
        EXPECT_TRUE(args_read_string_and_trim(args, word));
        EXPECT_STREQ(tamo_string_get_cstr(word), "first");
        // The quotes are stripped and the space inside them is kept.
        EXPECT_TRUE(args_read_probably_quoted_string_and_trim(args, word));
        EXPECT_STREQ(tamo_string_get_cstr(word), "two words");
        EXPECT_TRUE(args_read_int_and_trim(args, &number));
        EXPECT_EQ(number, -42);
        // A failed number read leaves "x9" in the arguments for the next reader.
        EXPECT_FALSE(args_read_int_and_trim(args, &number));  // "x9" stays
        EXPECT_TRUE(args_read_string_and_trim(args, word));
        EXPECT_STREQ(tamo_string_get_cstr(word), "x9");
        // Once the arguments are empty, the string reader returns false.
        EXPECT_FALSE(args_read_string_and_trim(args, word));
        // Eleven digits exceed int32_t's 2147483647, so the integer read fails.
        tamo_string_set_str(args, "99999999999");
        EXPECT_FALSE(args_read_int_and_trim(args, &number));
        tamo_string_free(word);
        tamo_string_free(args);
        return 0;
    });
}

}  // namespace
