// The built-in commands that speak to the device's services and board: device_info,
// status_lights, light_sensor and audio.
#include <cstdio>

#include "audio/audio.h"
#include "boot/corvan_version.h"
#include "cli_commands.h"
#include "device_name/device_name.h"
#include "hal/tamo_hal_version.h"
#include "light_sensor/light_sensor.h"
#include "status_lights/status_lights.h"
#include "storage/storage.h"
#include "tamo.h"

namespace {

// Pads the key to 30 columns so the values line up in one column.
void print_info(const char* key, const char* value) {
    printf("%-30s: %s\r\n", key, value);
}

void print_info_number(const char* key, int value) {
    printf("%-30s: %d\r\n", key, value);
}

void print_audio_usage() {
    printf("Usage:\r\naudio start <path>\r\naudio stop\r\n");
}

}  // namespace

void cli_command_device_info(PipeSide*, TamoString*, void*) {
    TamoString* text = tamo_string_alloc();
    // The device-name record is held only for this read; text is reused further down for the
    // hardware UID.
    device_name_get(static_cast<DeviceName*>(tamo_record_open(RECORD_DEVICE_NAME)), text);
    tamo_record_close(RECORD_DEVICE_NAME);
    print_info("name", tamo_string_get_cstr(text));
    const Version* version = version_get();
    print_info("u5_firmware_commit", version_get_githash(version));
    print_info("u5_firmware_commit_dirty", version_get_dirty_flag(version) ? "true" : "false");
    print_info("u5_firmware_branch", version_get_gitbranch(version));
    print_info("u5_firmware_version", version_get_version(version));
    print_info("u5_firmware_builddate", version_get_builddate(version));
    print_info_number("u5_firmware_target", version_get_target(version));
    print_info_number("u5_firmware_api_major", version->major);
    print_info_number("u5_firmware_api_minor", version->minor);
    print_info("u5_firmware_origin_fork", version_get_firmware_origin(version));
    print_info("u5_firmware_origin_git", version_get_git_origin(version));
    const uint8_t* mac = tamo_hal_version_get_ble_mac();
    // Six bytes of two hex digits each plus five colons make 17 characters, and the terminating
    // NUL makes 18.
    char mac_text[18];
    snprintf(mac_text, sizeof mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    print_info("u5_usb_mac", mac_text);
    tamo_hal_version_get_uid_str(text);
    print_info("u5_hardware_uid", tamo_string_get_cstr(text));
    tamo_string_free(text);
}

void cli_command_status_lights(PipeSide*, TamoString* args, void*) {
    int32_t red = 0, green = 0, blue = 0;
    // All three numbers must parse and nothing may remain, so "255 0 10" passes while "255 0" or
    // "1 2 3 4" print the usage.
    const bool parsed = args_read_int_and_trim(args, &red) &&
                        args_read_int_and_trim(args, &green) &&
                        args_read_int_and_trim(args, &blue) && tamo_string_empty(args);
    const auto in_range = [](int32_t value) { return value >= 0 && value <= 255; };
    // The range is checked before the casts to uint8_t below, so 256 is rejected instead of
    // wrapping to 0.
    if (!parsed || !in_range(red) || !in_range(green) || !in_range(blue)) {
        printf("Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n");
        return;
    }
    auto* lights = static_cast<StatusLights*>(tamo_record_open(RECORD_STATUS_LIGHTS));
    const Color color{static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                      static_cast<uint8_t>(red)};
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, color);
    tamo_record_close(RECORD_STATUS_LIGHTS);
}

void cli_command_light_sensor(PipeSide*, TamoString*, void*) {
    uint16_t visible = 0, infrared = 0;
    // Both raw channels must answer; a failure in either prints the I2C error and no partial
    // values.
    if (!light_sensor_get_raw_data(LightSensorLightWavelength600nm, &visible) ||
        !light_sensor_get_raw_data(LightSensorLightWavelength840nm, &infrared)) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    // data0 is the 600 nm reading and data1 the 840 nm one; the uint16_t values promote to int for
    // %d.
    printf("data0: %d\r\ndata1: %d\r\nlux  : %.2f\r\n", visible, infrared,
           static_cast<double>(light_sensor_get_lux_instant()));
}

void cli_command_audio(PipeSide*, TamoString* args, void*) {
    TamoString* word = tamo_string_alloc();
    // The first word picks the subcommand; with no arguments it is empty and falls through to the
    // usage branch.
    args_read_string_and_trim(args, word);
    if (tamo_string_equal_str(word, "start")) {
        TamoString* path = tamo_string_alloc();
        args_read_probably_quoted_string_and_trim(args, path);
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        // Storage is asked first and its record closed before the audio record opens, so only one
        // of the two is held at a time.
        const bool exists = storage_file_exists(storage, tamo_string_get_cstr(path));
        tamo_record_close(RECORD_STORAGE);
        auto* audio = static_cast<Audio*>(tamo_record_open(RECORD_AUDIO));
        if (!exists) {
            printf("File %s does not exist\r\n", tamo_string_get_cstr(path));
        } else if (!audio_play_file(audio, tamo_string_get_cstr(path))) {
            printf("Failed to play file %s\r\n", tamo_string_get_cstr(path));
        }
        tamo_record_close(RECORD_AUDIO);
        tamo_string_free(path);
    } else if (tamo_string_equal_str(word, "stop")) {
        audio_stop(static_cast<Audio*>(tamo_record_open(RECORD_AUDIO)));
        tamo_record_close(RECORD_AUDIO);
    } else {
        printf("Invalid command %s\r\n", tamo_string_get_cstr(word));
        print_audio_usage();
    }
    tamo_string_free(word);
}
