// Input routing: events queued from "input_events" go to the layers from the top down, on each
// layer first to its widgets, then to its callbacks; the first layer that consumes one ends it.
//
// A callback may remove callbacks of its layer while it runs: the walk works on a snapshot taken
// before the first call and skips what was removed in the meantime.
#include <vector>

#include "gfx/core.h"
#include "gui_i.h"
#include "view_modules/widget_class.h"

namespace {

bool is_registered(const GuiLayer* layer, const GuiInputItem& wanted) {
    for (const GuiInputItem* item = layer->input_list; item; item = item->next) {
        if (item->callback == wanted.callback && item->context == wanted.context) return true;
    }
    return false;
}

bool route(Gui* gui, const InputEvent* event) {
    for (GuiLayer& layer : gui->layers) {
        if (gui_layer_feed_input(&layer, event) || gui_layer_feed_user_input(&layer, event)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void gui_input_post(const void* message, void* context) {
    auto* gui = static_cast<Gui*>(context);
    tamo_check(tamo_message_queue_put(gui->input_queue, message, TamoWaitForever) == TamoStatusOk);
}

void gui_input_dispatch(void* queue, void* context) {
    auto* gui = static_cast<Gui*>(context);
    tamo_check(queue == gui->input_queue);
    gfx::lock();
    InputEvent event;
    while (tamo_message_queue_get(gui->input_queue, &event, 0) == TamoStatusOk) {
        route(gui, &event);
    }
    gfx::unlock();
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    tamo_check(layer && callback);
    for (const GuiInputItem* item = layer->input_list; item; item = item->next) {
        tamo_check(item->callback != callback);
    }
    auto* item = static_cast<GuiInputItem*>(memmgr_malloc(sizeof(GuiInputItem)));
    *item = GuiInputItem{callback, context, layer->input_list};
    layer->input_list = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    tamo_check(layer && callback);
    for (GuiInputItem** link = &layer->input_list; *link; link = &(*link)->next) {
        if ((*link)->callback != callback) continue;
        GuiInputItem* item = *link;
        *link = item->next;
        memmgr_free(item);
        return;
    }
}

bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    tamo_check(layer && event);
    bool consumed = false;
    for (gfx::Object* root : layer->root_objs) {
        // Every widget gets the event, even after one consumed it. A handler may delete
        // widgets, so the count is read on every round.
        for (uint32_t i = 0; i < gfx::obj_get_child_count(root); ++i) {
            gfx::Object* child = gfx::obj_get_child(root, static_cast<int32_t>(i));
            if (widget_is_widget(child) && widget_input(widget_from_obj(child), event)) {
                consumed = true;
            }
        }
    }
    return consumed;
}

bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    tamo_check(layer && event);
    std::vector<GuiInputItem> items;
    for (const GuiInputItem* item = layer->input_list; item; item = item->next) {
        items.push_back(*item);
    }
    // Every callback gets the event, newest first, even after one consumed it.
    bool consumed = false;
    for (const GuiInputItem& item : items) {
        if (!is_registered(layer, item)) continue;
        consumed |= item.callback(event, item.context);
    }
    return consumed;
}
