// Which allocator a host thread gets (see core/memmgr/memmgr.h for the firmware heap itself).
//
// malloc, calloc, realloc, strdup, strndup and operator new reach the firmware heap when called
// on the simulated CPU (a task's host thread while it runs) and the C library's allocator
// everywhere else. free, realloc and operator delete go by address. Over-aligned operator new
// (more than 16 bytes) always uses the C library. abort() and failed assert()s of firmware code
// end in the crash path ("AbortHandler", the expression's text).
//
// What stays outside the firmware heap on the host, although firmware code causes it:
// - Over-aligned operator new (above): the firmware heap aligns to 16 bytes only.
// - Allocations inside shared libraries that call the C library's malloc family directly: the
//   link-time wrapping reaches only objects linked into this program. lodepng (liblodepng, whose
//   allocator is compiled into the shared library) stays in host memory: decoded PNG images do not
//   count against the device's heap on the host.
// - The C library's own buffers (stdio, locale, thread stacks of the host threads) are host memory.
//
// What firmware code allocates through its other libraries is firmware memory: cJSON's through its
// hooks (set to these functions), Mbed TLS's because it is linked from its static archives (Debian
// builds it without the platform allocator hook, mbedtls_platform_set_calloc_free, so the wrapping
// has to reach its objects), rlottie's through operator new, which this program replaces for
// every library.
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
