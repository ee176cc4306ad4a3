// The main command registry (record "cli") and the commands the command line brings itself.
//
// Every command runs with its standard output on the shell's pipe; long-running ones stop on
// Ctrl+C or when the pipe breaks.
#pragma once

#include "cli.h"

// Start hook: creates the main registry, fills it ("date", then the plug-in command table) and
// publishes it as the record "cli". Once per boot.
void cli_on_system_start();

// The shells' greeting: banner and firmware version, on standard output.
void cli_main_motd(void* context);

void cli_command_echo(PipeSide* pipe, TamoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, TamoString* args, void* context);
void cli_command_free(PipeSide* pipe, TamoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, TamoString* args, void* context);
void cli_command_log(PipeSide* pipe, TamoString* args, void* context);
void cli_command_date(PipeSide* pipe, TamoString* args, void* context);
