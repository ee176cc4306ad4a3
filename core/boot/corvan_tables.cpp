// The tables' rows, in their fixed order. Rows are added as their services and applications
// join the firmware.
#include "boot/corvan_tables.h"

#include <array>

#include "audio/audio.h"
#include "back_display/back_display.h"
#include "cli_commands.h"
#include "cli_socket/cli_socket.h"
#include "device_name/device_name.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "light_sensor/light_sensor.h"
#include "loader/loader.h"
#include "lottie/lottie_service.h"
#include "network_service/network.h"
#include "power/power.h"
#include "sntp/sntp.h"
#include "status_lights/status_lights.h"
#include "storage/storage.h"
#include "updater/update_cli.h"
#include "usb_network/usb_network.h"
#include "web_server/web_server.h"
#include "wifi/wifi.h"

namespace {

// Services in start order: corvan_start_services starts the rows one after another, and each runs
// until it first blocks before the next one starts, so a service placed earlier is already set up
// when later ones start. Each row gives the entry function, the thread name (also the loader's
// lookup name), the appid, the stack size in bytes and the flags. The element type and the count
// are deduced from the initialiser, so adding a row grows CORVAN_SERVICES_COUNT with it; with the
// sixteen rows here it is 16.
constexpr std::array kServices{
    CorvanInternalApplication{storage_srv, "StorageSrv", "storage", 8192,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{usb_srv, "USBSrv", "usb_srv", 4096,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{intercom_srv, "IntercomSrv", "intercom", 2048,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{power_srv_app, "PowerSrv", "power_srv", 2048,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{input_srv, "InputSrv", "input", 1024,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{back_display_srv, "BackDisplaySrv", "back_display", 4096,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{front_display_srv, "FrontDisplaySrv", "front_display", 4096,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{light_sensor_srv, "LightSensorSrv", "light_sensor", 1024,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{audio_srv, "AudioSrv", "audio", 2048,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{wifi_srv, "WifiSrv", "wifi", 4096,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{loader_srv, "LoaderSrv", "loader", 2048,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{status_lights_srv, "StatusLightsSrv", "status_lights", 1024,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{sntp_srv, "SntpSrv", "sntp", 1024,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{web_srv_start, "WebSrv", "web_server", 8192,
                              CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{gui_srv, "Gui", "gui", 8192, CorvanInternalApplicationFlagDefault},
    CorvanInternalApplication{lottie_srv, "LottieSrv", "lottie", 32768,
                              CorvanInternalApplicationFlagDefault},
};
// The four application tables hold no rows yet. An empty initialiser gives nothing to deduce the
// element type from, so the type and the zero size are spelled out; readers of these tables must
// go by their count of 0 and never read a row through the pointer.
constexpr std::array<CorvanInternalApplication, 0> kApps{};
constexpr std::array<CorvanInternalApplication, 0> kSystemApps{};
constexpr std::array<CorvanInternalApplication, 0> kDebugApps{};
constexpr std::array<CorvanInternalApplication, 0> kSettingsApps{};
// Start hooks, kept in the listed order; the count, 4 here, is deduced from the rows.
constexpr std::array kOnSystemStart{
    CorvanInternalOnStartHook{cli_on_system_start},
    CorvanInternalOnStartHook{network_on_system_start},
    CorvanInternalOnStartHook{cli_socket_on_system_start},
    CorvanInternalOnStartHook{device_name_startup},
};
// Plug-in commands: each row's name is the word typed on the command line, and every command here
// gets a thread stack of 2048 bytes and the default flags.
constexpr std::array kCliCommands{
    CorvanInternalCommandApplication{cli_command_top, "top", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{power_cli_command, "power", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{input_cli_command, "input", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{cli_command_free, "free", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{update_cli_command, "update", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{cli_command_log, "log", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    CorvanInternalCommandApplication{cli_command_free_blocks, "free_blocks", 2048,
                                     CliCommandFlagDefault},
};

}  // namespace

// The header's extern declarations, included above, give these const objects external linkage;
// without that include they would stay internal to this file and no other file could link to them.
// Their initialisers are constant expressions, so each pointer and count is fixed before any
// dynamic initialisation or thread runs, and a caller that walks a table by pointer and count sees
// exactly the rows above.
const CorvanInternalApplication* const CORVAN_SERVICES = kServices.data();
const size_t CORVAN_SERVICES_COUNT = kServices.size();
const CorvanInternalApplication* const CORVAN_APPS = kApps.data();
const size_t CORVAN_APPS_COUNT = kApps.size();
const CorvanInternalApplication* const CORVAN_SYSTEM_APPS = kSystemApps.data();
const size_t CORVAN_SYSTEM_APPS_COUNT = kSystemApps.size();
const CorvanInternalApplication* const CORVAN_DEBUG_APPS = kDebugApps.data();
const size_t CORVAN_DEBUG_APPS_COUNT = kDebugApps.size();
const CorvanInternalApplication* const CORVAN_SETTINGS_APPS = kSettingsApps.data();
const size_t CORVAN_SETTINGS_APPS_COUNT = kSettingsApps.size();
const CorvanInternalOnStartHook* const CORVAN_ON_SYSTEM_START = kOnSystemStart.data();
const size_t CORVAN_ON_SYSTEM_START_COUNT = kOnSystemStart.size();
const CorvanInternalCommandApplication* const CORVAN_CLI_COMMANDS = kCliCommands.data();
const size_t CORVAN_CLI_COMMANDS_COUNT = kCliCommands.size();
const char* const CORVAN_AUTORUN_APP_NAME = "";
