# CLI11 and nlohmann/json, the two header-only libraries, as the targets
# CLI11::CLI11 and nlohmann_json::nlohmann_json on every platform.
#
# The Windows cross-build takes the build machine's copies of their headers
# (Debian packages libcli11-dev, nlohmann-json3-dev), and only them:
# /usr/include as a whole would put Linux headers ahead of MinGW's. A folder
# in the build tree holds links to just their two header folders.
# Included by each folder that uses them: the packages' own targets are seen
# only in the folder that found them.
include_guard(DIRECTORY)

if(WIN32)
  if(TARGET corvane_header_only)
    return()
  endif()
  find_path(CORVANE_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(CORVANE_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CORVANE_CLI11_INCLUDE_DIR OR NOT CORVANE_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 and nlohmann/json headers not found in /usr/include "
                        "(Debian packages libcli11-dev, nlohmann-json3-dev)")
  endif()
  set(corvane_header_only ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${corvane_header_only})
  file(CREATE_LINK ${CORVANE_CLI11_INCLUDE_DIR}/CLI ${corvane_header_only}/CLI SYMBOLIC)
  file(CREATE_LINK ${CORVANE_JSON_INCLUDE_DIR}/nlohmann ${corvane_header_only}/nlohmann SYMBOLIC)
  add_library(corvane_header_only INTERFACE)
  target_include_directories(corvane_header_only SYSTEM INTERFACE ${corvane_header_only})
  add_library(CLI11::CLI11 ALIAS corvane_header_only)
  add_library(nlohmann_json::nlohmann_json ALIAS corvane_header_only)
else()
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
