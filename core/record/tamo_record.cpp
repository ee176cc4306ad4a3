/*
 * Maps record names to entries in one process-wide registry that tamo_record_init creates. Each
 * entry holds the published pointer, a holder count and an event flag whose present bit wakes
 * openers. Every map access runs under the registry mutex, while open's wait runs outside it. Open
 * and create may come in either order, because whichever runs first makes the entry.
 */
#include "record/tamo_record.h"

#include <string>
#include <unordered_map>

#include "tamo.h"

namespace {

// Bit set on an entry's flag once data is published; waiters do not clear it, so it stays set for
// every later opener.
constexpr uint32_t kRecordPresent = 1;

struct RecordData {
    TamoEventFlag* flags = nullptr;
    void* data = nullptr;
    unsigned holders_count = 0;
};

struct Registry {
    TamoMutex* mutex = nullptr;
    std::unordered_map<std::string, RecordData> records;
};

Registry* registry = nullptr;

// Holds the registry lock for one scope; any failure to lock or unlock is a crash.
class RegistryLock {
  public:
    RegistryLock() {
        tamo_check(tamo_mutex_acquire(registry->mutex, TamoWaitForever) == TamoStatusOk);
    }
    ~RegistryLock() { tamo_check(tamo_mutex_release(registry->mutex) == TamoStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void check_usable(const char* name) {
    tamo_check(registry);
    tamo_check(name);
}

RecordData& find_or_create(const char* name) {
    // operator[] inserts a default entry for an unknown name, and the flag is allocated only then,
    // so an entry made by open and later filled by create keeps a single flag.
    RecordData& entry = registry->records[name];
    if (!entry.flags) entry.flags = tamo_event_flag_alloc();
    return entry;
}

RecordData& find_existing(const char* name) {
    auto it = registry->records.find(name);
    tamo_check(it != registry->records.end());
    return it->second;
}

}  // namespace

void tamo_record_init() {
    tamo_check(!registry);
    registry = new Registry();
    registry->mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
}

void tamo_record_create(const char* name, void* data) {
    check_usable(name);
    RegistryLock lock;
    RecordData& entry = find_or_create(name);
    tamo_check(entry.data == nullptr);
    entry.data = data;
    tamo_event_flag_set(entry.flags, kRecordPresent);
}

bool tamo_record_destroy(const char* name) {
    check_usable(name);
    RegistryLock lock;
    RecordData& entry = find_existing(name);
    // An entry with an open or still-waiting holder stays, so no opener is left waiting on a freed
    // flag.
    if (entry.holders_count != 0) return false;
    tamo_event_flag_free(entry.flags);
    registry->records.erase(name);
    return true;
}

void* tamo_record_open(const char* name) {
    check_usable(name);
    TamoEventFlag* flags;
    {
        RegistryLock lock;
        RecordData& entry = find_or_create(name);
        ++entry.holders_count;
        flags = entry.flags;
    }
    // Outside the registry lock: waiting for one record does not hold up the others. The entry
    // cannot go away meanwhile because this open already counts as a holder.
    const uint32_t result = tamo_event_flag_wait(
        flags, kRecordPresent, TamoFlagWaitAny | TamoFlagNoClear, TamoWaitForever);
    tamo_check(result == kRecordPresent);
    // The pointer is read again under the lock because create writes it under the same lock.
    RegistryLock lock;
    return find_existing(name).data;
}

void tamo_record_close(const char* name) {
    check_usable(name);
    RegistryLock lock;
    --find_existing(name).holders_count;
}

bool tamo_record_exists(const char* name) {
    check_usable(name);
    RegistryLock lock;
    return registry->records.find(name) != registry->records.end();
}
