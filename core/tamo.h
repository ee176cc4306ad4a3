// The core runtime: everything firmware code needs from it, in one include.
#pragma once

#include "base/tamo_types.h"
#include "check/tamo_check.h"
#include "kernel/tamo_event_flag.h"
#include "kernel/tamo_event_loop_link.h"
#include "kernel/tamo_kernel.h"
#include "kernel/tamo_message_queue.h"
#include "kernel/tamo_mutex.h"
#include "kernel/tamo_semaphore.h"
#include "kernel/tamo_stream_buffer.h"
#include "kernel/tamo_timer.h"
#include "log/tamo_log.h"
#include "memmgr/memmgr.h"
#include "pubsub/tamo_pubsub.h"
#include "record/tamo_record.h"
#include "string/tamo_string.h"
#include "thread/tamo_thread.h"
