// The scene manager: a stack of scene ids for applications with several screens. Each scene is
// a record of callbacks (enter builds it, exit tears it down, event reacts) and the size of a
// private data block that the manager keeps for the manager's whole life, so a scene finds its
// data as it left it when it is entered again.
//
// Callback order: moving to another scene always exits the current one before the next one
// enters. Scenes dropped by a search are removed without any callback.
//
// Thread context: the owning application's thread only; callbacks run synchronously inside the
// call that triggers them. Misuse (null manager, a scene id not below the count, an empty stack
// where a current scene is needed, a search for an id that is not on the stack) stops the system.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,  // for applications' own use; the manager never sends it
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;  // the custom event code; 0 for Back
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
// Returns true when the scene handled the event.
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size;  // bytes of private data, 0 for none
} Scene;

// The application's scenes, indexed by scene id.
typedef const Scene* const SceneArray[];

typedef struct SceneManager SceneManager;

// `scenes` (not copied: it must outlive the manager) holds `scene_count` scenes; `context` is
// handed to every callback. Allocates each scene's zero-filled data block. No callback runs.
SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context);
// Exits the current scene, if any, and frees the manager with the data blocks.
void scene_manager_free(SceneManager* manager);

// Exits the current scene (if any) and enters `scene_id` on top of it.
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// Exits and pops the current scene, then enters the one below; false when none is left (the
// stack is then empty) or there was no current scene.
bool scene_manager_previous_scene(SceneManager* manager);
// Offers Back to the current scene; when it does not handle it, goes to the previous scene.
bool scene_manager_handle_back_event(SceneManager* manager);
// Offers a custom event to the current scene; returns its answer (false with no scene).
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
// Exits the current scene and goes back to the nearest `scene_id` below it, dropping the scenes
// in between without callbacks. False with no current scene.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
// Exits the current scene and puts `scene_id` in its place; false with an empty stack.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
// Null with an empty stack.
const Scene* scene_manager_get_current_scene(const SceneManager* manager);
// The current scene's data block (null for a scene without data).
void* scene_manager_get_current_scene_data(const SceneManager* manager);
