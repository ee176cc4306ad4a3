# Helpers shared by every CMakeLists.txt of the project.

# Flags of portable firmware code: it must build for the board, so no exceptions and no RTTI.
add_library(tuvobox_portable_flags INTERFACE)
target_compile_options(tuvobox_portable_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)

# tuvobox_module(<name> [HOST] SOURCES ... [PUBLIC_INCLUDE ...] [PRIVATE_INCLUDE ...]
#                [DEPS ...] [PRIVATE_DEPS ...])
# One firmware module: a static library with a public include folder (what other modules may use)
# and private sources. Portable modules get the portable flags; HOST marks code of the host target.
# Every module becomes part of the tuvobox_firmware library.
function(tuvobox_module name)
    cmake_parse_arguments(M "HOST" "" "SOURCES;PUBLIC_INCLUDE;PRIVATE_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
    if(M_SOURCES)
        add_library(${name} STATIC ${M_SOURCES})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    if(M_PUBLIC_INCLUDE)
        target_include_directories(${name} ${scope} ${M_PUBLIC_INCLUDE})
    endif()
    if(M_PRIVATE_INCLUDE)
        target_include_directories(${name} PRIVATE ${M_PRIVATE_INCLUDE})
    endif()
    if(M_DEPS)
        target_link_libraries(${name} ${scope} ${M_DEPS})
    endif()
    if(M_PRIVATE_DEPS)
        target_link_libraries(${name} PRIVATE ${M_PRIVATE_DEPS})
    endif()
    if(M_SOURCES AND NOT M_HOST)
        target_link_libraries(${name} PRIVATE tuvobox_portable_flags)
    endif()
    set_property(GLOBAL APPEND PROPERTY TUVOBOX_FIRMWARE_MODULES ${name})
endfunction()

# tuvobox_test(<name> SOURCES ... [DEPS ...]): a GoogleTest program registered with CTest.
function(tuvobox_test name)
    cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()

# tuvobox_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program, built as bench/<name>.
function(tuvobox_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds every folder below <dir> that has a CMakeLists.txt, outermost first; a folder whose
# CMakeLists.txt is added this way owns its subfolders and is not descended into.
function(tuvobox_add_subdirectories dir)
    get_filename_component(abs "${dir}" ABSOLUTE)
    if(EXISTS "${abs}/CMakeLists.txt")
        add_subdirectory("${abs}")
        return()
    endif()
    file(GLOB children LIST_DIRECTORIES true "${abs}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${child}")
            tuvobox_add_subdirectories("${child}")
        endif()
    endforeach()
endfunction()

# tuvobox_firmware: all firmware code of the host build, as one library to link.
function(tuvobox_define_firmware_library)
    get_property(modules GLOBAL PROPERTY TUVOBOX_FIRMWARE_MODULES)
    add_library(tuvobox_firmware INTERFACE)
    target_link_libraries(tuvobox_firmware INTERFACE ${modules})
endfunction()

# Portable code may not include host headers; this check runs with every build.
add_custom_target(portable_check ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckPortable.cmake
    COMMENT "Checking that portable code includes no host headers")

# Adds, through tuvobox_add_subdirectories, every child folder of the current source folder.
function(tuvobox_add_children)
    file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${child}")
            tuvobox_add_subdirectories("${child}")
        endif()
    endforeach()
endfunction()
