# What every shared library of the project has in common, in one place: its version and
# SONAME, exports limited to those its version script lists, no undefined symbol left to the
# loader, and the install rules that put it into the velmor CMake package with its public
# headers and a relocatable pkg-config file.
#
#   velmor_package_library(TARGET
#     MAP        version script, beside the sources
#     PKGCONFIG  name of the .pc file, made from cmake/NAME.in
#     HEADERS    public headers, from include/velmor/
#     [EXPORT_NAME name]   the target's name in the package (velmor::NAME))
include(GNUInstallDirs)

# velmor_library_code(TARGET): how the code inside a shared library is compiled: strict
# warnings; no exceptions and no RTTI, for the code allocates with malloc and reports failure
# as a status, so that no exception can arise to cross the C boundary; position-independent,
# with hidden symbols, so that only what the version script names is exported.
function(velmor_library_code target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                         -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(velmor_package_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAP;PKGCONFIG;EXPORT_NAME" "HEADERS")
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/${arg_MAP})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})
  if(arg_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME})
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  # The version script keeps inline template code of the standard library out of the exports.
  # clang links a sanitizer's runtime into executables only: a sanitized library leaves its
  # symbols to the executable, so undefined symbols are allowed there.
  set(no_undefined -Wl,--no-undefined)
  if(VELMOR_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(no_undefined "")
  endif()
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" ${no_undefined})

  install(TARGETS ${target} EXPORT velmorTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  list(TRANSFORM arg_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/velmor/)
  install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmor
    COMPONENT development)

  # The .pc file finds the prefix from its own location, so an installed tree can be moved.
  set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH VELMOR_PC_TO_PREFIX /${pkgconfig_dir} /)
  string(REGEX REPLACE "/$" "" VELMOR_PC_TO_PREFIX "${VELMOR_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${arg_PKGCONFIG}.in
    ${PROJECT_BINARY_DIR}/${arg_PKGCONFIG} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${arg_PKGCONFIG} DESTINATION ${pkgconfig_dir}
    COMPONENT development)
endfunction()
