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

// Holds the record `name` for the lifetime of the holder: opened (waiting until it exists) on
// construction, closed on destruction.
template <typename T>
class TamoRecordRef {
  public:
    explicit TamoRecordRef(const char* name)
        : name_(name), data_(static_cast<T*>(tamo_record_open(name))) {}
    ~TamoRecordRef() { tamo_record_close(name_); }
    TamoRecordRef(const TamoRecordRef&) = delete;
    TamoRecordRef& operator=(const TamoRecordRef&) = delete;

    T* get() const { return data_; }
    operator T*() const { return data_; }

  private:
    const char* name_;
    T* data_;
};
