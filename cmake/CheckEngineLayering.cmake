cmake_minimum_required(VERSION 3.25)
# Fails when the engine library reaches a GUI library: a GUI library among
# the libraries it links (directly or through its dependencies), or a source
# file of the engine that includes a header of one.
#   cmake -DLINKS_FILE=<file> -DSOURCE_DIR=<repo> -P CheckEngineLayering.cmake
# LINKS_FILE holds the engine's link closure, one entry a line.

set(gui_libraries corvanegui vykfrontend product)
set(gui_patterns "cairo" "pango" "X11" "fontconfig")

file(STRINGS "${LINKS_FILE}" links)
set(errors "")
foreach(link IN LISTS links)
  if(link IN_LIST gui_libraries)
    string(APPEND errors "the engine links ${link}\n")
  endif()
endforeach()

file(GLOB_RECURSE sources "${SOURCE_DIR}/src/products/vykEngine/*.h" "${SOURCE_DIR}/src/products/vykEngine/*.cpp")
foreach(source IN LISTS sources)
  if(source MATCHES "/src/products/vykEngine/(ui|projects)/")
    continue()
  endif()
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "vstguicontrols/|src/products/vykEngine/ui/|src/products/vykEngine/projects/")
      string(APPEND errors "${source}: ${line}\n")
    endif()
    foreach(pattern IN LISTS gui_patterns)
      if(line MATCHES "<${pattern}/")
        string(APPEND errors "${source}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "The engine library reaches a GUI library:\n${errors}")
endif()
message(STATUS "The engine library reaches no GUI library (${CMAKE_CURRENT_LIST_FILE})")
