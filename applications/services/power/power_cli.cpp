// The "power" command: the charger's readings, power-off, reboots, charging and the PD contract.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cli.h"
#include "power_i.h"

namespace {

// One row of the usage text. run matches command names on its own, so a new row also needs a
// branch there.
struct SubCommand {
    const char* name;
    const char* hint;  // the argument's usage, or null
    const char* description;
};

// print_usage prints the rows in this order.
constexpr SubCommand kSubCommands[] = {
    {"info", nullptr, "Charger and battery information"},
    {"off", nullptr, "Power off (USB must be disconnected)"},
    {"reboot", "<sw|hw|u5|917>", "Reboot"},
    {"boot", "<u5|917>", "Reboot into the bootloader"},
    {"ch", "<1|0>", "Charging on or off"},
    {"ch_current", "<ma>", "Charge current limit"},
    {"pd_info", nullptr, "USB PD information"},
    {"pd_set", "<mv>", "Request a USB PD voltage"},
};

// A command without an argument prints an empty hint.
const char* hint_of(const SubCommand& sub) {
    return sub.hint ? sub.hint : "";
}

void print_usage() {
    printf("Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n");
    for (const SubCommand& sub : kSubCommands)
        printf("\t%s %s\t - %s\r\n", sub.name, hint_of(sub), sub.description);
}

// Prints usage only for a matching name; an unknown name prints nothing.
void print_sub_usage(const char* name) {
    for (const SubCommand& sub : kSubCommands) {
        if (strcmp(sub.name, name) == 0)
            printf("Usage:\r\npower %s %s\r\n", sub.name, hint_of(sub));
    }
}

// Lets the compiler check the printf arguments of every call.
void line(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints one aligned "key: value" line. vsnprintf cuts the value off at 63 characters plus the
// terminator.
void line(const char* key, const char* format, ...) {
    char value[64];
    va_list args;
    va_start(args, format);
    vsnprintf(value, sizeof(value), format, args);
    va_end(args);
    printf("%-30s: %s\r\n", key, value);
}

// Fetches a snapshot from the service, blocking until the service thread answers, and prints it.
// The state shows charging ahead of charged.
void print_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    line("power.state", "%s",
         info.is_charging ? "charging" : (info.is_full_charged ? "charged" : "discharging"));
    line("battery.level", "%u%%", info.charge);
    line("battery.voltage", "%u mV", static_cast<unsigned>(info.voltage_battery));
    line("battery.current", "%d mA", static_cast<int>(info.current_battery));
    // This is the raw thermistor percentage, not degrees.
    line("battery.ntc", "%.1f%%", static_cast<double>(info.temperature_battery));
    line("usb.voltage", "%u mV", static_cast<unsigned>(info.voltage_usb));
    line("usb.current", "%u mA", static_cast<unsigned>(info.current_usb));
    line("usb.current_limit", "%u mA", static_cast<unsigned>(info.charge_ilim_usb));
    line("charger.enabled", "%u", info.charge_enabled ? 1u : 0u);
    line("charger.current_limit", "%u mA", static_cast<unsigned>(info.charge_ilim_battery));
    line("charger.temperature", "%.1fC", static_cast<double>(info.temperature_charger));
    const uint8_t* s = info.debug.status;
    line("charger.status_raw", "%02X, %02X, %02X, %02X, %02X", s[0], s[1], s[2], s[3], s[4]);
    line("charger.fault_raw", "%02X, %02X", info.debug.fault[0], info.debug.fault[1]);
    struct FaultBit {
        const char* key;
        uint8_t byte, bit;
    };
    // Byte and bit of each fault flag in the two raw fault bytes, highest bit first. Bits 3, 1 and
    // 0 of byte 1 are not printed.
    constexpr FaultBit kFaults[] = {
        {"charger.fault.IBAT_REG", 0, 7},   {"charger.fault.VBUS_OVP", 0, 6},
        {"charger.fault.VBAT_OVP", 0, 5},   {"charger.fault.IBUS_OCP", 0, 4},
        {"charger.fault.IBAT_OCP", 0, 3},   {"charger.fault.CONV_OCP", 0, 2},
        {"charger.fault.VAC2_OVP", 0, 1},   {"charger.fault.VAC1_OVP", 0, 0},
        {"charger.fault.VSYS_SHORT", 1, 7}, {"charger.fault.VSYS_OVP", 1, 6},
        {"charger.fault.OTG_OVP", 1, 5},    {"charger.fault.OTG_UVP", 1, 4},
        {"charger.fault.THERM_SHUT", 1, 2},
    };
    for (const FaultBit& fault : kFaults)
        line(fault.key, "%u", (info.debug.fault[fault.byte] >> fault.bit) & 1u);
}

void print_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    line("pd.cc_line", "%u", info.cc_line);
    line("pd.passive_current_limit", "%u mA", static_cast<unsigned>(info.passive_mode_current));
    line("pd.voltage", "%u mV", static_cast<unsigned>(info.voltage_set));
    line("pd.current", "%u mA", static_cast<unsigned>(info.current_max));
    line("pd.mode_id", "%u", info.cap_id);
    line("pd.capabilities_number", "%u", info.cap_number);
    // Bounded by both the reported count and the array size.
    for (unsigned i = 0; i < info.cap_number && i < kPowerPdCapabilityCount; ++i) {
        const PowerPdCapabilityEntry& cap = info.cap[i];
        char key[32];
        snprintf(key, sizeof(key), "pd.cap_%u", i);
        if (cap.is_fixed) {
            line(key, "FIX %u mV %u mA", static_cast<unsigned>(cap.voltage_max),
                 static_cast<unsigned>(cap.current_max));
        } else {
            line(key, "PPS %u-%u mV %u mA", static_cast<unsigned>(cap.voltage_min),
                 static_cast<unsigned>(cap.voltage_max), static_cast<unsigned>(cap.current_max));
        }
    }
}

