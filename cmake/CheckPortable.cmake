# Fails when portable firmware code (core/, lib/, applications/ below ROOT) includes a header that
# only the host has: threads, sockets, files, clocks and the rest of POSIX. Such code belongs in
# targets/ behind a port interface.
#   cmake -DROOT=<folder> -P CheckPortable.cmake
cmake_policy(SET CMP0057 NEW)

if(NOT ROOT)
    message(FATAL_ERROR "CheckPortable: ROOT is not set")
endif()

set(forbidden_regex
    "^[ \t]*#[ \t]*include[ \t]*<(pthread\\.h|thread|mutex|shared_mutex|condition_variable|future|semaphore|stop_token|latch|barrier|chrono|filesystem|fstream|iostream|csignal|signal\\.h|unistd\\.h|fcntl\\.h|poll\\.h|netdb\\.h|dirent\\.h|dlfcn\\.h|termios\\.h|sched\\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|linux/[^>]*)>")

# The C library's system-call layer (open, read, lseek, fstat over the storage service) is written
# against the C library's own types and flags, which the board's C library ships as well.
set(allowed_includes
    "applications/services/storage/include/storage/storage_posix.h:sys/stat.h"
    "applications/services/storage/include/storage/storage_posix.h:sys/types.h"
    "applications/services/storage/storage_posix.cpp:fcntl.h")

set(violations "")
foreach(area core lib applications)
    file(GLOB_RECURSE sources "${ROOT}/${area}/*.h" "${ROOT}/${area}/*.hpp" "${ROOT}/${area}/*.c"
         "${ROOT}/${area}/*.cc" "${ROOT}/${area}/*.cpp")
    foreach(src IN LISTS sources)
        file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(line MATCHES "${forbidden_regex}")
                file(RELATIVE_PATH rel "${ROOT}" "${src}")
                if(NOT "${rel}:${CMAKE_MATCH_1}" IN_LIST allowed_includes)
                    string(APPEND violations "  ${rel}: ${line}\n")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Portable code includes host headers (move this code behind a port in targets/):\n${violations}")
endif()
