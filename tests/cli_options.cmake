# Runs the mobrel command (-DCLI=<path>, -DVERSION=<project version>) once per row and
# checks its exit code, standard output and standard error.
function(expect code stdout_pattern stderr_pattern)
  execute_process(COMMAND ${CLI} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc STREQUAL code OR NOT out MATCHES "${stdout_pattern}" OR NOT err MATCHES
                                                                    "${stderr_pattern}")
    message(SEND_ERROR "mobrel ${ARGN}: exit ${rc} (want ${code})\n"
                       "stdout: [${out}]\nstderr: [${err}]")
  endif()
endfunction()

string(REPLACE "." "\\." version_pattern "${VERSION}")
#      exit  stdout                          stderr                                 arguments
expect(0     "^mobrel ${version_pattern}\n$" "^$"                                   --version)
expect(0     "^usage: mobrel .*verify.*mcp"   "^$"                                   --help)
expect(0     "^usage: mobrel "               "^$"                                   -h)
expect(2     "^$"                            "^usage: mobrel ")
expect(2     "^$"                            "^mobrel: unknown command '-x'\n\nusage: " -x)
