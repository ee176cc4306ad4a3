// Records: a process-wide directory of named singletons. A service publishes its object under a
// fixed name ("storage", "gui", ...); any thread opens it by name, waiting until it exists.
//
// None of these may be called from an interrupt. Misuse (a null name, a second create of a present
// name, close or destroy of an unknown name) crashes.
#pragma once

// Creates the registry; called once by tamo_init before the scheduler runs.
void tamo_record_init();

// Publishes `data` under `name` and releases every thread waiting in tamo_record_open. A name can
// be created only once until it is destroyed.
void tamo_record_create(const char* name, void* data);

// Removes the entry when nobody holds it (not even a pending open); returns false otherwise. The
// object behind it is not touched.
bool tamo_record_destroy(const char* name);

// Returns the record's object, blocking without limit until some thread creates it. Counts one
// holder, which tamo_record_close gives back.
void* tamo_record_open(const char* name);

void tamo_record_close(const char* name);

// True when an entry exists, including one made by a pending open before any create.
bool tamo_record_exists(const char* name);
