// The loop side of the object link, in a file of its own: a test of the object side links its
// own recorder in its place while the rest of the event loop stays available.
#include "check/tamo_check.h"
#include "event_loop_private.h"
#include "kernel/tamo_kernel.h"

// Called by the objects' notifications inside their critical section, from any thread or
// interrupt.
void tamo_event_loop_item_queue(TamoEventLoopItem* item) {
    tamo::CriticalSection critical;
    tamo_assert(item->owner != nullptr);
    // Notifications that arrive before the item is served collapse into one service.
    if (!item->waiting) {
        item->waiting = true;
        item->owner->waiting_list.push_back(item);
    }
    tamo::event_loop::post(item->owner, TamoEventLoopFlagEvent);
}
