// "top": the thread list with heap and CPU figures, refreshed until Ctrl+C.
#include <cstdio>

#include "cli_commands.h"
#include "tamo.h"

namespace {

constexpr int32_t kDefaultIntervalMs = 1000;
constexpr uint32_t kPollSliceMs = 50;

void print_threads(TamoThreadList* list) {
    const unsigned long seconds = tamo_get_tick() / tamo_kernel_get_tick_frequency();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\33[0K\r\n",
           tamo_thread_list_size(list), static_cast<double>(tamo_thread_list_get_isr_time(list)),
           seconds / 3600, seconds / 60 % 60, seconds % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < tamo_thread_list_size(list); ++i) {
        const TamoThreadListItem* item = tamo_thread_list_get_at(list, i);
        // On the simulated device the stack figures are the host thread's, far larger than the
        // firmware's: such rows say so.
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f%s\033[0K\r\n", item->app_id,
               item->name, item->state, item->priority,
               static_cast<unsigned long>(item->stack_address),
               static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap,
               static_cast<double>(item->cpu), item->stack_of_host ? " (host)" : "");
    }
    printf("\033[0J");
    tamo_thread_stdout_flush();
}

// Waits `ms`, looking for Ctrl+C or a broken pipe every slice; true when the command should end.
bool wait_or_stop(PipeSide* pipe, uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += kPollSliceMs) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
        tamo_delay_ms(ms - waited < kPollSliceMs ? ms - waited : kPollSliceMs);
    }
    return cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

}  // namespace

void cli_command_top(PipeSide* pipe, TamoString* args, void*) {
    int32_t interval = kDefaultIntervalMs;
    args_read_int_and_trim(args, &interval);
    TamoThreadList* list = tamo_thread_list_alloc();
    do {
        if (!tamo_thread_enumerate(list)) {
            printf("Not enough memory for the thread list\r\n");
            break;
        }
        if (interval > 0) printf("\033[1;1H");
        print_threads(list);
    } while (interval > 0 && !wait_or_stop(pipe, static_cast<uint32_t>(interval)));
    tamo_thread_list_free(list);
}
