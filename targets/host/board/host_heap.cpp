// Routing of allocation calls between the firmware heap and the C library (see host_heap.h). The
// C functions are wrapped at link time (-Wl,--wrap, set by this module for every program that
// links it); operator new and delete are replaced for the whole program.
#include "host_heap.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "check/tamo_check.h"
#include "host_kernel.h"
#include "memmgr/memmgr.h"

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* pointer);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, size_t size);
[[noreturn]] void __real_abort();
[[noreturn]] void __real___assert_fail(const char* assertion, const char* file, unsigned line,
                                       const char* function);
}

namespace {

bool firmware_caller() {
    return hostkernel::running_firmware_code();
}

// operator new must return a distinct block even for 0 bytes, which the firmware heap refuses.
void* new_block(size_t size) {
    if (firmware_caller()) return memmgr_malloc(size == 0 ? 1 : size);
    if (void* block = __real_malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void delete_block(void* pointer) {
    if (memmgr_heap_contains(pointer)) {
        memmgr_free(pointer);
    } else {
        __real_free(pointer);
    }
}

void* new_aligned(size_t size, std::align_val_t alignment) {
    const auto align = static_cast<size_t>(alignment);
    if (align <= alignof(std::max_align_t)) return new_block(size);
    const size_t rounded = (size + align - 1) / align * align;
    if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
    throw std::bad_alloc();
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
    return firmware_caller() ? memmgr_malloc(size) : __real_malloc(size);
}

void __wrap_free(void* pointer) {
    delete_block(pointer);
}

void* __wrap_calloc(size_t count, size_t size) {
    return firmware_caller() ? memmgr_calloc(count, size) : __real_calloc(count, size);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if (pointer == nullptr) return __wrap_malloc(size);
    return memmgr_heap_contains(pointer) ? memmgr_realloc(pointer, size)
                                         : __real_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    return firmware_caller() ? memmgr_strdup(text) : __real_strdup(text);
}

char* __wrap_strndup(const char* text, size_t size) {
    if (!firmware_caller()) return __real_strndup(text, size);
    tamo_check(text != nullptr);
    const size_t length = strnlen(text, size);
    auto* copy = static_cast<char*>(memmgr_malloc(length + 1));
    std::memcpy(copy, text, length);
    return copy;
}

void __wrap_abort() {
    if (firmware_caller()) tamo_crash("AbortHandler");
    __real_abort();
}

void __wrap___assert_fail(const char* assertion, const char* file, unsigned line,
                          const char* function) {
    if (firmware_caller()) tamo_crash(assertion);
    __real___assert_fail(assertion, file, line, function);
}

}  // extern "C"

namespace {

// cJSON is a shared library, outside the link-time wrapping: its allocations take the same route
// as everyone else's, so the JSON that firmware builds counts against the firmware heap.
const bool cjson_allocations_routed = [] {
    cJSON_Hooks hooks{__wrap_malloc, __wrap_free};
    cJSON_InitHooks(&hooks);
    return true;
}();

}  // namespace

void* operator new(size_t size) {
    return new_block(size);
}
void* operator new[](size_t size) {
    return new_block(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return firmware_caller() ? memmgr_malloc(size == 0 ? 1 : size) : __real_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return new_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return new_aligned(size, alignment);
}
void operator delete(void* pointer) noexcept {
    delete_block(pointer);
}
void operator delete[](void* pointer) noexcept {
    delete_block(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    delete_block(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    delete_block(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
    delete_block(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
    delete_block(pointer);
}
void operator delete(void* pointer, size_t, std::align_val_t) noexcept {
    delete_block(pointer);
}
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept {
    delete_block(pointer);
}
