// "sysctl" and the service commands of debug mode: "gpio", "factory_reset" and "otp". Debug mode is
// the board's non-volatile debug flag; the commands come and go with it.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli_commands.h"
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_audio.h"
#include "hal/tamo_hal_flash.h"
#include "hal/tamo_hal_front_display.h"
#include "hal/tamo_hal_gpio.h"
#include "hal/tamo_hal_spi.h"
#include "power/power.h"
#include "storage/storage.h"
#include "tamo.h"

namespace {

// Each stdin read in ask_yes_no waits at most this long. Between empty reads the pipe's state is
// checked, so a closed session ends the prompt within about one poll.
constexpr uint32_t kAnswerPollMs = 100;
// A pause between the last flushed lines and power_reboot, which gives the output time to leave.
constexpr uint32_t kRebootDelayMs = 100;
constexpr size_t kOtpRegionSize = 128;
constexpr size_t kOtpDumpBytesPerLine = 16;
// Index i is the region number. otp_region_address turns it into kTamoHalOtpBase + i × 128. Names
// must match exactly, so "otp1" is not recognised.
constexpr const char* kOtpRegions[] = {"OTP1", "OTP2", "OTP3", "OTP4"};

// The table that cli_apply_debug_mode walks to add or remove each command as the debug flag
// changes.
struct DebugCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};
constexpr DebugCommand kDebugCommands[] = {
    {"gpio", cli_command_gpio},
    {"factory_reset", cli_command_factory_reset},
    {"otp", cli_command_otp},
};

// The supply and enable pins a developer may switch by hand. Each is driven through its output
// register only: the pin keeps the mode its driver gave it.
struct SwitchablePin {
    const char* name;
    void (*write)(bool high);
};
// Only the front display is not a plain pin write: it goes through the HAL's display power
// functions. The audio entry passes a HAL function that already has the matching signature.
constexpr SwitchablePin kSwitchablePins[] = {
    {"en_back_disp", [](bool high) { tamo_hal_gpio_write(&gpio_back_display_vcc_en, high); }},
    {"en_front_disp",
     [](bool high) { high ? tamo_hal_display_power_enable() : tamo_hal_display_power_disable(); }},
    {"en_audio", tamo_hal_audio_amplifier_pin_write},
};

// Read from NVM on every call, so a change made by "sysctl debug" takes effect in the same
// session.
bool debug_mode() {
    return tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug);
}

// Reads typed characters until a yes or a no; every other character is ignored. False for no
// and when the pipe breaks first (the caller then ends silently; `broken` tells which).
bool ask_yes_no(PipeSide* pipe, const char* question, bool* broken) {
    printf("%s", question);
    tamo_thread_stdout_flush();
    *broken = false;
    // There is no overall timeout: the prompt waits until a y/n answer arrives or the pipe breaks.
    for (;;) {
        char c = 0;
        if (tamo_thread_stdin_read(&c, 1, kAnswerPollMs) == 1) {
            if (c == 'y' || c == 'Y') return true;
            if (c == 'n' || c == 'N') return false;
        } else if (pipe_state(pipe) == PipeStateBroken) {
            *broken = true;
            return false;
        }
    }
}

void print_sysctl_usage() {
    printf("Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n");
    if (debug_mode()) printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
}

// "1" or "0" as the whole rest of the arguments.
bool read_switch(TamoString* args, bool* on) {
    int32_t value = -1;
    // Rejects trailing words, so "1 2" fails even though its first number is valid.
    if (!args_read_int_and_trim(args, &value) || !tamo_string_empty(args)) return false;
    if (value != 0 && value != 1) return false;
    *on = value == 1;
    return true;
}

// The region named by the next word, or -1.
int read_otp_region(TamoString* args) {
    TamoString* word = tamo_string_alloc();
    int region = -1;
    if (args_read_string_and_trim(args, word)) {
        // There is no break; the region names are distinct, so at most one index matches.
        for (size_t i = 0; i < std::size(kOtpRegions); ++i) {
            if (tamo_string_equal_str(word, kOtpRegions[i])) region = static_cast<int>(i);
        }
    }
    tamo_string_free(word);
    return region;
}

