// The graphics library's drive "C": files and directories through the storage service, so that
// images and fonts load from the device's volumes. A path without a drive letter goes to "C"
// unchanged, so "/ext/apps_assets/x.bin" and "C:/ext/apps_assets/x.bin" reach the same file. The
// library only reads: a file opened for writing must already exist.
//
// Thread context: lv_storage_driver_init once, on the GUI thread while it sets the library up;
// the driver's operations then run on whichever thread holds the library lock, and block while
// the storage service works.
#pragma once

// Opens the record "storage" (waits until it exists), keeps it as the driver's user data and
// registers the driver with the library.
void lv_storage_driver_init();
