// The main registry's commands, typed into a shell as a user does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/corvan_tables.h"
#include "cli_commands.h"
#include "hal/tamo_hal_rtc.h"
#include "input/input.h"
#include "log/tamo_log.h"
#include "pubsub/tamo_pubsub.h"
#include "record/tamo_record.h"
#include "sim_harness.h"
#include "terminal.h"

namespace {

using clitest::Terminal;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A booted core with the main registry and the hub "input_events", and a shell on it.
void with_main_shell(const std::function<void(Terminal&)>& body) {
    sim::run_booted([&] {
        cli_on_system_start();
        tamo_record_create("input_events", tamo_pubsub_alloc());
        {
            Terminal terminal(static_cast<CliRegistry*>(tamo_record_open("cli")), cli_main_motd);
            body(terminal);
        }
        tamo_record_close("cli");
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        tamo_record_close("cli");
        tamo_record_destroy("cli");
        tamo_record_destroy("input_events");
        cli_registry_free(registry);
        return 0;
    });
}

TEST(CliCommands, RegistryHoldsTheDateAndEveryPluginRow) {
    with_main_shell([](Terminal& terminal) {
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        EXPECT_TRUE(cli_registry_get_command(registry, "date", nullptr));
        for (size_t i = 0; i < CORVAN_CLI_COMMANDS_COUNT; i++) {
            CliRegistryCommand command{};
            ASSERT_TRUE(cli_registry_get_command(registry, CORVAN_CLI_COMMANDS[i].name, &command));
            EXPECT_EQ(command.stack_depth, CORVAN_CLI_COMMANDS[i].stack_size);
        }
        tamo_record_close("cli");
        EXPECT_TRUE(contains(terminal.greeting(), "Firmware version: "));
        EXPECT_TRUE(terminal.greeting().ends_with("\r\n>: "));
        EXPECT_TRUE(contains(terminal.type("echo two  words\r"), "two  words\r\n"));
    });
}

TEST(CliCommands, UptimeFieldsWrapAtTheirUnits) {
    with_main_shell([](Terminal& terminal) {
        // The shell started at about tick 0; step to one day, hour, minute and second.
        tamo_delay_ms(((24 + 1) * 60 + 1) * 60 * 1000 + 1000 - tamo_get_tick());
        EXPECT_TRUE(contains(terminal.type("uptime\r"), "Uptime: 01d 01h 01m 01s"));
    });
}

TEST(CliCommands, DateReadsAndChecksBeforeSettingTheClock) {
    with_main_shell([](Terminal& terminal) {
        const DateTime start{12, 30, 0, 14, 3, 2025, 5};
        tamo_hal_rtc_set_datetime(&start);
        EXPECT_TRUE(contains(terminal.type("date\r"), "2025-03-14 12:30:0"));
        EXPECT_TRUE(
            contains(terminal.type("date 2025-13-01 10:00:00 1\r"), "Invalid datetime data"));
        EXPECT_TRUE(contains(terminal.type("date 2025-03-01 10:00\r"),
                             "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 5 "));
        for (const char* bad : {"date 2025-300-01 10:00:00 1\r", "date 2025-02-30 10:00:00 1\r",
                                "date 2023-02-29 10:00:00 1\r", "date 1999-01-01 10:00:00 1\r"})
            EXPECT_TRUE(contains(terminal.type(bad), "Invalid datetime data")) << bad;
        DateTime now{};
        tamo_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.month, 3);
        EXPECT_TRUE(contains(terminal.type("date 2024-02-29 23:59:58 4\r"),
                             "New datetime is: 2024-02-29 23:59:58 4"));
        tamo_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.day, 29);
        EXPECT_EQ(now.month, 2);
    });
}

TEST(CliCommands, LogForwardsLinesUntilCtrlCAndRestoresTheLevel) {
    with_main_shell([](Terminal& terminal) {
        EXPECT_TRUE(contains(terminal.type("log loud\r"), "<log trace> — system traces"));
        const TamoLogLevel before = tamo_log_get_level();
        EXPECT_TRUE(contains(terminal.type("log debug\r"), "Current log level: debug\r\n"));
        TAMO_LOG_D("Probe", "seen through the shell");
        EXPECT_TRUE(contains(terminal.output(), "seen through the shell"));
        terminal.type("\003");
        EXPECT_EQ(tamo_log_get_level(), before);
        TAMO_LOG_E("Probe", "after the end");
        EXPECT_FALSE(contains(terminal.output(), "after the end"));
        EXPECT_TRUE(contains(terminal.type("echo back\r"), "back\r\n"));
    });
}

void collect_event(const void* message, void* context) {
    static_cast<std::vector<InputEvent>*>(context)->push_back(
        *static_cast<const InputEvent*>(message));
}

TEST(CliCommands, InputSendsNamedEventsAndDumpsThem) {
    with_main_shell([](Terminal& terminal) {
        auto* hub = static_cast<TamoPubSub*>(tamo_record_open("input_events"));
        std::vector<InputEvent> seen;
        TamoPubSubSubscription* subscription = tamo_pubsub_subscribe(hub, collect_event, &seen);
        for (const char* bad : {"input send InputKeyOk\r", "input send InputKeyOk Long\r",
                                "input send Ok InputTypeLong\r", "input\r", "input what\r"}) {
            EXPECT_TRUE(contains(terminal.type(bad),
                                 "Usage: input <command>\r\nCommands:\r\n"
                                 "\tdump - Dumps incoming input events\r\n"
                                 "\tsend <key> <type> - Inject input\r\n"))
                << bad;
        }
        EXPECT_TRUE(seen.empty());
        terminal.type("input send InputKeySettings InputTypeLong\r");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].key, InputKeySettings);
        EXPECT_EQ(seen[0].type, InputTypeLong);
        EXPECT_EQ(seen[0].sequence_number, 0u);
        tamo_pubsub_unsubscribe(hub, subscription);

        EXPECT_TRUE(contains(terminal.type("input dump\r"), "Press CTRL+C to stop"));
        const InputEvent event{InputKeyBack, InputTypeShort, 0, 7};
        tamo_pubsub_publish(hub, &event);
        EXPECT_TRUE(contains(terminal.output(), "key: InputKeyBack type: InputTypeShort\r\n"));
        terminal.type("\003");
        EXPECT_TRUE(contains(terminal.type("echo back\r"), "back\r\n"));
        tamo_record_close("input_events");
    });
}

}  // namespace
