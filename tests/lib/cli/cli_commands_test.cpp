// The main registry's commands, typed into a shell as a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bh1730_model.h"
#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "cli_commands.h"
#include "device_name/device_name.h"
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_audio.h"
#include "hal/tamo_hal_front_display.h"
#include "hal/tamo_hal_i2c.h"
#include "hal/tamo_hal_rtc.h"
#include "hal/tamo_hal_spi.h"
#include "host_audio.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "host_gpio.h"
#include "host_i2c.h"
#include "input/input.h"
#include "light_sensor/light_sensor.h"
#include "log/tamo_log.h"
#include "power/power.h"
#include "pubsub/tamo_pubsub.h"
#include "record/tamo_record.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "terminal.h"

namespace {

using clitest::Terminal;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// The light sensor test makes this I2C address stop answering to reach the command's error path.
constexpr uint8_t kBh1730Address = 0x29;

// An empty part is always found, since find of an empty string returns 0.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A booted core with the main registry and the hub "input_events", and a shell on it.
void with_main_shell(const std::function<void(Terminal&)>& body) {
    // The CLI start hook runs before the shell is built; the debug tests show it also reads the
    // debug flag at that point, so a flag set later only counts in the next run.
    sim::run_booted([&] {
        cli_on_system_start();
        // The input command publishes to and dumps from this hub, so it must exist before anything
        // is typed.
        tamo_record_create("input_events", tamo_pubsub_alloc());
        {
            // The open made for the terminal is matched by the close right after this scope, once
            // the terminal is gone.
            Terminal terminal(static_cast<CliRegistry*>(tamo_record_open("cli")), cli_main_motd);
            body(terminal);
        }
        tamo_record_close("cli");
        // Opened and closed again only to get the registry pointer, which is freed last, after
        // both records are destroyed.
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        tamo_record_close("cli");
        tamo_record_destroy("cli");
        tamo_record_destroy("input_events");
        cli_registry_free(registry);
        return 0;
    });
}

// Checks that the built-in date command is registered and that each plugin row is too, with the
// row's stack size as its stack depth. It then checks that the greeting names the firmware version
// and ends with the prompt.
TEST(CliCommands, RegistryHoldsTheDateAndEveryPluginRow) {
    with_main_shell([](Terminal& terminal) {
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        EXPECT_TRUE(cli_registry_get_command(registry, "date", nullptr));
        for (size_t i = 0; i < CORVAN_CLI_COMMANDS_COUNT; i++) {
            CliRegistryCommand command{};
            // ASSERT ends the body on a missing row, so the stack depth of an unfilled command is
            // never compared.
            ASSERT_TRUE(cli_registry_get_command(registry, CORVAN_CLI_COMMANDS[i].name, &command));
            EXPECT_EQ(command.stack_depth, CORVAN_CLI_COMMANDS[i].stack_size);
        }
        // Closes the open above, so that the record's opens and closes balance before the harness
        // destroys "cli".
        tamo_record_close("cli");
        EXPECT_TRUE(contains(terminal.greeting(), "Firmware version: "));
        EXPECT_TRUE(terminal.greeting().ends_with("\r\n>: "));
        // The double space must survive, so echo's output keeps the spacing of the typed text.
        EXPECT_TRUE(contains(terminal.type("echo two  words\r"), "two  words\r\n"));
    });
}

TEST(CliCommands, PluginTableKeepsItsOrderAsRowsJoin) {
    // Rows come with their commands' services; whichever exist keep the table's order.
    const std::vector<std::string_view> order = {
        "top",    "power", "input",  "crypto_backup", "free",        "matter", "echo", "storage",
        "update", "log",   "loader", "uptime",        "free_blocks", "tar",    "fetch"};
    auto next = order.begin();
    for (size_t i = 0; i < CORVAN_CLI_COMMANDS_COUNT; i++) {
        const CorvanInternalCommandApplication& row = CORVAN_CLI_COMMANDS[i];
        // The search only moves forward through order, so a row may be absent but never ahead of
        // its place. Example: rows top, echo, log match positions 0, 6 and 9; a row power after
        // echo would be searched from position 7 and not be found.
        next = std::find(next, order.end(), row.name);
        ASSERT_NE(next, order.end()) << row.name << " is out of order or not a table row";
        ++next;
        EXPECT_EQ(row.flags, CliCommandFlagDefault) << row.name;
    }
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
        // Fields in hour, minute, second, day, month, year, weekday order, as the printed
        // "2025-03-14 12:30:0" shows.
        const DateTime start{12, 30, 0, 14, 3, 2025, 5};
        tamo_hal_rtc_set_datetime(&start);
        // Only the tens digit of the seconds is checked, so a few seconds passing between setting
        // and reading don't matter.
        EXPECT_TRUE(contains(terminal.type("date\r"), "2025-03-14 12:30:0"));
        EXPECT_TRUE(
            contains(terminal.type("date 2025-13-01 10:00:00 1\r"), "Invalid datetime data"));
        // Only five fields are given, and the message reports the sscanf count of 5.
        EXPECT_TRUE(contains(terminal.type("date 2025-03-01 10:00\r"),
                             "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 5 "));
        // Month 300, 30 February, 29 February in the non-leap 2023, and the year 1999 are all
        // refused as data.
        for (const char* bad : {"date 2025-300-01 10:00:00 1\r", "date 2025-02-30 10:00:00 1\r",
                                "date 2023-02-29 10:00:00 1\r", "date 1999-01-01 10:00:00 1\r"})
            EXPECT_TRUE(contains(terminal.type(bad), "Invalid datetime data")) << bad;
        // The clock still holds March after the refusals, so none of the failed commands wrote it.
        DateTime now{};
        tamo_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.month, 3);
        // 2024 is a leap year, so 29 February is accepted and written to the clock.
        EXPECT_TRUE(contains(terminal.type("date 2024-02-29 23:59:58 4\r"),
                             "New datetime is: 2024-02-29 23:59:58 4"));
        tamo_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.day, 29);
        EXPECT_EQ(now.month, 2);
    });
}

