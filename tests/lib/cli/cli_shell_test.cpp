// The shell on a pipe in virtual time: the test is the terminal at the pipe's other side.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli_ansi.h"
#include "cli_shell.h"
#include "kernel/tamo_kernel.h"
#include "record/tamo_record.h"
#include "sim_harness.h"
#include "terminal.h"
#include "thread/tamo_thread.h"

namespace {

using clitest::kDown;
using clitest::kEnd;
using clitest::kHome;
using clitest::kRight;
using clitest::kUp;
using clitest::Terminal;

// Prints its arguments in brackets so the tests can find a command's output. It is registered with
// CliCommandFlagUseShellThread.
void echo_command(PipeSide*, TamoString* args, void*) {
    printf("[%s]\r\n", tamo_string_get_cstr(args));
}

// Reads its standard input up to a carriage return and answers with what it read.
void readline_command(PipeSide*, TamoString*, void*) {
    // Reads one byte at a time and blocks without a timeout. It stops at a carriage return or when
    // a read returns anything other than 1.
    std::string line;
    char c = 0;
    while (tamo_thread_stdin_read(&c, 1, TamoWaitForever) == 1 && c != '\r')
        line += c;
    printf("read <%s>\r\n", line.c_str());
}

void inner_motd(void*) {
    printf("inner hello\r\n");
}

// A shell of its own on the command's pipe, with the prompt "inner".
void nest_command(PipeSide* pipe, TamoString*, void*) {
    // Runs a separate registry and shell on the command's pipe. cli_shell_join blocks until that
    // inner shell ends, and only then does the command return to the outer shell. The pipe is not
    // handed to the inner shell to free.
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "inner_echo", CliCommandFlagDefault, echo_command, nullptr);
    CliShell* shell = cli_shell_alloc(inner_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "inner");
    cli_shell_start(shell);
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

void motd(void*) {
    printf("welcome\r\n");
}

// The Terminal lives in its own block so its destructor, which joins and frees the shell, runs
// before the registry is freed.
void on_device(const std::function<void(Terminal&)>& body) {
    sim::run_booted([&] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagUseShellThread, echo_command,
                                 nullptr);
        cli_registry_add_command(registry, "readline", CliCommandFlagDefault, readline_command,
                                 nullptr);
        cli_registry_add_command(registry, "nest", CliCommandFlagDefault, nest_command, nullptr);
        {
            Terminal terminal(registry, motd);
            body(terminal);
        }
        cli_registry_free(registry);
        return 0;
    });
}

TEST(CliShell, EditingKeysShapeTheSubmittedLine) {
    struct Case {
        const char* keys;
        const char* printed;
    };
    const Case cases[] = {
        {"echo hi\r", "[hi]"},
        {"eco hi", "[hi]"},  // completed below: Home, Right x2, "h"
        {"echo abXc\b\b\033[Cc\r", "[abc]"},
        {"echo foo bar\027\027\r", "[foo]"},                  // Ctrl+W twice: "bar", then " "
        {"echo one two\033[1;5D\033[1;5Dx\r", "[onex two]"},  // Ctrl+Left over "two", then " "
        {"echo 12\033[Dx\033[D\033[D\033[D\033[D\033[D\033[D\033[D\033[D\x7f"
         "\033[F 3\r",
         "[1x2 3]"},  // Left stops at 0, where DEL only rings
        {"   echo   padded  \r", "[  padded]"},
    };
    on_device([&](Terminal& terminal) {
        for (const Case& c : cases) {
            std::string keys = c.keys;
            // Home plus two Rights put the cursor after "ec". Inserting "h" makes "echo hi", then
            // End and Enter submit it.
            if (keys == "eco hi") keys += std::string(kHome) + kRight + kRight + "h" + kEnd + "\r";
            const std::string printed = terminal.type(keys);
            // The match is a search rather than equality, because the output also holds the echoed
            // keys and the prompt.
            EXPECT_NE(printed.find(c.printed), std::string::npos) << c.keys << " -> " << printed;
        }
        // A line stops growing at 1024 characters; further keys only ring.
        const std::string full = "echo " + std::string(1019, 'a');
        terminal.type(full);
        EXPECT_EQ(terminal.type("bc"), "\a\a");
        EXPECT_NE(terminal.type("\r").find(std::string(1019, 'a') + "]"), std::string::npos);
        // Ctrl+C throws the line away and runs nothing.
        const std::string cancelled = terminal.type("echo never\003");
        // Ctrl+C echoes ^C, ends the line and prints a fresh ">: " prompt.
        EXPECT_NE(cancelled.find("^C\r\n>: "), std::string::npos);
        EXPECT_EQ(terminal.type("\r").find("never"), std::string::npos);
    });
}

