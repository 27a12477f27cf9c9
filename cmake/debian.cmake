# Debian packages by CPack (scripts/package): velk-roomdeck (the tool component) and
# libvelk-dev (the dev component). VELK_DEBIAN adds what Debian wants in a package and a
# plain install does not: the man page and documentation over 4 kB compressed (gzip -9n,
# Debian policy 12.3), and a copyright file and a changelog in each package's
# documentation directory. Both packages come out the same, byte for byte, from the same
# source: every date in them is the source's (cmake/source_date.cmake).

# The one field a packager sets (-DVELK_MAINTAINER=..., or VELK_MAINTAINER for
# scripts/package): the placeholder names nobody who answers for the package.
set(VELK_MAINTAINER "The velk_roomdeck developers <velk-roomdeck@lists.example.org>"
  CACHE STRING "The Maintainer field of the Debian packages: Name <address>")

if(VELK_DEBIAN)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(cmake/debian/changelog.in debian/changelog @ONLY)
  configure_file(cmake/debian/copyright.in debian/copyright @ONLY)
  add_custom_command(OUTPUT debian/changelog.gz
    COMMAND gzip -9nc debian/changelog > debian/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_command(OUTPUT debian/README.md.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/README.md > debian/README.md.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Compressing the README")
  add_custom_target(velk_debian_docs ALL DEPENDS debian/changelog.gz debian/README.md.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/README.md.gz DESTINATION ${VELK_DOC_DIR}
    COMPONENT tool)
  foreach(package_component IN ITEMS "velk-roomdeck;tool" "libvelk-dev;dev")
    list(GET package_component 0 package)
    list(GET package_component 1 component)
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

# cpack reads SOURCE_DATE_EPOCH for the dates of the files in the packages; run by hand
# it finds the source's date here when the caller has not set one.
file(WRITE ${PROJECT_BINARY_DIR}/cmake/cpack_project_config.cmake
  "if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${VELK_SOURCE_DATE_EPOCH})\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cmake/cpack_project_config.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk-roomdeck)
set(CPACK_PACKAGE_VENDOR "The velk_roomdeck developers")
set(CPACK_PACKAGE_CONTACT "${VELK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# No Homepage field: the project has no page of its own yet, and a placeholder address
# would send users nowhere.
# The umask of whoever builds must not reach the package's directories.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME velk-roomdeck)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS libcurl4)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "administer Matrix chat servers through a multi-profile proxy
velk_roomdeck lists, creates and deletes users, lists, enables and disables
rooms, sends and reads messages and shows statistics of Matrix homeservers.
Every command is one JSON-RPC 2.0 call to the proxy server
velk_roomdeck_server over its Unix socket. With --start and --stop it
registers the proxy server and its web UI (velk_roomdeck_ui, both installed
by the proxy server's own package) with the process manager velk_proc.
libcurl4 is recommended rather than required: it is loaded only when a call
goes to an http(s) endpoint.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost-dev (>= 1.81) | libboost1.81-dev, nlohmann-json3-dev (>= 3.11)")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "libcurl4")
set(CPACK_DEBIAN_DEV_DESCRIPTION "velk libraries: logger, events, JSON-RPC and service clients
Static C++23 libraries and headers for programs that log through the velk
logger or talk to the roomdeck proxy server and the process manager
velk_proc over JSON-RPC 2.0 on Unix sockets: velk::events, velk::paths,
velk::logger, velk::json, velk::openrpc, velk::roomdeck_sdk and
velk::proc_sdk. Found with find_package(velk CONFIG) or pkg-config
(velk-logger, velk-roomdeck-sdk, ...).")

include(CPack)
