// The "input" command: watches the events of "input_events" or publishes one directly.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "input/input.h"
#include "kernel/tamo_message_queue.h"
#include "pubsub/tamo_pubsub.h"
#include "record/tamo_record.h"
#include "thread/tamo_thread.h"

namespace {

// Up to 8 events wait for printing; beyond that queue_event blocks the publisher.
constexpr uint32_t kDumpQueueLength = 8;
// The get waits at most 100 ticks, so Ctrl+C or a broken pipe is noticed that often even when no
// events arrive.
constexpr uint32_t kDumpPollTicks = 100;

void print_usage() {
    printf(
        "Usage: input <command>\r\n"
        "Commands:\r\n"
        "\tdump - Dumps incoming input events\r\n"
        "\tsend <key> <type> - Inject input\r\n");
}

// Runs on the publisher's thread: waits for room, so no event is lost while the shell prints.
void queue_event(const void* message, void* context) {
    tamo_message_queue_put(static_cast<TamoMessageQueue*>(context), message, TamoWaitForever);
}

// The queue is allocated before subscribing and freed only after unsubscribing, so queue_event
// never puts into a freed queue.
void dump(PipeSide* pipe, TamoPubSub* events) {
    printf("Press CTRL+C to stop\r\n");
    tamo_thread_stdout_flush();
    TamoMessageQueue* queue = tamo_message_queue_alloc(kDumpQueueLength, sizeof(InputEvent));
    TamoPubSubSubscription* subscription = tamo_pubsub_subscribe(events, queue_event, queue);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        // A timeout just loops back to the Ctrl+C check.
        if (tamo_message_queue_get(queue, &event, kDumpPollTicks) != TamoStatusOk) continue;
        printf("key: %s type: %s\r\n", input_get_key_name(event.key),
               input_get_type_name(event.type));
        tamo_thread_stdout_flush();
    }
    tamo_pubsub_unsubscribe(events, subscription);
    tamo_message_queue_free(queue);
}

// Linear, exact and case-sensitive match of the whole name against every value below `count`, e.g.
// "InputKeyOk" gives 4; `found` is left untouched on a miss.
template <typename Enum, typename NameOf>
bool find_name(const char* word, Enum count, NameOf name_of, Enum* found) {
    for (unsigned value = 0; value < count; value++) {
        if (strcmp(word, name_of(static_cast<Enum>(value))) == 0) {
            *found = static_cast<Enum>(value);
            return true;
        }
    }
    return false;
}

bool send(TamoString* args, TamoPubSub* events) {
    TamoString* key_word = tamo_string_alloc();
    TamoString* type_word = tamo_string_alloc();
    InputKey key = InputKeyUp;
    InputType type = InputTypePress;
    // Both words must be present and both names known; the defaults above are only placeholders.
    const bool valid =
        args_read_string_and_trim(args, key_word) && args_read_string_and_trim(args, type_word) &&
        find_name(tamo_string_get_cstr(key_word), InputKeyMAX, input_get_key_name, &key) &&
        find_name(tamo_string_get_cstr(type_word), InputTypeMAX, input_get_type_name, &type);
    // Freed before the validity test, so neither path leaks the strings.
    tamo_string_free(key_word);
    tamo_string_free(type_word);
    if (!valid) return false;
    // Published straight on the hub with sequence 0: the service's absolute state does not change
    // and no Short, Long or Repeat is produced.
    const InputEvent event{key, type, 0, 0};
    tamo_pubsub_publish(events, &event);
    return true;
}

}  // namespace

void input_cli_command(PipeSide* pipe, TamoString* args, void*) {
    auto* events = static_cast<TamoPubSub*>(tamo_record_open("input_events"));
    TamoString* command = tamo_string_alloc();
    const bool has_word = args_read_string_and_trim(args, command);
    // A missing or unknown subcommand, or a send that fails, prints the usage.
    if (has_word && tamo_string_equal_str(command, "dump")) {
        dump(pipe, events);
    } else if (!(has_word && tamo_string_equal_str(command, "send") && send(args, events))) {
        print_usage();
    }
    tamo_string_free(command);
    // Closes the record opened at the start, on every path.
    tamo_record_close("input_events");
}
