/*
 * Keeps the device name as a text file through the storage record. The object's only state is a
 * mutex. Each call builds a Session that holds the mutex and the storage record for the call's
 * whole run, so reads, default writes and sets never interleave. device_name_get falls back to the
 * default and tries to write it; device_name_set checks the name before writing. Startup publishes
 * the record and then reads once, which creates the file when it is missing and the save succeeds.
 */
#include "device_name/device_name.h"

#include <algorithm>

#include "check/tamo_check.h"
#include "kernel/tamo_mutex.h"
#include "log/tamo_log.h"
#include "record/tamo_record.h"
#include "storage/storage.h"
#include "string/tamo_string.h"
#include "toolbox/path.h"

struct DeviceName {
    TamoMutex* lock;
};

namespace {

constexpr const char* kTag = "Name";
constexpr const char* kSettingsDir = "/ext/apps_data/settings";
constexpr const char* kNameFile = "/ext/apps_data/settings/name.txt";

// Holds the object's lock and the storage record for one operation.
class Session {
  public:
    explicit Session(DeviceName* instance) : instance_(instance) {
        tamo_check(tamo_mutex_acquire(instance_->lock, TamoWaitForever) == TamoStatusOk);
        storage_ = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    }
    // Releases in reverse order; every return path of the callers passes here.
    ~Session() {
        tamo_record_close(RECORD_STORAGE);
        tamo_check(tamo_mutex_release(instance_->lock) == TamoStatusOk);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Storage* storage() const { return storage_; }

  private:
    DeviceName* instance_;
    Storage* storage_;
};

bool load(Storage* storage, TamoString* name) {
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, kNameFile, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TAMO_LOG_W(kTag, "Unable to open file config");
    } else if (const uint64_t size = storage_file_size(file); size == 0) {
        TAMO_LOG_W(kTag, "File is empty");
    } else {
        // Zero-filled and one byte longer than the maximum, so the text ends with a terminator
        // however many bytes are read; a 30-byte file yields its first 20.
        char text[kDeviceNameMaxLength + 1] = {};
        const size_t wanted = size_t(std::min<uint64_t>(size, kDeviceNameMaxLength));
        const size_t read = storage_file_read(file, text, wanted);
        if (read == 0) {
            TAMO_LOG_W(kTag, "Unable to read name from file");
        } else {
            tamo_string_set_str(name, text);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

// Creates the directory tree first. FSOM_CREATE_ALWAYS truncates an existing file, and the name is
// written with no terminator or newline, so load reads back exactly those bytes.
bool save(Storage* storage, const TamoString* name) {
    if (path_recursive_create_dir(storage, kSettingsDir) != FSE_OK) {
        TAMO_LOG_W(kTag, "Unable to create settings dir");
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, kNameFile, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        TAMO_LOG_W(kTag, "Unable to create name file");
    } else if (storage_file_write(file, tamo_string_get_cstr(name), tamo_string_size(name)) !=
               tamo_string_size(name)) {
        TAMO_LOG_W(kTag, "Unable to write name");
    } else {
        ok = true;
    }
    storage_file_free(file);
    return ok;
}

}  // namespace

void device_name_startup() {
    auto* instance = new DeviceName{tamo_mutex_alloc(TamoMutexTypeNormal)};
    tamo_record_create(RECORD_DEVICE_NAME, instance);
    TamoString* name = tamo_string_alloc();
    device_name_get(instance, name);
    TAMO_LOG_I(kTag, "Device name: %s", tamo_string_get_cstr(name));
    tamo_string_free(name);
}

void device_name_get(DeviceName* instance, TamoString* name) {
    tamo_check(instance && name);
    Session session(instance);
    if (load(session.storage(), name)) return;
    tamo_string_set_str(name, kDeviceNameDefault);
    TAMO_LOG_I(kTag, "Default name used");
    // A failed save is only logged: the caller still gets the default name.
    if (!save(session.storage(), name)) TAMO_LOG_E(kTag, "Failed to save name");
}

bool device_name_set(DeviceName* instance, const TamoString* name, TamoString* error) {
    tamo_check(instance && name);
    Session session(instance);
    if (tamo_string_empty(name)) {
        if (error) tamo_string_set_str(error, "Name is empty");
        return false;
    }
    // Size is in bytes: a 21-byte name is refused with "Name exceeds 20 symbols".
    if (tamo_string_size(name) > kDeviceNameMaxLength) {
        if (error) tamo_string_printf(error, "Name exceeds %d symbols", int(kDeviceNameMaxLength));
        return false;
    }
    if (!save(session.storage(), name)) {
        if (error) tamo_string_set_str(error, "Failed to save name");
        return false;
    }
    TAMO_LOG_I(kTag, "New name: %s", tamo_string_get_cstr(name));
    return true;
}