TEST(CliCommands, LogForwardsLinesUntilCtrlCAndRestoresTheLevel) {
    with_main_shell([](Terminal& terminal) {
        // An unknown level makes the command list the levels, trace among them.
        EXPECT_TRUE(contains(terminal.type("log loud\r"), "<log trace> — system traces"));
        // Taken after the failed call, so it is the level that Ctrl+C must put back.
        const TamoLogLevel before = tamo_log_get_level();
        EXPECT_TRUE(contains(terminal.type("log debug\r"), "Current log level: debug\r\n"));
        TAMO_LOG_D("Probe", "seen through the shell");
        EXPECT_TRUE(contains(terminal.output(), "seen through the shell"));
        // Ctrl+C ends the forwarding: the level returns and later log lines no longer reach the
        // terminal.
        terminal.type("\003");
        EXPECT_EQ(tamo_log_get_level(), before);
        TAMO_LOG_E("Probe", "after the end");
        EXPECT_FALSE(contains(terminal.output(), "after the end"));
        // The shell takes commands again once forwarding has ended.
        EXPECT_TRUE(contains(terminal.type("echo back\r"), "back\r\n"));
    });
}

// Copies each published InputEvent into the vector passed as context, so the test can inspect
// events after publish returns.
void collect_event(const void* message, void* context) {
    static_cast<std::vector<InputEvent>*>(context)->push_back(
        *static_cast<const InputEvent*>(message));
}

