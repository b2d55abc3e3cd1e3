# Compiles a one-line source that includes HEADER with the include roots a layer's
# own sources get (INCLUDES, ';'-separated) and checks the outcome: EXPECT "found"
# for a header of the layer or one below it, "refused" for a header above it.
set(source "${WORK_DIR}/probe.cpp")
file(WRITE "${source}" "#include \"${HEADER}\"\n")
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags "-I${dir}")
endforeach()
execute_process(COMMAND "${COMPILER}" ${flags} "${source}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "found" AND NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} should compile here:\n${output}")
endif()
if(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} compiled, but it belongs to a higher layer")
  endif()
  if(NOT output MATCHES "No such file|file not found")
    message(FATAL_ERROR "${HEADER} failed for another reason than its layer:\n${output}")
  endif()
endif()
