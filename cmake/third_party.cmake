# Third-party code from Debian's packages: GoogleTest's sources, built for
# each leg, and the header-only JSON, number-parsing and command-line
# libraries (reached through build/third_party, so that the MinGW leg sees
# only them of /usr/include).  Google Benchmark is looked for in bench/.
#
# Each is checked here, when the build is configured: a missing one stops
# the configure step with the Debian package that provides it
# (scripts/install-deps.sh installs them all).

# dorna_require(FILE WHAT PACKAGE VARIABLE): FILE must exist; it is looked
# for where VARIABLE says.
function(dorna_require file what package variable)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${what} not found: there is no ${file}.\n"
      "Install the Debian package ${package} (scripts/install-deps.sh installs everything the build "
      "needs), or set ${variable} to where it is.")
  endif()
endfunction()

set(DORNA_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
set(DORNA_JSON_INCLUDE "/usr/include/nlohmann" CACHE PATH "Directory of nlohmann/json.hpp")
set(DORNA_FAST_FLOAT_INCLUDE "/usr/include/fast_float" CACHE PATH "Directory of fast_float/fast_float.h")
set(DORNA_CLI11_INCLUDE "/usr/include/CLI" CACHE PATH "Directory of CLI/CLI.hpp")

dorna_require(${DORNA_GTEST_SOURCE}/googletest/include/gtest/gtest.h
              "GoogleTest's sources" googletest DORNA_GTEST_SOURCE)
dorna_require(${DORNA_JSON_INCLUDE}/json.hpp "nlohmann's JSON library" nlohmann-json3-dev DORNA_JSON_INCLUDE)
dorna_require(${DORNA_FAST_FLOAT_INCLUDE}/fast_float.h "The fast_float number parser" libfast-float-dev
              DORNA_FAST_FLOAT_INCLUDE)
dorna_require(${DORNA_CLI11_INCLUDE}/CLI.hpp "The CLI11 command-line parser" libcli11-dev DORNA_CLI11_INCLUDE)

# Each library in a folder of its own, so that a target reaches only the
# ones it links.
# dorna_header_library(TARGET LINK_NAME DIRECTORY)
function(dorna_header_library target name directory)
  set(root ${CMAKE_BINARY_DIR}/third_party/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${directory} ${root}/${name} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()
# The JSON library is for the tests, the fuzz targets and the benchmarks
# only: the host reads and writes JSON with code of its own.
dorna_header_library(nlohmann_json nlohmann ${DORNA_JSON_INCLUDE})
dorna_header_library(fast_float fast_float ${DORNA_FAST_FLOAT_INCLUDE})
dorna_header_library(cli11 CLI ${DORNA_CLI11_INCLUDE})