TEST(CliCommands, InputSendsNamedEventsAndDumpsThem) {
    with_main_shell([](Terminal& terminal) {
        auto* hub = static_cast<TamoPubSub*>(tamo_record_open("input_events"));
        std::vector<InputEvent> seen;
        TamoPubSubSubscription* subscription = tamo_pubsub_subscribe(hub, collect_event, &seen);
        // Each of these has a short key or type name, a missing type, no subcommand or an unknown
        // one, and each prints the full usage.
        for (const char* bad : {"input send InputKeyOk\r", "input send InputKeyOk Long\r",
                                "input send Ok InputTypeLong\r", "input\r", "input what\r"}) {
            EXPECT_TRUE(contains(terminal.type(bad),
                                 "Usage: input <command>\r\nCommands:\r\n"
                                 "\tdump - Dumps incoming input events\r\n"
                                 "\tsend <key> <type> - Inject input\r\n"))
                << bad;
        }
        // None of the malformed commands published anything.
        EXPECT_TRUE(seen.empty());
        terminal.type("input send InputKeySettings InputTypeLong\r");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].key, InputKeySettings);
        EXPECT_EQ(seen[0].type, InputTypeLong);
        EXPECT_EQ(seen[0].sequence_number, 0u);
        // Unsubscribed before the dump, so the event published below does not reach the vector.
        tamo_pubsub_unsubscribe(hub, subscription);

        EXPECT_TRUE(contains(terminal.type("input dump\r"), "Press CTRL+C to stop"));
        const InputEvent event{InputKeyBack, InputTypeShort, 0, 7};
        tamo_pubsub_publish(hub, &event);
        // Only the key and type names appear in the dump line.
        EXPECT_TRUE(contains(terminal.output(), "key: InputKeyBack type: InputTypeShort\r\n"));
        terminal.type("\003");
        EXPECT_TRUE(contains(terminal.type("echo back\r"), "back\r\n"));
        tamo_record_close("input_events");
    });
}

// ---- the commands of the board and the services ------------------------------------------------