TEST(CliShell, HistoryKeepsTenDistinctCommandsNewestFirst) {
    on_device([](Terminal& terminal) {
        // Eleven commands, echo 0 to echo 10. With ten slots, only echo 1 to echo 10 remain.
        for (int i = 0; i <= 10; i++)
            terminal.type("echo " + std::to_string(i) + "\r");
        terminal.type("echo 10\r");  // a repeat moves to the front, no second entry
        std::string recalled;
        for (int i = 0; i < 10; i++)
            recalled = terminal.type(kUp);
        EXPECT_NE(recalled.find("echo 1"), std::string::npos) << recalled;
        // The eleventh Up finds no older entry and only rings.
        EXPECT_EQ(terminal.type(kUp), "\a");  // "echo 0" was pushed out
        // Down again, edit the recalled line: the history entry stays as it was.
        terminal.type(kDown);
        // Down moves from echo 1 to echo 2, and "!" runs "echo 2!", which joins the front of the
        // history.
        EXPECT_NE(terminal.type("!\r").find("[2!]"), std::string::npos);
        // Nine Ups cover echo 2!, then echo 10 down to echo 3. The tenth Up lands on echo 2
        // unchanged.
        for (int i = 0; i < 9; i++)
            terminal.type(kUp);
        EXPECT_TRUE(terminal.type(kUp).ends_with(">: echo 2")) << "the recalled entry changed";
    });
}

TEST(CliShell, TabCompletesUniqueAndListsAmbiguousPrefixes) {
    on_device([](Terminal& terminal) {
        // "hel" matches one command, so Tab completes it in the line.
        EXPECT_NE(terminal.type("hel\t").find(">: help"), std::string::npos);
        // Ctrl+C clears the line. "e" matches echo and exit, so Tab lists both with the selection
        // shown in reverse video.
        const std::string listed = terminal.type("\003e\t");
        EXPECT_NE(listed.find("\033[7mecho"), std::string::npos) << listed;
        EXPECT_NE(listed.find("exit"), std::string::npos);
        // Right selects "exit", Enter takes it into the line.
        EXPECT_NE(terminal.type(kRight).find("\033[7mexit"), std::string::npos);
        EXPECT_NE(terminal.type("\r").find(">: exit"), std::string::npos);
        // A prefix that matches nothing prints "no completions".
        EXPECT_NE(terminal.type("\003zz\t").find("no completions"), std::string::npos);
    });
}

TEST(CliShell, CommandsRunFromBothRegistries) {
    on_device([](Terminal& terminal) {
        EXPECT_NE(terminal.type("nosuch arg\r")
                      .find("\033[31mcould not find command `nosuch`, try `help`\033[0m"),
                  std::string::npos);
        const std::string help = terminal.type("?\r");
        EXPECT_NE(help.find("Available commands:\r\n"), std::string::npos);
        // help and exit are not in the test's registry yet are listed, so they come from the shell
        // itself.
        for (const char* name : {"echo", "readline", "nest", "help", "exit"})
            EXPECT_NE(help.find(name), std::string::npos) << name;
        // A command on its own thread reads the keys that follow from its standard input; the
        // loader stays while it runs.
        terminal.type("readline\r");
        // While readline runs, the loader record is held and cannot be destroyed.
        EXPECT_FALSE(tamo_record_destroy("loader"));
        EXPECT_NE(terminal.type("typed\r").find("read <typed>"), std::string::npos);
        EXPECT_TRUE(tamo_record_destroy("loader"));
        // The record is recreated because the Terminal destructor destroys it when it owns it.
        tamo_record_create("loader", nullptr);
        EXPECT_NE(terminal.type("echo after\r").find("[after]"), std::string::npos);
    });
}

