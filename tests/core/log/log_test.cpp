/*
 * Checks the log module by replacing the default stderr handler with a LogCapture that records
 * each piece handed to it. A log line reaches handlers as separate pieces: a header with the tick,
 * colour code, level letter and tag, then the formatted message, then the line end. The tests
 * cover level filtering, the unique newest-first handler list, raw number output and level-name
 * conversion. They also cover interrupt prints that must not land inside a line, logging before
 * the scheduler runs, and crashes from misuse or from inside a handler.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"

namespace {

using coretest::LogCapture;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs `body` as firmware with a fresh log whose only handler is `capture`.
void run_logging(LogCapture& capture, const std::function<void()>& body) {
    coretest::run_firmware([&] {
        // The pair must match the registered stderr handler exactly, including its null context,
        // for the removal to take effect.
        tamo_log_remove_handler({coretest::write_to_stderr, nullptr});
        // The pieces vector is reserved in advance so the capture handler does not have to grow it
        // while handling output.
        capture.pieces.reserve(64);  // handlers may run in interrupts, which must not allocate
        tamo_log_add_handler(capture.as_handler());
        body();
    });
}

// After 41 ticks, the header piece is the tick, a space, the green colour code, "[I][Corvan] " and
// the reset code. The message and "\r\n" arrive as two further calls.
TEST(Log, LineIsTickColouredHeaderMessageAndLineEnd) {
    LogCapture capture;
    uint32_t tick = 0;
    run_logging(capture, [&] {
        tamo_delay_tick(41);
        tick = tamo_get_tick();
        TAMO_LOG_I("Corvan", "Boot mode %d", 0);
    });
    EXPECT_THAT(capture.pieces, ElementsAre(std::to_string(tick) + " \033[0;32m[I][Corvan] \033[0m",
                                            "Boot mode 0", "\r\n"));
}

TEST(Log, LevelFiltersMessages) {
    LogCapture capture;
    run_logging(capture, [] {
        // The default level is Info, so error, warn and info pass while debug and trace are
        // dropped. Setting TamoLogLevelDefault brings back Info, which drops "debug again".
        EXPECT_EQ(tamo_log_get_level(), TamoLogLevelInfo);
        TAMO_LOG_E("T", "error");
        TAMO_LOG_W("T", "warn");
        TAMO_LOG_I("T", "info");
        TAMO_LOG_D("T", "debug");
        TAMO_LOG_T("T", "trace");
        tamo_log_set_level(TamoLogLevelTrace);
        TAMO_LOG_T("T", "trace now");
        tamo_log_set_level(TamoLogLevelDefault);
        EXPECT_EQ(tamo_log_get_level(), TamoLogLevelInfo);
        TAMO_LOG_D("T", "debug again");
    });
    const std::string text = capture.text();
    EXPECT_THAT(text, HasSubstr("\033[0;31m[E][T] \033[0merror\r\n"));
    EXPECT_THAT(text, HasSubstr("\033[0;33m[W][T] \033[0mwarn\r\n"));
    EXPECT_THAT(text, HasSubstr("\033[0;32m[I][T] \033[0minfo\r\n"));
    EXPECT_THAT(text, HasSubstr("\033[0;35m[T][T] \033[0mtrace now\r\n"));
    EXPECT_THAT(text, testing::Not(HasSubstr("debug")));
    // The check uses "trace\r\n" because plain "trace" would also match the allowed "trace now"
    // line.
    EXPECT_THAT(text, testing::Not(HasSubstr("trace\r\n")));
}

// Adding the same function and context twice fails. Removal matches on both, so {handler, nullptr}
// removes nothing. "x" reaches second then first, and "y" reaches only first.
TEST(Log, HandlersAreUniqueAndNewestFirst) {
    std::vector<std::string> order;
    order.reserve(16);
    struct Named {
        std::vector<std::string>* order;
        const char* name;
        static void handler(const uint8_t*, size_t, void* context) {
            auto* self = static_cast<Named*>(context);
            self->order->push_back(self->name);
        }
    };
    Named first{&order, "first"};
    Named second{&order, "second"};
    coretest::run_firmware([&] {
        tamo_log_remove_handler({coretest::write_to_stderr, nullptr});
        EXPECT_TRUE(tamo_log_add_handler({Named::handler, &first}));
        EXPECT_FALSE(tamo_log_add_handler({Named::handler, &first}));
        EXPECT_TRUE(tamo_log_add_handler({Named::handler, &second}));
        tamo_log_puts("x");
        EXPECT_FALSE(tamo_log_remove_handler({Named::handler, nullptr}));
        EXPECT_TRUE(tamo_log_remove_handler({Named::handler, &second}));
        EXPECT_FALSE(tamo_log_remove_handler({Named::handler, &second}));
        tamo_log_puts("y");
    });
    EXPECT_THAT(order, ElementsAre("second", "first", "first"));
}

// Numbers are printed in decimal and in lowercase hex without prefix or padding. tamo_log_tx sends
// only the given byte count, so the '?' never appears.
TEST(Log, RawOutputFormatsNumbers) {
    LogCapture capture;
    run_logging(capture, [] {
        tamo_log_putu32(0);
        tamo_log_puts(" ");
        tamo_log_putu32(4294967295u);
        tamo_log_puts(" ");
        tamo_log_puthex32(0);
        tamo_log_puts(" ");
        tamo_log_puthex32(0xDEADBEEF);
        tamo_log_tx(reinterpret_cast<const uint8_t*>("!?"), 1);
    });
    EXPECT_EQ(capture.text(), "0 4294967295 0 deadbeef!");
}

// An interrupt that prints while a thread is in the middle of a line is dropped, not interleaved;
// outside a line it goes through.
TEST(Log, InterruptOutputNeverSplitsALine) {
    struct Interrupter {
        LogCapture capture;
        bool armed = false;
        // Each handler call is forwarded to the capture. While armed, the first call, the header
        // of the warning line, also prints from an interrupt in the middle of that line.
        static void handler(const uint8_t* data, size_t size, void* context) {
            auto* self = static_cast<Interrupter*>(context);
            LogCapture::handler(data, size, &self->capture);
            if (self->armed) {
                // Disarming before the interrupt means that a print which did get through could
                // not set off another one.
                self->armed = false;
                coretest::in_interrupt([] { tamo_log_puts("<isr>"); });
            }
        }
    } interrupter;
    interrupter.capture.pieces.reserve(16);
    coretest::run_firmware([&] {
        tamo_log_remove_handler({coretest::write_to_stderr, nullptr});
        tamo_log_add_handler({Interrupter::handler, &interrupter});
        interrupter.armed = true;
        TAMO_LOG_W("Tag", "line");
        // This interrupt print comes after the line end, so it goes through and ends the captured
        // text.
        coretest::in_interrupt([] { tamo_log_puts("<isr alone>"); });
    });
    EXPECT_THAT(interrupter.capture.text(), testing::EndsWith("line\r\n<isr alone>"));
    EXPECT_THAT(interrupter.capture.text(), testing::Not(HasSubstr("<isr>")));
}

// Each level converts to its lowercase name and back. Matching is case-sensitive, so "Info" is
// rejected, as are the unknown name "verbose" and the out-of-range level 7.
TEST(Log, LevelNamesLookBothWays) {
    struct Case {
        TamoLogLevel level;
        const char* name;
    };
    for (const Case& c : {Case{TamoLogLevelDefault, "default"}, Case{TamoLogLevelNone, "none"},
                          Case{TamoLogLevelError, "error"}, Case{TamoLogLevelWarn, "warn"},
                          Case{TamoLogLevelInfo, "info"}, Case{TamoLogLevelDebug, "debug"},
                          Case{TamoLogLevelTrace, "trace"}}) {
        const char* text = nullptr;
        ASSERT_TRUE(tamo_log_level_to_string(c.level, &text));
        EXPECT_STREQ(text, c.name);
        TamoLogLevel level = TamoLogLevelNone;
        ASSERT_TRUE(tamo_log_level_from_string(c.name, &level));
        EXPECT_EQ(level, c.level);
    }
    const char* text = nullptr;
    TamoLogLevel level = TamoLogLevelNone;
    EXPECT_FALSE(tamo_log_level_to_string(static_cast<TamoLogLevel>(7), &text));
    EXPECT_FALSE(tamo_log_level_from_string("Info", &level));
    EXPECT_FALSE(tamo_log_level_from_string("verbose", &level));
}

TEST(Log, PrintsBeforeTheSchedulerRuns) {
    LogCapture capture;
    // Runs outside run_firmware, so the error line is printed without the scheduler and still
    // reaches the capture handler in full.
    tamo_log_init();
    tamo_log_add_handler(capture.as_handler());
    TAMO_LOG_E("Early", "before start");
    tamo_log_init();
    EXPECT_THAT(capture.text(), HasSubstr("[E][Early] \033[0mbefore start\r\n"));
}

class LogDeath : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LogDeath, MisuseCrashes) {
    const auto crashes = testing::ExitedWithCode(hostboard::kCrashExitStatus);
    // An out-of-range level, a null string and a handler with a null function each fail a
    // tamo_check.
    EXPECT_EXIT(coretest::run_firmware([] { tamo_log_set_level(static_cast<TamoLogLevel>(7)); }),
                crashes, HasSubstr("tamo_check failed"));
    EXPECT_EXIT(coretest::run_firmware([] { tamo_log_puts(nullptr); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(coretest::run_firmware([] {
                    tamo_log_add_handler({nullptr, nullptr});
                }),
                crashes, HasSubstr("tamo_check failed"));
}

// A crash inside a log handler still prints its report: nothing will finish that line.
TEST_F(LogDeath, CrashInsideAHandlerStillReports) {
    // The header piece passes the handler. The message piece starts with '!' and crashes partway
    // through the line, yet the crash report with the harness tag still appears.
    EXPECT_EXIT(coretest::run_firmware([] {
                    tamo_log_add_handler({[](const uint8_t* data, size_t, void*) {
                                              if (data[0] == '!') tamo_crash("handler broke");
                                          },
                                          nullptr});
                    TAMO_LOG_I("Tag", "!");
                }),
                testing::ExitedWithCode(hostboard::kCrashExitStatus),
                HasSubstr("[CRASH][Harness] handler broke"));
}

}  // namespace
