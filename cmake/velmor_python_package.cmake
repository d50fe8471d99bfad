# The Python package, installed beside the libraries: `cmake --install` puts python/velmor into
# the interpreter's site-packages under the prefix (VELMOR_PYTHON_INSTALL_DIR, relative to it),
# with _installed.py, which says where the libraries are from there. The path is relative, so
# an installed tree can be moved.
set(VELMOR_PYTHON "/usr/bin/python3" CACHE FILEPATH
    "Interpreter for the Python package: its tests, and the site-packages it is installed into")

set(velmor_python_site "")
if(EXISTS "${VELMOR_PYTHON}")
  # The posix_prefix scheme: lib/pythonX.Y/site-packages under any prefix.
  execute_process(
    COMMAND "${VELMOR_PYTHON}" -c
            "import sysconfig; print(sysconfig.get_path('purelib', 'posix_prefix', {'base': '/', 'platbase': '/'}).lstrip('/'))"
    OUTPUT_VARIABLE velmor_python_site OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE velmor_python_site_status)
  if(NOT velmor_python_site_status EQUAL 0)
    set(velmor_python_site "")
  endif()
endif()
if(velmor_python_site)
  set(velmor_install_python_default ON)
else()
  set(velmor_install_python_default OFF)
endif()
option(VELMOR_INSTALL_PYTHON "Install the Python package beside the libraries"
       ${velmor_install_python_default})
set(VELMOR_PYTHON_INSTALL_DIR "${velmor_python_site}" CACHE STRING
    "Where the Python package is installed, relative to the prefix (for Debian's interpreter to find it under /usr/local without PYTHONPATH: lib/python3.X/dist-packages)")

if(NOT VELMOR_INSTALL_PYTHON)
  return()
endif()
if(NOT VELMOR_PYTHON_INSTALL_DIR)
  message(FATAL_ERROR "VELMOR_INSTALL_PYTHON needs VELMOR_PYTHON_INSTALL_DIR, the site-packages "
                      "directory relative to the prefix")
endif()

set(velmor_python_package_dir ${VELMOR_PYTHON_INSTALL_DIR}/velmor)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELMOR_PYTHON_TO_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH VELMOR_PYTHON_TO_LIBDIR /${velmor_python_package_dir} /${CMAKE_INSTALL_LIBDIR})
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/_installed.py.in
               ${PROJECT_BINARY_DIR}/python/velmor/_installed.py @ONLY)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/velmor/ DESTINATION ${velmor_python_package_dir}
  COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/velmor/_installed.py
  DESTINATION ${velmor_python_package_dir} COMPONENT python)