size_t count(const std::string& text, const std::string& part) {
    // Each search restarts one past the last match, so overlapping matches count: "FF FF " occurs
    // twice in "FF FF FF ".
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST(CliCommands, TopListsEveryThreadOnceOrUntilCtrlC) {
    with_main_shell([](Terminal& terminal) {
        // An argument of 0 prints one table; a positive one keeps redrawing, each redraw starting
        // with the cursor-home sequence that the single table lacks.
        const std::string once = terminal.type("top 0\r");
        EXPECT_THAT(once, HasSubstr("AppID             Name                 State       Prio  "
                                    "Stack start  Stack  Stack Min    Heap  %CPU\033[0K\r\n"));
        // The harness thread itself is listed as blocked at priority 16, its %CPU followed by
        // "(host)".
        EXPECT_THAT(once, ContainsRegex("harness +Test +Blocked +16 +0x[0-9a-f]+ +[0-9]+ +[0-9]+ "
                                        "+[0-9]+ +[0-9.]+ \\(host\\)\033\\[0K\r\n"));
        // The top command runs in its own thread, listed as Running.
        EXPECT_THAT(once, ContainsRegex("\n[a-z]+ +top +Running "));
        EXPECT_THAT(once, HasSubstr("CliShell"));
        EXPECT_THAT(once, HasSubstr("\033[0J"));
        EXPECT_THAT(once, Not(HasSubstr("\033[1;1H")));

        std::string repeated = terminal.type("top 100\r");
        for (int read = 0; read < 8; ++read)  // 400 ms, read as a terminal reads
            repeated += terminal.output();
        repeated += terminal.type("\003");
        // At least three redraws must appear in the reads before Ctrl+C.
        EXPECT_GE(count(repeated, "\033[1;1HThreads: "), 3u) << repeated;
        // 300 ms of silence after Ctrl+C shows the redraw loop has stopped.
        tamo_delay_ms(300);
        EXPECT_EQ(terminal.output(), "");  // ended with the Ctrl+C
        EXPECT_THAT(terminal.type("echo back\r"), HasSubstr("back\r\n"));
    });
}

TEST(CliCommands, ServiceCommandsRefuseBadArgumentsWithTheirUsage) {
    with_main_shell([](Terminal& terminal) {
        // Too few or too many values, one above 255, a negative and a name all give the same
        // usage.
        for (const char* bad :
             {"status_lights 1 2\r", "status_lights 1 2 256\r", "status_lights -1 2 3\r",
              "status_lights red 2 3\r", "status_lights 1 2 3 4\r"}) {
            EXPECT_THAT(terminal.type(bad),
                        HasSubstr("Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n"))
                << bad;
        }
        // audio accepts only start and stop, and names the refused subcommand in its error.
        EXPECT_THAT(terminal.type("audio play x\r"),
                    HasSubstr("Invalid command play\r\nUsage:\r\naudio start <path>\r\naudio "
                              "stop\r\n"));
    });
}

// The board's non-volatile flags, OTP area and card live in a state folder of the test's own.
class CliDebugCommands : public testing::Test {
  protected:
    // Each test gets a fresh folder from mkdtemp, so flags one test sets, such as debug mode,
    // cannot reach another through the board's files.
    void SetUp() override {
        char pattern[] = "/tmp/cli_debug_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
        // The card gets its default size, whatever an earlier test set.
        hostfatfs::set_card_sectors(hostfatfs::kDefaultCardSectors);
        tamo_hal_nvm_init_early();  // the new folder's flags: none set
    }
    void TearDown() override {
        // The board stops using the folder before it is deleted below.
        hostboard::set_state_dir("");
        tamo_hal_nvm_reset();  // no debug mode left behind for the next test
        std::filesystem::remove_all(state_);
    }
    // Opens and closes "cli" itself, so callers need not hold the record.
    static bool has_command(const char* name) {
        auto* registry = static_cast<CliRegistry*>(tamo_record_open("cli"));
        const bool found = cli_registry_get_command(registry, name, nullptr);
        tamo_record_close("cli");
        return found;
    }
    std::string state_;
};

TEST_F(CliDebugCommands, DeviceInfoNamesTheDeviceTheFirmwareAndTheBoard) {
    with_main_shell([](Terminal& terminal) {
        // device_info needs the storage service and the device name started; both records are
        // destroyed at the end, so the next boot starts without them.
        const CorvanInternalApplication storage{storage_srv, "StorageSrv", "storage", 8192, 0};
        corvan_start_services(&storage, 1);
        device_name_startup();
        const std::string info = terminal.type("device_info\r");
        EXPECT_THAT(info, HasSubstr("\r\nname                          : Tuvobox\r\n"));
        EXPECT_THAT(info, HasSubstr("u5_firmware_commit_dirty      : "));
        EXPECT_THAT(info, HasSubstr("u5_firmware_api_major         : 1\r\n"));
        EXPECT_THAT(info, ContainsRegex("u5_usb_mac +: ([0-9a-f]{2}:){5}[0-9a-f]{2}\r\n"));
        EXPECT_THAT(info, ContainsRegex("u5_hardware_uid +: [0-9a-f]{24}\r\n"));
        for (const char* name : {RECORD_DEVICE_NAME, RECORD_STORAGE})
            tamo_record_destroy(name);
    });
}

TEST_F(CliDebugCommands, LightSensorReadsTheSensorOrSaysItCannot) {
    // The I2C board model is reset before and after, so the counts set here and the silenced
    // address do not reach other tests.
    hosti2c::reset_board();
    // Raw counts the sensor model answers with; the command prints them as data0 and data1 next to
    // a lux value with two decimals.
    hosti2c::light_sensor().set_counts(1234, 56);
    with_main_shell([](Terminal& terminal) {
        tamo_hal_i2c_init_early();
        // The light sensor waits for the power service's record; it never calls into it.
        static int power_stand_in;
        tamo_record_create(RECORD_POWER, &power_stand_in);
        const CorvanInternalApplication row{light_sensor_srv, "LightSensorSrv", "light_sensor",
                                            1024, 0};
        corvan_start_services(&row, 1);
        tamo_delay_ms(1500);  // a first reading
        const std::string reading = terminal.type("light_sensor\r");
        EXPECT_THAT(reading, HasSubstr("data0: 1234\r\ndata1: 56\r\nlux  : "));
        EXPECT_THAT(reading, ContainsRegex("lux  : [0-9]+\\.[0-9]{2}\r\n"));
        hosti2c::set_answering(kBh1730Address, false);
        // With the address silent, the command reports the I2C failure.
        EXPECT_THAT(terminal.type("light_sensor\r"),
                    HasSubstr("Error: Can't reach sensor via I2C.\r\n"));
        tamo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
        tamo_record_close(RECORD_POWER);  // held by the light sensor, which ends with this run
        tamo_record_destroy(RECORD_POWER);
    });
    hosti2c::reset_board();
}

// Debug mode sets the non-volatile flag and registers otp and factory_reset at once; turning it
// off removes them again. The storage_bkp_unlock subcommand stays out of the usage and is refused
// until debug mode is on.
TEST_F(CliDebugCommands, SysctlSwitchesDebugModeAndItsCommands) {
    with_main_shell([](Terminal& terminal) {
        EXPECT_FALSE(has_command("otp"));
        EXPECT_FALSE(has_command("factory_reset"));
        EXPECT_THAT(terminal.type("otp dump OTP1\r"), HasSubstr("could not find command `otp`"));
        const std::string usage = terminal.type("sysctl\r");
        EXPECT_THAT(usage, HasSubstr("Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables "
                                     "or disables debug mode\r\n"));
        EXPECT_THAT(usage, Not(HasSubstr("storage_bkp_unlock")));
        EXPECT_THAT(terminal.type("sysctl storage_bkp_unlock 1\r"), HasSubstr("Usage:"));
        // A value of 2, a missing value and an extra argument all give the debug usage.
        for (const char* bad : {"sysctl debug 2\r", "sysctl debug\r", "sysctl debug 1 1\r"}) {
            EXPECT_THAT(terminal.type(bad), HasSubstr("usage: sysctl debug <1|0>")) << bad;
        }
        EXPECT_FALSE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug));

        EXPECT_THAT(terminal.type("sysctl debug 1\r"), HasSubstr("Debug enabled.\r\n"));
        EXPECT_TRUE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug));
        EXPECT_TRUE(has_command("otp"));
        EXPECT_TRUE(has_command("factory_reset"));
        EXPECT_THAT(terminal.type("sysctl\r"),
                    HasSubstr("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n"));

        EXPECT_THAT(terminal.type("sysctl debug 0\r"), HasSubstr("Debug disabled.\r\n"));
        EXPECT_FALSE(has_command("otp"));
        EXPECT_FALSE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug));
    });
}

