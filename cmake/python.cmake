# Copies of the Python package that know where their library is, so that `pip install` of
# either finds it without MOBREL_LIBRARY:
#   build/python/                  for the library of this build tree
#   PREFIX/share/mobrel/python/    for the library installed under PREFIX
# Each is the package of python/ with one more module, mobrel/_location.py, naming the
# library and the policy packs of its tree.
file(GLOB MOBREL_PYTHON_MODULES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/mobrel/*.py)
set(MOBREL_PYTHON_FILES ${MOBREL_PYTHON_MODULES} ${PROJECT_SOURCE_DIR}/python/mobrel/py.typed)
set(MOBREL_PYTHON_BUILD ${PROJECT_BINARY_DIR}/python)
foreach(file ${MOBREL_PYTHON_FILES})
  get_filename_component(name ${file} NAME)
  configure_file(${file} ${MOBREL_PYTHON_BUILD}/mobrel/${name} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/python/pyproject.toml ${MOBREL_PYTHON_BUILD}/pyproject.toml
               COPYONLY)
set(MOBREL_LOCATION_HEADER
    "\"\"\"Where this copy of the package finds its library (written by the build).\"\"\"\n")
file(GENERATE OUTPUT ${MOBREL_PYTHON_BUILD}/mobrel/_location.py
     CONTENT "${MOBREL_LOCATION_HEADER}\nLIBRARY = \"$<TARGET_FILE_DIR:mobrel>/$<TARGET_SONAME_FILE_NAME:mobrel>\"\nPACKS = \"${PROJECT_SOURCE_DIR}/policies\"\n")

set(MOBREL_PYTHON_DESTINATION ${CMAKE_INSTALL_DATADIR}/mobrel/python)
install(FILES ${PROJECT_SOURCE_DIR}/python/pyproject.toml DESTINATION ${MOBREL_PYTHON_DESTINATION})
install(FILES ${MOBREL_PYTHON_FILES} DESTINATION ${MOBREL_PYTHON_DESTINATION}/mobrel)
# Written at install time, with the prefix the tree is installed to.
install(CODE "
  get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(location \"\$ENV{DESTDIR}\${prefix}/${MOBREL_PYTHON_DESTINATION}/mobrel/_location.py\")
  message(STATUS \"Installing: \${location}\")
  file(WRITE \"\${location}\" [[${MOBREL_LOCATION_HEADER}]]
       \"\\nLIBRARY = \\\"\${prefix}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:mobrel>\\\"\\n\"
       \"PACKS = \\\"\${prefix}/${CMAKE_INSTALL_DATADIR}/mobrel/policies\\\"\\n\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${location}\")
")
