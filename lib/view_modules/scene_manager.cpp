/*
 * Keeps a stack of scene ids whose top is the current scene. Every change of the top calls the old
 * scene's exit callback before the new scene's enter callback, both with the manager's context.
 * Events go only to the current scene. Each scene with a data size gets a zero-filled block at
 * creation; the blocks live as long as the manager and are not cleared when a scene is entered
 * again.
 */
#include "view_modules/scene_manager.h"

#include <memory>
#include <vector>

#include "tamo.h"

struct SceneManager {
    // Borrowed: the array and the scenes it points to are used through these pointers for the
    // manager's whole life.
    const Scene* const* scenes;
    // Indexed by scene id; null for scenes whose data size is zero.
    std::vector<std::unique_ptr<uint8_t[]>> scene_data;
    uint32_t scene_count;
    std::vector<uint32_t> scene_id_stack;
    void* context;
};

namespace {

SceneManager* checked(SceneManager* manager) {
    tamo_check(manager);
    return manager;
}

const SceneManager* checked(const SceneManager* manager) {
    tamo_check(manager);
    return manager;
}

void check_id(const SceneManager* manager, uint32_t scene_id) {
    tamo_check(scene_id < manager->scene_count);
}

const Scene& scene(const SceneManager* manager, uint32_t scene_id) {
    return *manager->scenes[scene_id];
}

void enter_current(SceneManager* manager) {
    scene(manager, manager->scene_id_stack.back()).enter_callback(manager->context);
}

void exit_current(SceneManager* manager) {
    scene(manager, manager->scene_id_stack.back()).exit_callback(manager->context);
}

bool offer(SceneManager* manager, SceneManagerEventType type, uint32_t code) {
    if (manager->scene_id_stack.empty()) return false;
    const SceneManagerEvent event{type, code};
    return scene(manager, manager->scene_id_stack.back()).event_callback(&event, manager->context);
}

}  // namespace

SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context) {
    tamo_check(scenes && scene_count > 0);
    auto* manager = new SceneManager{scenes, {}, scene_count, {}, context};
    manager->scene_data.resize(scene_count);
    for (uint32_t id = 0; id < scene_count; ++id) {
        tamo_check(scenes[id]);
        if (const size_t size = scenes[id]->data_size) {
            manager->scene_data[id] = std::make_unique<uint8_t[]>(size);  // zero-filled
        }
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    // Only the current scene is exited; scenes lower on the stack get no callback.
    if (!checked(manager)->scene_id_stack.empty()) exit_current(manager);
    delete manager;
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(checked(manager), scene_id);
    if (!manager->scene_id_stack.empty()) exit_current(manager);
    manager->scene_id_stack.push_back(scene_id);
    enter_current(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    if (checked(manager)->scene_id_stack.empty()) return false;
    exit_current(manager);
    manager->scene_id_stack.pop_back();
    // Popping the last scene exits it and returns false, with no scene to enter.
    if (manager->scene_id_stack.empty()) return false;
    enter_current(manager);
    return true;
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    // The current scene may handle back itself; only if it does not is the stack popped.
    if (offer(checked(manager), SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    return offer(checked(manager), SceneManagerEventTypeCustom, event);
}

// For the stack [0, 2, 5, 3] and id 2: scene 3 is exited and popped, 5 is popped without
// callbacks, and 2 is entered, leaving [0, 2]. The current top is popped before the search, so it
// never matches, and an id that is not below it ends in the assertion.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(checked(manager), scene_id);
    std::vector<uint32_t>& stack = manager->scene_id_stack;
    if (stack.empty()) return false;
    exit_current(manager);
    stack.pop_back();
    while (true) {
        tamo_assert(!stack.empty());  // the id was not on the stack
        if (stack.back() == scene_id) break;
        stack.pop_back();
    }
    enter_current(manager);
    return true;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(checked(manager), scene_id);
    if (manager->scene_id_stack.empty()) return false;
    exit_current(manager);
    manager->scene_id_stack.back() = scene_id;
    enter_current(manager);
    return true;
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    tamo_check(!checked(manager)->scene_id_stack.empty());
    return manager->scene_id_stack.back();
}

const Scene* scene_manager_get_current_scene(const SceneManager* manager) {
    if (checked(manager)->scene_id_stack.empty()) return nullptr;
    return manager->scenes[manager->scene_id_stack.back()];
}

void* scene_manager_get_current_scene_data(const SceneManager* manager) {
    // Null when the current scene has no data size; an empty stack fails the check.
    return manager->scene_data[scene_manager_get_current_scene_id(manager)].get();
}