uint32_t otp_region_address(int region) {
    // Example: region 2 gives kTamoHalOtpBase + 256.
    return kTamoHalOtpBase + static_cast<uint32_t>(region) * kOtpRegionSize;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Lowercase letters fall through to -1, so "a5" is rejected while "A5" is accepted.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two capital hexadecimal digits per byte, high nibble first, 1..128 bytes.
bool parse_otp_data(const TamoString* text, uint8_t* data, size_t* size) {
    const size_t length = tamo_string_size(text);
    // An odd length such as 3 fails, and so do 258 characters, which would be 129 bytes. Nothing
    // is written to `data` on these failures.
    if (length == 0 || length % 2 != 0 || length / 2 > kOtpRegionSize) return false;
    for (size_t i = 0; i < length; i += 2) {
        const int high = hex_digit(tamo_string_get_char(text, i));
        const int low = hex_digit(tamo_string_get_char(text, i + 1));
        if (high < 0 || low < 0) return false;
        // "A5" gives high 10 and low 5, which is 0xA5, or 165.
        data[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    *size = length / 2;
    return true;
}

void otp_dump(TamoString* args) {
    const int region = read_otp_region(args);
    if (region < 0) {
        printf("Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
        return;
    }
    uint8_t data[kOtpRegionSize];
    tamo_hal_flash_read_otp(otp_region_address(region), data, sizeof data);
    // A whole region of 128 bytes is printed as 8 lines of 16.
    for (size_t i = 0; i < sizeof data; ++i) {
        printf("%02X ", data[i]);
        if ((i + 1) % kOtpDumpBytesPerLine == 0) printf("\r\n");
    }
}

void otp_program(PipeSide* pipe, TamoString* args) {
    const int region = read_otp_region(args);
    TamoString* text = tamo_string_alloc();
    uint8_t data[kOtpRegionSize];
    size_t size = 0;
    // The checks short-circuit: an unknown region skips reading the data, and extra words after
    // the data make the whole command invalid.
    const bool valid = region >= 0 && args_read_string_and_trim(args, text) &&
                       tamo_string_empty(args) && parse_otp_data(text, data, &size);
    // Freed before the prompt: the parsed bytes are already in `data`.
    tamo_string_free(text);
    if (!valid) {
        printf("Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <hex data, 1 to 128 bytes>\r\n");
        return;
    }
    bool broken = false;
    if (!ask_yes_no(pipe, "Warning! This operation is irreversible! Are you sure? y/n\r",
                    &broken)) {
        if (!broken) printf("\r\nCancelled.\r\n");
        return;
    }
    printf("Programming OTP...\r\n");
    // Flushed before programming, so the message shows before the program call runs.
    tamo_thread_stdout_flush();
    printf("%s\r\n", tamo_hal_flash_program_otp(otp_region_address(region), data, size)
                         ? "Done"
                         : "Programming error");
}

}  // namespace

void cli_apply_debug_mode(CliRegistry* registry) {
    for (const DebugCommand& command : kDebugCommands) {
        // With the flag set, each command is registered as parallel-safe with no context; with the
        // flag clear, each is deleted by name.
        if (debug_mode()) {
            cli_registry_add_command(registry, command.name, CliCommandFlagParallelSafe,
                                     command.callback, nullptr);
        } else {
            cli_registry_delete_command(registry, command.name);
        }
    }
}

void cli_command_sysctl(PipeSide*, TamoString* args, void* context) {
    auto* registry = static_cast<CliRegistry*>(context);
    TamoString* command = tamo_string_alloc();
    // A missing word leaves `command` empty, which matches nothing and falls to the usage text.
    args_read_string_and_trim(args, command);
    bool on = false;
    if (tamo_string_equal_str(command, "debug")) {
        if (!read_switch(args, &on)) {
            cli_print_usage("sysctl debug", "<1|0>", tamo_string_get_cstr(args));
        } else {
            if (on) {
                tamo_hal_nvm_set_flag(TamoHalNvmFlagDebug);
            } else {
                tamo_hal_nvm_reset_flag(TamoHalNvmFlagDebug);
            }
            printf(on ? "Debug enabled.\r\n" : "Debug disabled.\r\n");
            // The registry (the command's context) is updated at once, so gpio, factory_reset and
            // otp appear or vanish without a reboot.
            cli_apply_debug_mode(registry);
        }
    } else if (debug_mode() && tamo_string_equal_str(command, "storage_bkp_unlock")) {
        if (!read_switch(args, &on)) {
            cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", tamo_string_get_cstr(args));
        } else {
            auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
            // The read-only flag is the inverse of the switch: 1 unlocks, meaning read-only is
            // false.
            storage_backup_set_readonly(storage, !on);
            tamo_record_close(RECORD_STORAGE);
            printf(on ? "Backup storage unlocked.\r\n" : "Backup storage locked.\r\n");
        }
    } else {
        print_sysctl_usage();
    }
    tamo_string_free(command);
}

void cli_command_gpio(PipeSide*, TamoString* args, void*) {
    TamoString* name = tamo_string_alloc();
    bool high = false;
    const SwitchablePin* pin = nullptr;
    // `pin` stays null for an unknown name and also for a bad or missing 0/1. Both cases print the
    // usage with the pin list.
    if (args_read_string_and_trim(args, name) && read_switch(args, &high)) {
        for (const SwitchablePin& candidate : kSwitchablePins) {
            if (tamo_string_equal_str(name, candidate.name)) pin = &candidate;
        }
    }
    tamo_string_free(name);
    if (!pin) {
        printf("Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: ");
        for (const SwitchablePin& candidate : kSwitchablePins)
            printf("%s, ", candidate.name);
        printf("\r\n");
        return;
    }
    // Only the output level changes: the pin's mode is left as its driver set it.
    pin->write(high);
    printf("Pin %s => %u\r\n", pin->name, high ? 1u : 0u);
}

void cli_command_factory_reset(PipeSide* pipe, TamoString*, void*) {
    bool broken = false;
    if (!ask_yes_no(pipe,
                    "Warning! This will wipe all the data from the device! Are you sure? y/n\r",
                    &broken)) {
        if (!broken) printf("\r\nCancelled.\r\n");
        return;
    }
    printf("Performing factory reset...\r\nFormat EMMC...\r\n");
    tamo_thread_stdout_flush();
    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    // The record is closed again before the result is printed, so the error text comes from the
    // code alone.
    const FS_Error error = storage_sd_format(storage, "/ext");
    tamo_record_close(RECORD_STORAGE);
    if (error == FSE_OK) {
        printf("EMMC was successfully formatted.\r\n");
    } else {
        printf("Error: %s\r\n", storage_error_get_desc(error));
    }
    // NVM is reset and the device reboots whether or not the format succeeded.
    tamo_hal_nvm_reset();
    printf("Done\r\nRebooting...\r\n");
    tamo_thread_stdout_flush();
    tamo_delay_ms(kRebootDelayMs);
    power_reboot(static_cast<Power*>(tamo_record_open(RECORD_POWER)), PowerRebootNormal);
}

void cli_command_otp(PipeSide* pipe, TamoString* args, void*) {
    TamoString* command = tamo_string_alloc();
    args_read_string_and_trim(args, command);
    // An unknown or missing subcommand prints the usage text.
    if (tamo_string_equal_str(command, "dump")) {
        otp_dump(args);
    } else if (tamo_string_equal_str(command, "program")) {
        otp_program(pipe, args);
    } else {
        printf(
            "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - "
            "program OTP\r\n");
    }
    tamo_string_free(command);
}
