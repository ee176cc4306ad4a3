/*
 * Wakes the loop item attached to a link's in or out side by queueing it; a side without an item
 * is ignored.
 */
#include "tamo_event_loop_link.h"

#include "check/tamo_check.h"
#include "tamo_kernel.h"

void tamo_event_loop_link_notify(TamoEventLoopLink* link, TamoEventLoopEvent event) {
    tamo_check(link != nullptr);
    tamo_check(event == TamoEventLoopEventIn || event == TamoEventLoopEventOut);
    tamo::CriticalSection critical;
    TamoEventLoopItem* item = event == TamoEventLoopEventIn ? link->item_in : link->item_out;
    if (item != nullptr) tamo_event_loop_item_queue(item);
}
