# What `cmake --install` puts on the machine, in two components:
#   tool  the program, its man page, shell completions and documentation
#   dev   the libraries: public headers, static libraries, a CMake package (velk::<name>)
#         and pkg-config files (velk-<name>.pc)
# Nothing here depends on how the program is linked.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velk-roomdeck)
set(VELK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velk)
set(VELK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS velk_roomdeck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# A Debian package carries the README compressed and the licence as its copyright file
# (cmake/debian.cmake).
if(NOT VELK_DEBIAN)
  install(FILES README.md LICENSE DESTINATION ${VELK_DOC_DIR} COMPONENT tool)
endif()

# How a consumer finds what a library links from outside the project: the arguments of
# find_dependency, and the pkg-config module or linker flags. A link this does not know
# stops the configure, so that neither file set goes out incomplete.
function(velk_outside_dependency dep out_find out_requires out_libs)
  set(find "")
  set(requires "")
  set(libs "")
  if(dep STREQUAL "Threads::Threads")
    set(find "Threads")
    set(libs "-pthread")
  elseif(dep STREQUAL "Boost::headers")
    # Header-only; Debian installs the headers on the default include path and ships no
    # pkg-config module for Boost.
    set(find "Boost 1.81")
  elseif(dep STREQUAL "nlohmann_json::nlohmann_json")
    set(find "nlohmann_json 3.11")
    set(requires "nlohmann_json")
  elseif(dep STREQUAL "${CMAKE_DL_LIBS}")
    set(libs "-l${CMAKE_DL_LIBS}")
  else()
    message(FATAL_ERROR "cmake/install.cmake: no consumer form for the link '${dep}'; "
                        "add one to velk_outside_dependency")
  endif()
  set(${out_find} "${find}" PARENT_SCOPE)
  set(${out_requires} "${requires}" PARENT_SCOPE)
  set(${out_libs} "${libs}" PARENT_SCOPE)
endfunction()

set(velk_find_dependencies "")

# velk_install_library(velk::<name> DESCRIPTION <text>): the library as velk::<name> in
# the CMake package, its headers, and velk-<name>.pc.
set(velk_installed_libraries "")
function(velk_install_library alias)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  list(APPEND velk_installed_libraries ${alias})
  set(velk_installed_libraries ${velk_installed_libraries} PARENT_SCOPE)
  get_target_property(target ${alias} ALIASED_TARGET)
  string(REPLACE "velk::" "" name ${alias})
  string(REPLACE "_" "-" pc_name "velk-${name}")

  # The source tree's include directories hold exactly the public headers; an installed
  # consumer finds them under the include directory instead.
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(interface_dirs "")
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^\\$<")
      list(APPEND interface_dirs "${dir}")
    else()
      list(APPEND interface_dirs "$<BUILD_INTERFACE:${dir}>")
      install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${interface_dirs}"
    EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT velkTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # A static library brings its private links along, so all of them go into Libs.
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  set(requires "")
  set(libs "-L\${libdir} -l${target}")
  set(finds ${velk_find_dependencies})
  foreach(dep IN LISTS links)
    if(dep MATCHES "^::@" OR dep STREQUAL "")
      continue()
    elseif(dep MATCHES "^velk::(.+)$")
      string(REPLACE "_" "-" dep_pc "velk-${CMAKE_MATCH_1}")
      list(APPEND requires ${dep_pc})
    else()
      velk_outside_dependency(${dep} find dep_requires dep_libs)
      list(APPEND requires ${dep_requires})
      if(dep_libs)
        string(APPEND libs " ${dep_libs}")
      endif()
      if(find)
        list(APPEND finds "${find}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES finds)
  set(velk_find_dependencies ${finds} PARENT_SCOPE)
  list(REMOVE_DUPLICATES requires)
  list(JOIN requires ", " requires)

  # Relative to the file itself, so that an install under any prefix (or DESTDIR) works.
  file(RELATIVE_PATH pc_to_prefix /prefix/${VELK_PKGCONFIG_DIR} /prefix)
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
  set(pc_description "${ARG_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velk.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}.pc
    DESTINATION ${VELK_PKGCONFIG_DIR} COMPONENT dev)
endfunction()

velk_install_library(velk::text DESCRIPTION "velk text rules: UTF-8, debugging form, terminal escaping, OS error wording")
velk_install_library(velk::events DESCRIPTION "velk event facility: levels, targets, filter directives")
velk_install_library(velk::paths DESCRIPTION "velk socket and home directory locations, with checks against planted sockets")
velk_install_library(velk::logger DESCRIPTION "velk logging library: rate-limited background writer of daily log files")
velk_install_library(velk::json DESCRIPTION "velk JSON text: strict reader, record codec, writers")
velk_install_library(velk::openrpc DESCRIPTION "velk JSON-RPC 2.0 client over HTTP/1.1 on Unix sockets")
velk_install_library(velk::roomdeck_sdk DESCRIPTION "velk client of the roomdeck proxy server")
velk_install_library(velk::proc_sdk DESCRIPTION "velk client of the process manager velk_proc")

list(JOIN velk_installed_libraries ", " VELK_LIBRARIES)
set(VELK_FIND_DEPENDENCIES "")
foreach(dep IN LISTS velk_find_dependencies)
  string(APPEND VELK_FIND_DEPENDENCIES "find_dependency(${dep})\n")
endforeach()
install(EXPORT velkTargets NAMESPACE velk:: DESTINATION ${VELK_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/velkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/velkConfig.cmake INSTALL_DESTINATION ${VELK_CMAKE_DIR})
# 0.x: a minor release may change the interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/velkConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/velkConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/velkConfigVersion.cmake
  DESTINATION ${VELK_CMAKE_DIR} COMPONENT dev)