TEST_F(CliDebugCommands, DebugFlagFromAnEarlierRunBringsTheCommandsAtStart) {
    with_main_shell([](Terminal&) {
        // The flag is set directly rather than through sysctl, so this run registers nothing; the
        // second run's start hook finds it in the same state folder.
        tamo_hal_nvm_set_flag(TamoHalNvmFlagDebug);
        EXPECT_FALSE(has_command("otp"));  // set after this boot's start hook
    });
    with_main_shell([](Terminal&) {
        EXPECT_TRUE(has_command("otp"));
        EXPECT_TRUE(has_command("factory_reset"));
    });
}

TEST_F(CliDebugCommands, GpioDrivesTheSupplyAndEnablePins) {
    with_main_shell([](Terminal& terminal) {
        terminal.type("sysctl debug 1\r");
        // Their drivers made them outputs; the command only drives them.
        tamo_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
        tamo_hal_display_power_pin_init();
        tamo_hal_audio_amplifier_pin_init();
        // Earlier amplifier pin edges are cleared, so the last edge checked below is this
        // command's.
        hostaudio::clear_recording();

        EXPECT_THAT(terminal.type("gpio en_back_disp 0\r"), HasSubstr("Pin en_back_disp => 0\r\n"));
        EXPECT_FALSE(hostgpio::level(gpio_back_display_vcc_en));
        terminal.type("gpio en_back_disp 1\r");
        EXPECT_TRUE(hostgpio::level(gpio_back_display_vcc_en));
        EXPECT_THAT(terminal.type("gpio en_front_disp 1\r"),
                    HasSubstr("Pin en_front_disp => 1\r\n"));
        // The front display pin is read back through the HAL rather than the GPIO model.
        EXPECT_TRUE(tamo_hal_display_power_pin_read());
        terminal.type("gpio en_front_disp 0\r");
        EXPECT_FALSE(tamo_hal_display_power_pin_read());
        EXPECT_THAT(terminal.type("gpio en_audio 1\r"), HasSubstr("Pin en_audio => 1\r\n"));
        // The audio enable is seen as a recorded edge, the last of which must be high.
        ASSERT_FALSE(hostaudio::amplifier_pin_edges().empty());
        EXPECT_TRUE(hostaudio::amplifier_pin_edges().back().high);

        // No pin, an unknown pin, a level other than 0 or 1, and a missing level all print the pin
        // list.
        for (const char* bad :
             {"gpio\r", "gpio en_lamp 1\r", "gpio en_audio 2\r", "gpio en_audio\r"}) {
            EXPECT_THAT(terminal.type(bad),
                        HasSubstr("Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: "
                                  "en_back_disp, en_front_disp, en_audio, \r\n"))
                << bad;
        }
    });
}

