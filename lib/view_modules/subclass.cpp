/*
 * Returns one class per pair of base and name, made on first request and found by a linear search
 * after that; the name pointer is kept, not copied.
 */
#include "subclass.h"

#include <cstring>
#include <deque>

const gfx::ObjectClass& subclass_of(const gfx::ObjectClass& base, const char* name) {
    static std::deque<gfx::ObjectClass> classes;  // a deque keeps the addresses stable
    for (const gfx::ObjectClass& cls : classes) {
        if (cls.base == &base && std::strcmp(cls.name, name) == 0) return cls;
    }
    return classes.emplace_back(
        gfx::ObjectClass{.name = name, .base = &base, .create_instance = base.create_instance});
}
