# Regenerates the font tables into OUT and fails when they differ from the committed file.
execute_process(COMMAND ${FONTCONV} ${MANIFEST} ${FONT_DIR} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fontconv failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
    message(FATAL_ERROR "lib/gfx/src/fonts/font_data.cpp is out of date: build the target gfx_fonts")
endif()
