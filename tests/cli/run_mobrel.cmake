# Runs the mobrel program and checks its exit status and how many lines of its standard
# output match a pattern.
#   cmake -DMOBREL=<program> -DARGS=<;-list> -DSTATUS=<n> [-DLINES=<n> -DPATTERN=<regex>]
#         -P run_mobrel.cmake
execute_process(COMMAND ${MOBREL} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "mobrel ${ARGS}: exit status ${status}, expected ${STATUS}\n${out}${err}")
endif()
if(DEFINED LINES)
  string(REGEX MATCHALL "[^\n]*\n" lines "${out}")
  set(matching 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "${PATTERN}")
      math(EXPR matching "${matching} + 1")
    endif()
  endforeach()
  if(NOT matching EQUAL LINES)
    message(FATAL_ERROR "mobrel ${ARGS}: ${matching} lines match '${PATTERN}', expected "
                        "${LINES}\n${out}${err}")
  endif()
endif()
