// What identifies this board: the microcontroller's unique identifier, the Bluetooth LE device
// address derived from it, and the hardware target of the running firmware. Any thread.
#pragma once

#include <cstdint>

#include "string/tamo_string.h"

// The unique identifier as 24 lower-case hexadecimal digits, its third word first.
void tamo_hal_version_get_uid_str(TamoString* uid);
// The 6-byte device address of BLE and of the USB network interface: the build's 3-byte vendor
// prefix, then bits 16..23 and 0..7 of the identifier's first word and bits 16..23 of its second.
// The returned bytes live for the whole run.
const uint8_t* tamo_hal_version_get_ble_mac();
// The hardware target number of the running firmware's version record.
uint8_t tamo_hal_version_get_hw_target();
