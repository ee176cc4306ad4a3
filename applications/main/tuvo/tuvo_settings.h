// The focus timer's settings: the timer configuration that the user keeps across restarts, in the
// application's own "/data/settings.json" (so "/ext/apps_data/tuvo/settings.json" for the focus
// timer). The file is a JSON object: "version" 0 and a "timer" object with "mode" ("infinite",
// "simple" or "interval", read without letter case, written in lower case), "time", "work_time",
// "rest_time" (minutes), "cycle_count", "enable_autostart" and "enable_demo_mode" (true/false).
//
// A file that is missing, empty, unreadable, not JSON, of another version, or with a key missing,
// of the wrong type or out of range does not load: the application then takes the engine's
// defaults and saves them over it. Members of the file that are not settings of the timer are
// kept by every save.
//
// Thread context: load and save use the storage service and block on it, so they run on the
// application's thread ("/data" is the data folder of the calling thread's application), never
// in an interrupt. Parse and serialize touch only their arguments; any thread. Null arguments
// crash.
#pragma once

#include "tuvo_timer.h"

struct cJSON;

#define TUVO_SETTINGS_PATH "/data/settings.json"

typedef struct {
    TuvoTimerConfig timer_config;
} TuvoSettings;

// Reads the settings file into `settings`. True when the file was read and every value was
// valid; `settings` then holds the file's values (enable_intervals false, as the file does not
// hold it). On false, values checked before the failing one may already be stored: the caller
// replaces the whole record. Opens the "storage" record for the time of the call.
bool tuvo_settings_load(TuvoSettings* settings);

// Writes `settings` as the whole settings file, keeping the members of the present file that are
// not timer settings. True when every byte of the new text was written; when the write fails
// after the file was opened, the file is left empty or cut short. A mode outside the three
// crashes. Opens the "storage" record for the time of the call.
bool tuvo_settings_save(const TuvoSettings* settings);

// Checks a parsed settings document (null when the text did not parse) and stores its values:
// the root must be an object with "version" 0 and a valid "timer" object.
bool tuvo_settings_parse(const cJSON* root, TuvoSettings* settings);

// Checks and stores the "timer" object, key by key in the file's order; false at the first key
// that is missing, of the wrong type, or a number that is negative, too large for its field or,
// for the minute lengths, too large to be counted in seconds.
bool tuvo_settings_parse_timer_config(const cJSON* object, TuvoTimerConfig* config);

// Adds the "timer" object holding `config` to `root` (an object), after its present members.
void tuvo_settings_serialize_timer_config(cJSON* root, const TuvoTimerConfig* config);

// The application's start: loads the settings and hands them to `timer`; when they do not load,
// logs the warning "Loading default settings", takes the engine's configuration (its defaults)
// into `settings` and saves it. Returns the result of the load. Application thread.
bool tuvo_settings_load_into_timer(TuvoSettings* settings, TuvoTimer* timer);
