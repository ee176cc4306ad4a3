// Which allocator a host thread gets (see core/memmgr/memmgr.h for the firmware heap itself).
//
// malloc, calloc, realloc, strdup, strndup and operator new reach the firmware heap when called
// on the simulated CPU (a task's host thread while it runs) and the C library's allocator
// everywhere else. free, realloc and operator delete go by address. Over-aligned operator new
// (more than 16 bytes) always uses the C library. abort() and failed assert()s of firmware code
// end in the crash path ("AbortHandler", the expression's text).
//
// Host code that runs on the simulated CPU (the kernel's own bookkeeping, board models inside
// simulated interrupts) opens a HostHeapScope around its allocations, so that they neither count
// against the device's heap nor crash as allocations in an interrupt. Blocks of either kind may be
// freed from any thread.
#pragma once

#include "host_kernel.h"

namespace hostboard {

// The kernel keeps the nesting (its own bookkeeping uses the same scope).
using HostHeapScope = hostkernel::HostCodeScope;

}  // namespace hostboard
