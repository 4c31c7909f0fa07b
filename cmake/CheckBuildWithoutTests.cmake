# Configures the project (cmake -P) as a distribution builds it: tests off
# through CTest's own BUILD_TESTING, GoogleTest and Google Benchmark hidden
# from the package search, prefix /usr and a multiarch library folder. The
# configure step must succeed and its build graph hold the plug-in, the
# renderer, the tools and the content, and nothing of the tests, the test
# plug-ins and hosts, or the benchmarks. Configure only: nothing is built.
# With AAX=OFF (-DPLUMROSE_AAX=OFF) it must hold nothing of the AAX stand-in
# either: no wrapper, no AAX module or tool, no source of platform/aax/.
# SOURCE_DIR, WORK (a folder it may empty), GENERATOR, C_COMPILER,
# CXX_COMPILER, AAX (ON or OFF; ON when not given).

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED AAX)
  set(AAX ON)
endif()
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    -DBUILD_TESTING=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu
    "-DPLUMROSE_AAX=${AAX}"
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without the tests failed:\n${out}\n${err}")
endif()

# Every target of the build graph.
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target help
  RESULT_VARIABLE listed OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "listing the targets failed:\n${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${help}")
set(targets "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ :]+): ")
    list(APPEND targets "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(problems "")
set(aax_targets Plumrose2-aax aax-resources aaxwrapper)
set(wanted_targets Plumrose2 vst-render vykz-pack sample-gen packed_content)
if(AAX)
  list(APPEND wanted_targets ${aax_targets})
else()
  foreach(target IN LISTS aax_targets)
    if(target IN_LIST targets)
      string(APPEND problems "  an AAX target without the AAX stand-in: ${target}\n")
    endif()
  endforeach()
endif()
foreach(wanted IN LISTS wanted_targets)
  if(NOT wanted IN_LIST targets)
    string(APPEND problems "  no target ${wanted}\n")
  endif()
endforeach()
# What the test and benchmark folders make: test executables, benchmarks,
# fuzz targets, the test support library, test plug-ins and hosts.
foreach(target IN LISTS targets)
  if(target MATCHES "(_tests|_bench|^fuzz|^testsupport$|^reload-host$|^exit-host$|Instrument$|Probe$|Plugin$)")
    string(APPEND problems "  a test target: ${target}\n")
  endif()
endforeach()
foreach(folder tests bench fuzz)
  if(EXISTS "${WORK}/${folder}")
    string(APPEND problems "  the build has a folder ${folder}/\n")
  endif()
endforeach()
if(EXISTS "${WORK}/CTestTestfile.cmake")
  string(APPEND problems "  the build registers tests (CTestTestfile.cmake)\n")
endif()
# Nothing is compiled or linked against the test libraries or the tests' support.
file(GLOB graph "${WORK}/*.ninja" "${WORK}/Makefile")
foreach(file IN LISTS graph)
  file(STRINGS "${file}" uses REGEX "gtest|gmock|libbenchmark|testsupport")
  if(uses)
    list(GET uses 0 first)
    string(APPEND problems "  ${file} uses a test library: ${first}\n")
  endif()
  if(NOT AAX)
    file(STRINGS "${file}" uses REGEX "platform/aax/|AaxWrapper/")
    if(uses)
      list(GET uses 0 first)
      string(APPEND problems "  ${file} builds the AAX stand-in: ${first}\n")
    endif()
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(problems)
  message(FATAL_ERROR "The build without tests:\n${problems}")
endif()
list(LENGTH targets count)
message(STATUS "Configured without the tests (AAX stand-in ${AAX}): ${count} targets, none of the tests or benchmarks")
