// Thread enumeration for the process list: a snapshot of the kernel's task table, kept between
// calls so that CPU shares can be computed from the change of the run-time counters.
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel_port.h"
#include "tamo.h"

namespace {

// An item with its own copies of the texts: a thread that ends after the enumeration frees its
// name and appid, while the list is still read.
struct ListEntry {
    TamoThreadListItem item;  // first: the entry's address is the item's
    // The item's name and appid pointers point into these strings, so they stay valid until the
    // entry is deleted even if the thread ends and frees its own texts.
    std::string app_id;
    std::string name;
};

}  // namespace

// Both containers hold the same entries; the vector owns them and the map only finds them by
// thread id. The runtime and isr pairs hold the total and interrupt run-time counters of the last
// two enumerations.
struct TamoThreadList {
    // New tasks are appended at the end and survivors keep their places, so the list order stays
    // stable between refreshes.
    std::vector<ListEntry*> items;  // insertion order
    std::unordered_map<TamoThreadId, ListEntry*> by_thread;
    // Zero before the first enumeration, so the first delta is the whole counter value since boot.
    uint32_t runtime_previous = 0;
    uint32_t runtime_current = 0;
    uint32_t isr_previous = 0;
    uint32_t isr_current = 0;
};

namespace {

// A share above this is reported as 0 instead of being shown.
constexpr float kImplausibleCpuPercent = 200.0f;

// The texts are string literals, so an item's state pointer outlives the entry; a value outside
// the enum gives "?".
const char* state_text(kport::TaskState state) {
    switch (state) {
        case kport::TaskState::Running:
            return "Running";
        case kport::TaskState::Ready:
            return "Ready";
        case kport::TaskState::Blocked:
            return "Blocked";
        case kport::TaskState::Suspended:
            return "Suspended";
        case kport::TaskState::Deleted:
            return "Deleted";
        case kport::TaskState::Invalid:
            return "Invalid";
    }
    return "?";
}

// A task seen before keeps its entry, so its last counter reading becomes counter_previous. A new
// entry is value-initialised, its counters and tick starting at 0.
ListEntry* find_or_add(TamoThreadList* list, TamoThreadId thread) {
    auto it = list->by_thread.find(thread);
    if (it != list->by_thread.end()) return it->second;
    auto* entry = new ListEntry();
    entry->item.thread = thread;
    list->items.push_back(entry);
    list->by_thread.emplace(thread, entry);
    return entry;
}

// The share is the task's counter change over the total's change: 500 of 2000 gives 25 percent. It
// is 0 for a task seen for the first time (previous counter 0), for an unchanged counter and when
// no total time passed; unsigned subtraction keeps the change right across a counter wrap.
float cpu_share(const TamoThreadListItem* item, uint32_t runtime_delta) {
    if (item->counter_current == item->counter_previous || item->counter_current == 0 ||
        item->counter_previous == 0 || runtime_delta == 0) {
        return 0.0f;
    }
    const float percent = static_cast<float>(item->counter_current - item->counter_previous) /
                          static_cast<float>(runtime_delta) * 100.0f;
    return percent > kImplausibleCpuPercent ? 0.0f : percent;
}

// Drops the tasks this enumeration did not see and computes the CPU shares of the rest.
void process(TamoThreadList* list, uint32_t runtime, uint32_t tick) {
    // The previous values are shifted out before the new ones come in, so the deltas always span
    // the last two enumerations.
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    // Read while the scheduler is still suspended, so the interrupt figure matches the same moment
    // as the task snapshot.
    list->isr_current = kport::isr_run_time();
    const uint32_t delta = list->runtime_current - list->runtime_previous;
    std::vector<ListEntry*> kept;
    kept.reserve(list->items.size());
    for (ListEntry* entry : list->items) {
        TamoThreadListItem* item = &entry->item;
        // Only entries stamped by this enumeration were in the snapshot; the others belong to
        // ended tasks and are removed from both the map and the vector.
        if (item->tick != tick) {
            list->by_thread.erase(item->thread);
            delete entry;
            continue;
        }
        item->cpu = cpu_share(item, delta);
        kept.push_back(entry);
    }
    // The swap keeps the survivors in their old order.
    list->items.swap(kept);
}

}  // namespace

