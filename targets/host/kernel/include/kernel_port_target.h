// Block sizes of the kernel port objects on the host target (see kernel_port.h). The kernel checks
// at compile time that its control blocks fit.
#pragma once

#define KPORT_TASK_BLOCK_SIZE 384
#define KPORT_QUEUE_BLOCK_SIZE 128
#define KPORT_SEMAPHORE_BLOCK_SIZE 128
#define KPORT_EVENT_GROUP_BLOCK_SIZE 64
#define KPORT_STREAM_BUFFER_BLOCK_SIZE 96
#define KPORT_TIMER_BLOCK_SIZE 96
