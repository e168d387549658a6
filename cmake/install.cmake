# What `cmake --install` puts under the prefix:
#   bin/mobrel                                   the command
#   include/mobrel.h, include/mobrel_version.h   the C interface
#   include/mobrel/                              the C++ interface of the core
#   lib/libmobrel.so.MAJOR                       the C library (SONAME, versioned, symlinks)
#   lib/libmobrel_core.a, lib/libmobrel_blake3.a the static C++ core and its BLAKE3
#   lib/cmake/mobrel/                            find_package(mobrel): mobrel::mobrel, mobrel::core
#   lib/pkgconfig/mobrel.pc                      pkg-config for the C library
#   share/mobrel/policies/                       the shipped policy packs (baseline.yaml)
include(CMakePackageConfigHelpers)

set(MOBREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mobrel)

set_target_properties(mobrel PROPERTIES EXPORT_NAME mobrel)
set_target_properties(mobrel_core PROPERTIES EXPORT_NAME core)

install(TARGETS mobrel EXPORT mobrelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS mobrel_core blake3 EXPORT mobrelCoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS mobrel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/mobrel.h ${PROJECT_BINARY_DIR}/include/mobrel_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mobrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/policies/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mobrel/policies
        FILES_MATCHING PATTERN "*.yaml")

# Two export sets, so that a C host needs nothing of the core's dependencies.
install(EXPORT mobrelTargets NAMESPACE mobrel:: DESTINATION ${MOBREL_CMAKE_DIR})
install(EXPORT mobrelCoreTargets NAMESPACE mobrel:: DESTINATION ${MOBREL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mobrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/mobrelConfig.cmake
                              INSTALL_DESTINATION ${MOBREL_CMAKE_DIR})
# Before 1.0 a minor release may change the interface.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(MOBREL_COMPATIBILITY SameMinorVersion)
else()
  set(MOBREL_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mobrelConfigVersion.cmake
                                 COMPATIBILITY ${MOBREL_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/mobrelConfig.cmake
              ${PROJECT_BINARY_DIR}/mobrelConfigVersion.cmake
        DESTINATION ${MOBREL_CMAKE_DIR})

# The .pc file is written at install time, with the prefix the tree is installed to
# (`cmake --install --prefix` included), so that its Libs can carry a run path: a program
# linked with `pkg-config --libs mobrel` then finds libmobrel.so.0 under any prefix without
# LD_LIBRARY_PATH or ldconfig. Library folders the linker searches anyway get no run path.
set(MOBREL_PC_IN ${PROJECT_SOURCE_DIR}/cmake/mobrel.pc.in)
set(MOBREL_IMPLICIT_LIBDIRS ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} /lib /usr/lib /lib64 /usr/lib64)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  get_filename_component(prefix \"\${prefix}\" ABSOLUTE)
  set(libdir \"\${prefix}/${CMAKE_INSTALL_LIBDIR}\")
  set(includedir \"\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(MOBREL_PC_RPATH \"\")
  set(implicit \"${MOBREL_IMPLICIT_LIBDIRS}\")
  list(FIND implicit \"\${libdir}\" searched)
  if(searched EQUAL -1)
    set(MOBREL_PC_RPATH \" -Wl,-rpath,\\\${libdir}\")
  endif()
  set(pc \"\$ENV{DESTDIR}\${libdir}/pkgconfig/mobrel.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${MOBREL_PC_IN}\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")
")