TamoThreadList* tamo_thread_list_alloc() {
    return new TamoThreadList();
}

// Entries are deleted through the vector only; the map holds the same pointers and needs no
// deletes of its own.
void tamo_thread_list_free(TamoThreadList* list) {
    tamo_check(list);
    for (ListEntry* entry : list->items)
        delete entry;
    delete list;
}

size_t tamo_thread_list_size(TamoThreadList* list) {
    tamo_check(list);
    return list->items.size();
}

// The returned pointer stays valid until the list is freed or a later enumeration drops that task.
TamoThreadListItem* tamo_thread_list_get_at(TamoThreadList* list, size_t position) {
    tamo_check(list);
    tamo_check(position < list->items.size());
    return &list->items[position]->item;
}

bool tamo_thread_enumerate(TamoThreadList* list) {
    tamo_check(list);
    tamo_check(!kport::in_isr());
    // Suspending the scheduler keeps the task table unchanged from the count through the snapshot
    // and the processing; every return path after this resumes it.
    kport::suspend_all();
    const uint32_t tick = tamo_get_tick();
    const size_t count = kport::task_count();
    auto* snapshot = static_cast<kport::TaskStatus*>(malloc(count * sizeof(kport::TaskStatus)));
    if (!snapshot) {
        kport::resume_all();
        return false;
    }
    uint32_t total_runtime = 0;
    // The loop uses the number actually copied, which may be below count.
    const size_t taken = kport::task_snapshot(snapshot, count, &total_runtime);
    for (size_t i = 0; i < taken; ++i) {
        const kport::TaskStatus& status = snapshot[i];
        ListEntry* entry = find_or_add(list, status.handle);
        TamoThreadListItem* item = &entry->item;
        const char* app_id = tamo_thread_get_appid(status.handle);
        // A missing appid or name is stored as an empty string so that the item never holds null
        // texts.
        entry->app_id = app_id ? app_id : "";
        entry->name = status.name ? status.name : "";
        // The pointers are taken again after each assignment, since assigning a string may move
        // its buffer.
        item->app_id = entry->app_id.c_str();
        item->name = entry->name.c_str();
        item->priority = static_cast<uint8_t>(status.current_priority);
        item->stack_address = status.stack_base;
        const size_t heap = memmgr_heap_get_thread_memory(status.handle);
        // Threads without heap tracing show 0 instead of the marker value.
        item->heap = heap == MEMMGR_HEAP_THREAD_NOT_TRACED ? 0 : heap;
        item->stack_size = static_cast<uint32_t>(status.stack_size);
        item->stack_min_free = status.stack_high_water;
        item->stack_of_host = kport::stack_figures_are_host();
        item->firmware_stack_size = static_cast<uint32_t>(status.firmware_stack_size);
        item->state = state_text(status.state);
        // Rotating the counters here gives cpu_share the change since this task's last reading.
        item->counter_previous = item->counter_current;
        item->counter_current = status.run_time;
        // The tick stamp marks the entry as seen for process.
        item->tick = tick;
    }
    free(snapshot);
    process(list, total_runtime, tick);
    kport::resume_all();
    return true;
}

// The interrupt time as a percentage of the total run-time change: 50 of 1000 gives 5 percent. It
// is 0 until two enumerations are more than zero apart in run time.
float tamo_thread_list_get_isr_time(TamoThreadList* list) {
    tamo_check(list);
    const uint32_t runtime = list->runtime_current - list->runtime_previous;
    if (runtime == 0) return 0.0f;
    return static_cast<float>(list->isr_current - list->isr_previous) /
           static_cast<float>(runtime) * 100.0f;
}
