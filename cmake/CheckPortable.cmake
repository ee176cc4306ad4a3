# Fails when portable firmware code (core/, lib/, applications/ below ROOT) includes a header that
# only the host has: threads, sockets, files, clocks and the rest of POSIX. Such code belongs in
# targets/ behind a port interface.
#   cmake -DROOT=<folder> -P CheckPortable.cmake
if(NOT ROOT)
    message(FATAL_ERROR "CheckPortable: ROOT is not set")
endif()

set(forbidden_regex
    "^[ \t]*#[ \t]*include[ \t]*<(pthread\\.h|thread|mutex|shared_mutex|condition_variable|future|semaphore|stop_token|latch|barrier|chrono|filesystem|fstream|iostream|csignal|signal\\.h|unistd\\.h|fcntl\\.h|poll\\.h|netdb\\.h|dirent\\.h|dlfcn\\.h|termios\\.h|sched\\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|linux/[^>]*)>")

set(violations "")
foreach(area core lib applications)
    file(GLOB_RECURSE sources "${ROOT}/${area}/*.h" "${ROOT}/${area}/*.hpp" "${ROOT}/${area}/*.c"
         "${ROOT}/${area}/*.cc" "${ROOT}/${area}/*.cpp")
    foreach(src IN LISTS sources)
        file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(line MATCHES "${forbidden_regex}")
                file(RELATIVE_PATH rel "${ROOT}" "${src}")
                string(APPEND violations "  ${rel}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Portable code includes host headers (move this code behind a port in targets/):\n${violations}")
endif()
