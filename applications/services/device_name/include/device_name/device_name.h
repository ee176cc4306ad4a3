// The device's name: a user-chosen text of at most 20 bytes in "/ext/apps_data/settings/name.txt",
// "Tuvobox" while none is stored. The start hook publishes the object as the record
// "device_name"; the HTTP name endpoint and the command line read and change it through it.
//
// Thread context: any thread, never an interrupt. Every call holds the object's lock for its whole
// run and blocks on the storage service. Null arguments crash.
#pragma once

#include <cstddef>

typedef struct DeviceName DeviceName;
typedef struct TamoString TamoString;

#define RECORD_DEVICE_NAME "device_name"

inline constexpr size_t kDeviceNameMaxLength = 20;  // bytes
inline constexpr const char* kDeviceNameDefault = "Tuvobox";

// Start hook: creates the record "device_name" and logs the name. Needs the record "storage".
void device_name_startup();

// The stored name (at most its first 20 bytes). A missing, empty or unreadable file gives the
// default name, which is written to the file so that it exists from then on.
void device_name_get(DeviceName* instance, TamoString* name);

// Stores a new name. False when it is empty ("Name is empty"), longer than 20 bytes ("Name
// exceeds 20 symbols") or cannot be written ("Failed to save name"); the reason goes into `error`
// when given. The stored name is unchanged after a refusal.
bool device_name_set(DeviceName* instance, const TamoString* name, TamoString* error);
