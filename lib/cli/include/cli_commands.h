// The main command registry (record "cli") and the commands the command line brings itself.
//
// Every command runs with its standard output on the shell's pipe; long-running ones stop on
// Ctrl+C or when the pipe breaks.
#pragma once

#include "cli.h"

// Start hook: creates the main registry, fills it (the built-in commands, then the plug-in command
// table, then the debug commands when the board's debug flag is set) and publishes it as the
// record "cli". Once per boot.
void cli_on_system_start();

// Adds the debug commands ("gpio", "factory_reset", "otp") to `registry` when the board's debug
// flag is set, removes them otherwise. Any thread.
void cli_apply_debug_mode(CliRegistry* registry);

// The shells' greeting: banner and firmware version, on standard output.
void cli_main_motd(void* context);

void cli_command_echo(PipeSide* pipe, TamoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, TamoString* args, void* context);
void cli_command_free(PipeSide* pipe, TamoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, TamoString* args, void* context);
void cli_command_log(PipeSide* pipe, TamoString* args, void* context);
void cli_command_date(PipeSide* pipe, TamoString* args, void* context);
// The thread list, every `args` ms (default 1000) until Ctrl+C; once for 0 or less.
void cli_command_top(PipeSide* pipe, TamoString* args, void* context);

// The board's firmware version, addresses and unique id, one "key: value" line each.
void cli_command_device_info(PipeSide* pipe, TamoString* args, void* context);
// "<red> <green> <blue>" (0..255 each): the status lights show that colour.
void cli_command_status_lights(PipeSide* pipe, TamoString* args, void* context);
// Both raw channels of the light sensor and the lux of the last reading.
void cli_command_light_sensor(PipeSide* pipe, TamoString* args, void* context);
// "start <path>" plays a sound file, "stop" ends playback.
void cli_command_audio(PipeSide* pipe, TamoString* args, void* context);
// "debug <1|0>" switches debug mode (the board's debug flag) and its commands; in debug mode
// "storage_bkp_unlock <1|0>" makes "/bkp" writable or read-only. `context`: the main registry.
void cli_command_sysctl(PipeSide* pipe, TamoString* args, void* context);

// Debug mode only. "<pin> <0|1>" drives the back display supply ("en_back_disp"), the LED supply
// ("en_front_disp") or the amplifier enable ("en_audio") low or high.
void cli_command_gpio(PipeSide* pipe, TamoString* args, void* context);
// Debug mode only. After a typed y: formats "/ext", resets the non-volatile flags and reboots.
void cli_command_factory_reset(PipeSide* pipe, TamoString* args, void* context);
// Debug mode only. "dump <OTP1..OTP4>" prints a 128-byte region of the one-time-programmable area;
// "program <OTP1..OTP4> <hex>" writes 1..128 bytes there after a typed y.
void cli_command_otp(PipeSide* pipe, TamoString* args, void* context);
