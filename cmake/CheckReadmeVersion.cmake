# The README states the project's version (project() in CMakeLists.txt) and
# the vendor version hosts read (cmake/Version.cmake), in its line
# "Version X.Y.Z (hosts read the vendor version N)." (cmake -P).
# README, VERSION, VENDOR_VERSION.
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${README}" lines REGEX "^Version ")
if(NOT lines)
  message(FATAL_ERROR "${README} has no line \"Version ${VERSION} (hosts read the vendor version ${VENDOR_VERSION}).\"")
endif()
list(GET lines 0 line)
if(NOT line MATCHES "^Version ([0-9.]+) \\(hosts read the vendor version ([0-9]+)\\)")
  message(FATAL_ERROR "${README}: \"${line}\" is not \"Version ${VERSION} (hosts read the vendor version ${VENDOR_VERSION}).\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION OR NOT CMAKE_MATCH_2 STREQUAL VENDOR_VERSION)
  message(FATAL_ERROR "${README} says version ${CMAKE_MATCH_1} (vendor version ${CMAKE_MATCH_2}); "
    "the project is ${VERSION} (vendor version ${VENDOR_VERSION})")
endif()
