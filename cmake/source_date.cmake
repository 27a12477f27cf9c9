# VELK_SOURCE_DATE_EPOCH and VELK_SOURCE_DATE (YYYY-MM-DD, UTC): the date the man page and
# the Debian changelog carry, so that two builds of one source give the same bytes. It is
# SOURCE_DATE_EPOCH when the builder sets it (as Debian's tools do), else the time of the
# last commit when the source is a git checkout of its own, else the modification time of
# the top CMakeLists.txt (a release archive keeps it); never the time of the build.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(VELK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(VELK_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only the source tree's own repository: an archive unpacked inside another one must
    # not take that one's history.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE top RESULT_VARIABLE failed
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    endif()
    if(NOT failed AND top STREQUAL source)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE VELK_SOURCE_DATE_EPOCH
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT VELK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt VELK_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT VELK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${VELK_SOURCE_DATE_EPOCH}'")
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH in place of the current time.
set(ENV{SOURCE_DATE_EPOCH} ${VELK_SOURCE_DATE_EPOCH})
string(TIMESTAMP VELK_SOURCE_DATE "%Y-%m-%d" UTC)
