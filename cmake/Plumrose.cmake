# Shared compile settings and helpers.

set(PLUMROSE_WARNINGS -Wall -Wextra)

if(PLUMROSE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every object of the fuzz build carries the fuzzer's coverage hooks; only
# the fuzz targets link the fuzzer's driver (fuzz/CMakeLists.txt).
if(PLUMROSE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PLUMROSE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Every library and the whole code base agree on the JSON value layout.
add_compile_definitions(PICOJSON_USE_INT64)

# plumrose_sources(<out-var> <dir>... [EXCLUDE <regex>...])
# Collects the C and C++ sources below the given folders (relative to the
# repository root); files whose path matches an EXCLUDE regex are dropped.
function(plumrose_sources out)
  cmake_parse_arguments(PS "" "" "EXCLUDE" ${ARGN})
  set(result)
  foreach(dir IN LISTS PS_UNPARSED_ARGUMENTS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${dir}/*.cpp
      ${PROJECT_SOURCE_DIR}/${dir}/*.cc
      ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  foreach(rx IN LISTS PS_EXCLUDE)
    list(FILTER result EXCLUDE REGEX "${rx}")
  endforeach()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# plumrose_library(<name> DIRS <dir>... [EXCLUDE <regex>...] [DEPS <target>...])
# A static library from the sources of its folders. When a library has no
# sources yet it becomes an interface library so that dependants still link.
function(plumrose_library name)
  cmake_parse_arguments(PL "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  plumrose_sources(srcs ${PL_DIRS} EXCLUDE ${PL_EXCLUDE})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_compile_options(${name} PRIVATE ${PLUMROSE_WARNINGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${PL_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${PL_DEPS})
  endif()
endfunction()

# plumrose_test_executable(<name> DIRS <dir>... [EXCLUDE <regex>...] [DEPS <target>...])
# One GoogleTest executable for the tests of one library. Test suites are
# labelled by the start of their name: Render*, Gui*, Slow* get the labels
# render, gui and slow; every other suite is a unit test (label sanitize in a
# sanitizer build). Suites named Threads* drive the code from several threads:
# in a ThreadSanitizer build they are the only ones registered (label tsan).
function(plumrose_test_executable name)
  cmake_parse_arguments(PT "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  plumrose_sources(srcs ${PT_DIRS} EXCLUDE ${PT_EXCLUDE})
  if(NOT srcs)
    return()
  endif()
  if(PLUMROSE_SANITIZE)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/LeakSuppressions.cpp)
  endif()
  if(PLUMROSE_TSAN)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/ThreadSuppressions.cpp)
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${PLUMROSE_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${PT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    PLUMROSE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PLUMROSE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # In a sanitizer build the unit tests carry the label sanitize instead.
  set(unit_label unit)
  if(PLUMROSE_SANITIZE)
    set(unit_label sanitize)
  endif()
  set(env "CORVANE_TEST_QUIET=1")
  if(PLUMROSE_TSAN)
    gtest_discover_tests(${name} TEST_FILTER "Threads*" TEST_PREFIX "tsan."
      PROPERTIES LABELS tsan ENVIRONMENT "${env};TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
      DISCOVERY_TIMEOUT 120)
    return()
  endif()
  gtest_discover_tests(${name} TEST_FILTER "-Render*:Gui*:Slow*"
    PROPERTIES LABELS ${unit_label} ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "Render*" TEST_PREFIX "render."
    PROPERTIES LABELS render ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "Gui*" TEST_PREFIX "gui."
    PROPERTIES LABELS gui ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "Slow*" TEST_PREFIX "slow."
    PROPERTIES LABELS slow ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
endfunction()

# plumrose_benchmark(<name> SOURCES <file>... DEPS <target>...)
function(plumrose_benchmark name)
  cmake_parse_arguments(PB "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${PB_SOURCES})
  target_compile_options(${name} PRIVATE ${PLUMROSE_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${PB_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# plumrose_vst_plugin(<name> SOURCES <file>... [DEPS <target>...])
# A VST 2.4 plug-in: <name>.so (no lib prefix) in build/plugins/, built with
# hidden visibility and exporting VSTPluginMain only.
function(plumrose_vst_plugin name)
  cmake_parse_arguments(PV "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${PV_SOURCES})
  target_compile_options(${name} PRIVATE ${PLUMROSE_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${PV_DEPS})
  set(map ${PROJECT_SOURCE_DIR}/platform/vst2/VSTPluginMain.map)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins
    LINK_DEPENDS ${map})
endfunction()

# plumrose_aax_plugin(<name> SOURCES <file>... [DEPS <target>...])
# An AAX plug-in library: <name>.so in build/plugins/, exporting the AAX
# entry points only (platform/aax/AAX_Exports.cpp is added here).
function(plumrose_aax_plugin name)
  cmake_parse_arguments(PA "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${PA_SOURCES} ${PROJECT_SOURCE_DIR}/platform/aax/AAX_Exports.cpp)
  target_compile_options(${name} PRIVATE ${PLUMROSE_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${PA_DEPS})
  set(map ${PROJECT_SOURCE_DIR}/platform/aax/AAXPlugin.map)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins
    LINK_DEPENDS ${map})
endfunction()
