// The "update" command: installs an update package from the command line.
//
//   update install <manifest path>      validates an unpacked package's manifest and stage, points
//                                       the next boot at it and reboots into the update
//   update install_tar <archive path>   the whole install flow of a tar or ".ths" package
//
// Runs on the command's own thread; a successful install reboots the device and does not return.
#pragma once

#include "cli.h"

void update_cli_command(PipeSide* pipe, TamoString* args, void* context);
