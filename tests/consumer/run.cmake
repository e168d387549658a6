# Installs the mobrel build in BUILD_DIR into WORK_DIR/prefix, then builds and runs three
# hosts against that tree, as an outside project would:
#   a C host through find_package(mobrel) and mobrel::mobrel,
#   the same C host compiled with `pkg-config --cflags --libs mobrel` alone,
#   a C++ program embedding mobrel::core with an event observer.
# Arguments (-D): BUILD_DIR, WORK_DIR, SOURCE_DIR (this folder), GENERATOR, C_COMPILER,
# CXX_COMPILER, BUILD_TYPE, LIBDIR, EXTRA_FLAGS (flags every host needs, e.g. sanitizers).
set(prefix ${WORK_DIR}/prefix)

function(run)
  cmake_parse_arguments(RUN "" "WHAT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${RUN_WHAT} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${RUN_WHAT}: ok\n${out}")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A fresh tree each time, so that a file no longer installed cannot hide.
file(REMOVE_RECURSE ${WORK_DIR})
run(WHAT "install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(WHAT "configure the consumer project"
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
            "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(WHAT "build the consumer project" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(WHAT "C host through find_package" COMMAND ${WORK_DIR}/build/c_host)
run(WHAT "C++ embedder through mobrel::core" COMMAND ${WORK_DIR}/build/cpp_embedder)

# pkg-config alone, as a Makefile would use it.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(WHAT "pkg-config --modversion" COMMAND pkg-config --modversion mobrel)
string(STRIP "${run_output}" version)
run(WHAT "pkg-config --cflags --libs" COMMAND pkg-config --cflags --libs mobrel)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(WHAT "compile the C host with pkg-config's flags"
    COMMAND ${C_COMPILER} -std=c99 ${extra} ${SOURCE_DIR}/c_host.c
            "-DEXPECTED_VERSION=\"${version}\"" ${pc_flags} -o ${WORK_DIR}/c_host_pkg_config)
# The .pc file's run path finds the library: no LD_LIBRARY_PATH.
run(WHAT "C host through pkg-config"
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/c_host_pkg_config)
