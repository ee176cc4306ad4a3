# libFuzzer targets, built with clang (the project itself builds with the default compiler) and run
# for a bounded time as CTest tests. Without clang or its fuzzer runtime each test reports itself
# skipped.
#
# tuvobox_fuzz_test(<name> SOURCES <files...> SEEDS <dir> SECONDS <s> [MAX_LEN <bytes>]
#                   [INCLUDES <dirs...>] [LIBS <flags...>] [DEPENDS <files...>])

find_program(TUVOBOX_CLANGXX NAMES clang++-14 clang++)
set(TUVOBOX_LIBFUZZER_FOUND FALSE)
if(TUVOBOX_CLANGXX)
    execute_process(COMMAND ${TUVOBOX_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                    OUTPUT_VARIABLE fuzzer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${fuzzer_runtime}" AND EXISTS "${fuzzer_runtime}")
        set(TUVOBOX_LIBFUZZER_FOUND TRUE)
    endif()
endif()

function(tuvobox_fuzz_test name)
    cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "SEEDS;SECONDS;MAX_LEN" "SOURCES;INCLUDES;LIBS;DEPENDS")
    if(NOT TUVOBOX_LIBFUZZER_FOUND)
        add_test(NAME ${name} COMMAND sh -c "echo 'clang++ with libFuzzer not found: skipped'; exit 77")
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
        return()
    endif()

    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
    list(TRANSFORM FUZZ_INCLUDES PREPEND -I)
    add_custom_command(
        OUTPUT ${fuzzer}
        COMMAND ${TUVOBOX_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
                -fno-sanitize-recover=undefined -fno-exceptions -fno-rtti
                ${FUZZ_INCLUDES} ${FUZZ_SOURCES} ${FUZZ_LIBS} -o ${fuzzer}
        DEPENDS ${FUZZ_SOURCES} ${FUZZ_DEPENDS}
        COMMENT "Building the ${name} fuzzer with clang"
        VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${fuzzer})

    set(max_len "")
    if(FUZZ_MAX_LEN)
        set(max_len "-max_len=${FUZZ_MAX_LEN}")
    endif()
    # The corpus grows in the build folder; the seeds in the source tree stay as they are.
    add_test(NAME ${name}
        COMMAND sh -c "mkdir -p ${name}_corpus && exec '${fuzzer}' -max_total_time=${FUZZ_SECONDS} ${max_len} -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 ${name}_corpus '${FUZZ_SEEDS}'"
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
