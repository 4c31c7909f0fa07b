# Shared compile settings and helpers.

set(PLUMROSE_WARNINGS -Wall -Wextra)
# The product's own libraries (plumrose_library) with PLUMROSE_WERROR.
set(PLUMROSE_PRODUCT_WARNINGS ${PLUMROSE_WARNINGS})
if(PLUMROSE_WERROR)
  list(APPEND PLUMROSE_PRODUCT_WARNINGS -Werror)
endif()

# Clang checks the locks: a member marked as guarded by a mutex
# (patterns/ThreadSafety.h) read or written without it fails the build.
# GCC has no such analysis; the annotations expand to nothing there.
set(PLUMROSE_THREAD_SAFETY_FLAGS -Wthread-safety -Werror=thread-safety)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(${PLUMROSE_THREAD_SAFETY_FLAGS})
endif()

if(PLUMROSE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang links its sanitizer runtime into each executable by default; the
    # shared runtime (as GCC uses) is the one allocator that every library
    # of the process calls, the system's C++ libraries included, and lets the
    # plug-in modules link with every symbol resolved.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
      OUTPUT_VARIABLE plumrose_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(plumrose_asan_runtime_dir ${plumrose_asan_runtime} DIRECTORY)
    add_link_options(-shared-libasan -Wl,-rpath,${plumrose_asan_runtime_dir})
  endif()
endif()

# Sanitizer builds compile at -O1 with line tables only, whatever the build
# type: the checks see the same code, stack traces keep their lines, and
# both the build and the instrumented tests take a fraction of the time at
# -O0 with full debug information.
if(PLUMROSE_SANITIZE OR PLUMROSE_TSAN)
  add_compile_options(-O1 -g1)
endif()

# Every object of the fuzz build carries the fuzzer's coverage hooks; only
# the fuzz targets link the fuzzer's driver (fuzz/CMakeLists.txt). The
# sanitizer runtime answers the hooks in the test executables.
if(PLUMROSE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(PLUMROSE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# lld links the large test executables and the plug-in several times faster
# than the default linker; scripts/setup installs it.
find_program(PLUMROSE_LLD ld.lld)
if(PLUMROSE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Links are the memory-hungry jobs: at most one per 4 GiB of memory runs at a
# time, so that a small machine building with every core never swaps.
cmake_host_system_information(RESULT plumrose_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR plumrose_link_jobs "${plumrose_memory_mib} / 4096")
if(plumrose_link_jobs LESS 1)
  set(plumrose_link_jobs 1)
endif()
set_property(GLOBAL PROPERTY JOB_POOLS plumrose_link=${plumrose_link_jobs})
set(CMAKE_JOB_POOL_LINK plumrose_link)

# Every library and the whole code base agree on the JSON value layout.
add_compile_definitions(PICOJSON_USE_INT64)

# Test code only drives the libraries, which keep the build type's
# optimisation: at -O1 it compiles in half the time and runs as fast where it
# matters (render tests spend their time in the libraries). Its debug
# information is line tables only, which keep a failure's stack trace and
# cost a third of the compile time that full information does.
set(PLUMROSE_TEST_OPTIMISATION -O1 $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

# Unity batches: the files of a library or test executable share the cost of
# parsing Poco, picojson, gtest and the framework's headers, and of
# instantiating their templates once per batch instead of once per file. A
# whole build is several times quicker; a change to one file recompiles its
# batch. Files whose file-local names clash with a neighbour's compile alone:
# cmake/UnitySkip.txt lists them, relative to the repository root.
option(PLUMROSE_UNITY "Compile libraries and test executables in unity batches" ON)
function(plumrose_unity target)
  if(NOT PLUMROSE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A type of an anonymous namespace used by a file that a batch includes
    # is fine here: each batch is a translation unit of our own files only.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/UnitySkip.txt alone)
  list(TRANSFORM alone PREPEND ${PROJECT_SOURCE_DIR}/)
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    if(src IN_LIST alone)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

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
    target_compile_options(${name} PRIVATE ${PLUMROSE_PRODUCT_WARNINGS})
    plumrose_unity(${name})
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
# sanitizer build). The suites written in the files that tests/ThreadedTests.txt
# lists, and those named Threads*, run code on several threads: in a
# ThreadSanitizer build they are the only ones registered (label tsan).
# CTest runs each suite as one test (cmake/GTestSuites.cmake), but for the
# suites named RealTime*, whose tests need real-time scheduling: each of
# their tests is one, shown as skipped where the system refuses it.
function(plumrose_test_executable name)
  cmake_parse_arguments(PT "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  plumrose_sources(srcs ${PT_DIRS} EXCLUDE ${PT_EXCLUDE})
  if(NOT srcs)
    return()
  endif()
  # Each test process makes a home of its own (tests/OwnHome.cpp).
  list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/OwnHome.cpp)
  if(PLUMROSE_SANITIZE)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/LeakSuppressions.cpp)
  endif()
  if(PLUMROSE_TSAN)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/ThreadSuppressions.cpp)
  endif()
  # This executable's threaded test files.
  set(list_file ${PROJECT_SOURCE_DIR}/tests/ThreadedTests.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} threaded REGEX "^[^#]")
  set(threaded_here "")
  foreach(file IN LISTS threaded)
    if(${PROJECT_SOURCE_DIR}/${file} IN_LIST srcs)
      list(APPEND threaded_here ${file})
    endif()
  endforeach()
  string(REPLACE ";" "|" threaded_here "${threaded_here}")
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${PLUMROSE_WARNINGS} ${PLUMROSE_TEST_OPTIMISATION})
  plumrose_unity(${name})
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
  set(mode normal)
  if(PLUMROSE_TSAN)
    set(mode tsan)
    # Tests that ask for an impossible block of memory expect the allocation
    # to fail, as it does outside the sanitizer.
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1")
  endif()
  string(REPLACE ";" "|" env "${env}")
  # The tests are listed once the executable is linked (cmake/GTestSuites.cmake);
  # CTest reads the list through the include file written here.
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}> -DOUT_FILE=${listed}
      -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR} -DUNIT_LABEL=${unit_label}
      "-DENVIRONMENT=${env}" -DMODE=${mode} "-DTHREADED_FILES=${threaded_here}" -P ${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake
    BYPRODUCTS ${listed}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${listed}\")\n  include(\"${listed}\")\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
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