TEST(CliShell, NestedShellReturnsToTheOuterOneOnExit) {
    on_device([](Terminal& terminal) {
        const std::string inner = terminal.type("nest\r");
        EXPECT_NE(inner.find("inner hello"), std::string::npos);
        EXPECT_NE(inner.find("inner>: "), std::string::npos);
        EXPECT_NE(terminal.type("inner_echo x\r").find("[x]"), std::string::npos);
        // The inner shell only knows inner_echo, so the outer echo is not found.
        EXPECT_NE(terminal.type("echo x\r").find("could not find"), std::string::npos);
        const std::string back = terminal.type("exit\r");
        EXPECT_NE(back.find("\r\n>: "), std::string::npos) << back;
        EXPECT_NE(terminal.type("echo outer\r").find("[outer]"), std::string::npos);
    });
}

TEST(CliShell, EndsOnExitCtrlDAndHangUp) {
    // The empty string stands for hanging up the terminal instead of typing.
    for (const char* how : {"exit\r", "\004", ""}) {
        on_device([how](Terminal& terminal) {
            if (*how) {
                terminal.type(how);
                EXPECT_TRUE(terminal.ended()) << how;
            } else {
                // hang_up hands the terminal side to the test so the destructor does not free it
                // too. Freeing it breaks the pipe under the shell.
                pipe_free(terminal.hang_up());
            }
            cli_shell_join(terminal.shell());  // returns: the shell thread is gone
        });
    }
}

TEST(CliShell, NotificationsPrintAboveTheEditedLine) {
    on_device([](Terminal& terminal) {
        terminal.type("ech");
        cli_shell_notification_print(terminal.shell(), "one\ntwo");
        const std::string printed = terminal.output();
        // The line is cleared from column 1 and erased to its end, and each notification line gets
        // the prefix. The prompt with the half-typed "ech" is then redrawn.
        EXPECT_NE(printed.find("\033[1G\033[96m[notification]\033[0m one\033[0m\033[0K\r\n"
                               "\033[96m[notification]\033[0m two"),
                  std::string::npos);
        EXPECT_NE(printed.find(">: ech"), std::string::npos);
    });
}

TEST(AnsiParser, SequencesBecomeKeys) {
    struct Case {
        const char* bytes;
        uint8_t modifiers;
        uint8_t key;
    };
    const Case cases[] = {
        {"a", CliModKeyNo, 'a'},
        {"\033[A", CliModKeyNo, CliKeyUp},
        {"\033[H", CliModKeyNo, CliKeyHome},
        {"\033[1;5C", CliModKeyCtrl, CliKeyRight},
        {"\033[1;3D", CliModKeyAlt, CliKeyLeft},
        {"\033[1;6D", CliModKeyCtrl, CliKeyLeft},  // Shift is dropped
        {"\033x", CliModKeyAlt, 'x'},
        {"\033[Z", CliModKeyNo, CliKeyUnrecognized},
    };
    // Each sequence must yield nothing until its last byte. In "1;5" the 5 means Ctrl, 3 means
    // Alt, and 6 (Ctrl+Shift) is reported as Ctrl only.
    for (const Case& c : cases) {
        cli::AnsiParser parser;
        std::optional<CliKeyCombo> combo;
        for (const char* b = c.bytes; *b; b++) {
            EXPECT_FALSE(combo) << c.bytes;
            combo = parser.feed(*b);
        }
        ASSERT_TRUE(combo) << c.bytes;
        EXPECT_EQ(combo->modifiers, c.modifiers) << c.bytes;
        EXPECT_EQ(combo->key, c.key) << c.bytes;
    }
    cli::AnsiParser parser;
    // A lone Escape stays pending. A timeout turns it into the Esc key, and a second timeout has
    // nothing left to report.
    EXPECT_FALSE(parser.feed('\033'));
    const auto escape = parser.timeout();
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->key, CliKeyEsc);
    EXPECT_FALSE(parser.timeout());
}

}  // namespace