// Retries power_off every second until USB is unplugged and the service accepts it. Ctrl-C or a
// broken pipe ends the wait without powering off.
void power_off_when_unplugged(PipeSide* pipe, Power* power) {
    printf("Disconnect USB for shutdown\r\n");
    tamo_thread_stdout_flush();
    while (!power_off(power)) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
        tamo_delay_ms(1000);
    }
}

// The word's index in `words`, or -1.
int find(const char* word, std::initializer_list<const char*> words) {
    // Counts positions during the scan, so the first match wins.
    int index = 0;
    for (const char* candidate : words) {
        if (strcmp(word, candidate) == 0) return index;
        ++index;
    }
    return -1;
}

// Runs one sub-command and reads its first argument word, if any. It returns false only for an
// unknown command, so the caller prints the full usage; bad arguments print the command's own
// usage instead.
bool run(PipeSide* pipe, Power* power, const char* command, TamoString* args) {
    TamoString* word = tamo_string_alloc();
    const bool has_word = args_read_string_and_trim(args, word);
    const char* text = tamo_string_get_cstr(word);
    int32_t number = 0;
    bool handled = true;
    if (strcmp(command, "info") == 0) {
        print_info(power);
    } else if (strcmp(command, "off") == 0) {
        power_off_when_unplugged(pipe, power);
    } else if (strcmp(command, "reboot") == 0) {
        // Indexed by position in the word list below. With no word, index 0 picks a normal reboot.
        constexpr PowerRebootMode kModes[] = {PowerRebootNormal, PowerRebootHardware,
                                              PowerRebootNormalU5, PowerRebootNormal917};
        const int index = has_word ? find(text, {"sw", "hw", "u5", "917"}) : 0;
        if (index < 0) {
            print_sub_usage(command);
        } else {
            power_reboot(power, kModes[index]);
        }
    } else if (strcmp(command, "boot") == 0) {
        // boot needs its argument; without one it prints usage.
        const int index = has_word ? find(text, {"u5", "917"}) : -1;
        if (index < 0) {
            print_sub_usage(command);
        } else {
            power_reboot(power, index == 0 ? PowerRebootDfuU5 : PowerRebootDfu917);
        }
    } else if (strcmp(command, "ch") == 0) {
        const int index = has_word ? find(text, {"0", "1"}) : -1;
        if (index < 0) {
            print_sub_usage(command);
        } else {
            // "1" is index 1 and turns charging on.
            power_charge_enable(power, index == 1);
        }
    } else if (strcmp(command, "ch_current") == 0 || strcmp(command, "pd_set") == 0) {
        // Both commands share the number parsing, and the first letter tells them apart.
        const bool charge = command[0] == 'c';
        // ch_current is limited to 1500 mA, as power_set_charge_current requires; pd_set is
        // limited to 20000 mV.
        const int32_t max = charge ? 1500 : 20000;
        const bool valid =
            has_word && args_read_int_and_trim(word, &number) && number >= 1 && number <= max;
        if (!valid) {
            print_sub_usage(command);
        } else if (charge) {
            power_set_charge_current(power, static_cast<uint32_t>(number));
        } else {
            power_set_pd_mode(power, static_cast<uint32_t>(number));
        }
    } else if (strcmp(command, "pd_info") == 0) {
        print_pd_info(power);
    } else {
        handled = false;
    }
    // Freed on every path, including unknown commands.
    tamo_string_free(word);
    return handled;
}

}  // namespace

// CLI entry point. It opens the service record for the call, reads the command word and runs it; a
// missing or unknown command prints the full usage. The record is closed on every path.
void power_cli_command(PipeSide* pipe, TamoString* args, void*) {
    auto* power = static_cast<Power*>(tamo_record_open(RECORD_POWER));
    TamoString* command = tamo_string_alloc();
    const bool known = args_read_string_and_trim(args, command) &&
                       run(pipe, power, tamo_string_get_cstr(command), args);
    if (!known) print_usage();
    tamo_string_free(command);
    tamo_record_close(RECORD_POWER);
}