TEST_F(CliDebugCommands, OtpProgramsOnlyAfterAYesAndDumpsTheRegion) {
    with_main_shell([](Terminal& terminal) {
        terminal.type("sysctl debug 1\r");
        EXPECT_THAT(terminal.type("otp program OTP3 0A1B\r"),
                    HasSubstr("Warning! This operation is irreversible! Are you sure? y/n\r"));
        // Every character but y, Y, n and N is ignored while the question waits.
        EXPECT_THAT(terminal.type("xq\r"), Not(HasSubstr("Programming")));
        // Capital Y confirms like y, and the two bytes 0A 1B go to the start of OTP3.
        EXPECT_THAT(terminal.type("Y"), HasSubstr("Programming OTP...\r\nDone\r\n"));
        const std::string dump = terminal.type("otp dump OTP3\r");
        EXPECT_THAT(dump, HasSubstr("\r\n0A 1B FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
                                    "FF FF FF"));
        // Two written bytes plus 126 still at FF make the 128 bytes the dump shows.
        EXPECT_EQ(count(dump, "FF "), 126u);

        terminal.type("otp program OTP3 00\r");
        // A second program of the now-written OTP3 ends in a programming error.
        EXPECT_THAT(terminal.type("y"), HasSubstr("Programming error\r\n"));
        terminal.type("otp program OTP1 00\r");
        // n cancels, and OTP1 stays all FF.
        EXPECT_THAT(terminal.type("n"), HasSubstr("\r\nCancelled.\r\n"));
        EXPECT_THAT(terminal.type("otp dump OTP1\r"),
                    HasSubstr("\r\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"));

        // 258 hex digits encode 129 bytes, one more than the 128 a region dump shows.
        const std::string too_long = "otp program OTP1 " + std::string(258, 'A') + "\r";
        // Also refused: OTP5 outside OTP1 to OTP4, an odd digit count, lowercase hex and no data
        // at all.
        for (const std::string& bad :
             {std::string("otp program OTP5 00\r"), std::string("otp program OTP1 0\r"),
              std::string("otp program OTP1 0a\r"), std::string("otp program OTP1\r"), too_long}) {
            EXPECT_THAT(terminal.type(bad),
                        HasSubstr("Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4>"))
                << bad;
        }
        for (const char* bad : {"otp dump\r", "otp dump OTP9\r"})
            EXPECT_THAT(terminal.type(bad), HasSubstr("Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>"));
        // An unknown subcommand gets the general otp usage.
        EXPECT_THAT(terminal.type("otp burn\r"), HasSubstr("Usage:\r\notp <cmd>\r\nCmd list:"));
    });
}

TEST_F(CliDebugCommands, FactoryResetCancelledByANo) {
    with_main_shell([](Terminal& terminal) {
        terminal.type("sysctl debug 1\r");
        EXPECT_THAT(terminal.type("factory_reset\r"),
                    HasSubstr("Warning! This will wipe all the data from the device! Are you "
                              "sure? y/n\r"));
        // While the question waits, typed text and Enter start nothing.
        EXPECT_THAT(terminal.type("abc\r"), Not(HasSubstr("Performing")));
        const std::string answer = terminal.type("N");
        EXPECT_THAT(answer, HasSubstr("\r\nCancelled.\r\n"));
        EXPECT_THAT(answer, Not(HasSubstr("Performing")));
        // The non-volatile debug flag outlives the cancelled reset.
        EXPECT_TRUE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug));
    });
}

}  // namespace
