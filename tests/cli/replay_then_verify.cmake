# Replays a session with --export, verifies the graph with mobrel verify, then moves the
# recorded timestamps and checks that mobrel verify reports the changed records.
#   cmake -DMOBREL=<program> -DSESSION=<file> -DGRAPH=<file to write> -P replay_then_verify.cmake
execute_process(COMMAND ${MOBREL} replay ${SESSION} --export ${GRAPH} RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "replay failed (${status}): ${err}")
endif()
execute_process(COMMAND ${MOBREL} verify ${GRAPH} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "verify of an untouched export failed (${status}): ${out}${err}")
endif()
file(READ ${GRAPH} graph)
string(FIND "${graph}" "\"timestamp_ms\":1" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the export holds no record stamped after 2001:\n${graph}")
endif()
string(REPLACE "\"timestamp_ms\":1" "\"timestamp_ms\":2" tampered "${graph}")
file(WRITE ${GRAPH}.tampered "${tampered}")
execute_process(COMMAND ${MOBREL} verify ${GRAPH}.tampered RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out MATCHES "id [0-9]+: ")
  message(FATAL_ERROR "verify of a tampered export: exit status ${status}\n${out}${err}")
endif()
