cmake_minimum_required(VERSION 3.25)
# Registers the tests of one GoogleTest executable with CTest, run after the
# executable is linked (cmake -P): one CTest test per test suite. The suite's
# tests share one process, so what a process pays once (loading the
# executable, FFT plans, an X server, the content, a suite's shared render)
# is paid once per suite instead of once per test.
#
# Inputs (-D): TEST_EXECUTABLE, OUT_FILE, WORKING_DIRECTORY, UNIT_LABEL,
# ENVIRONMENT (a list whose ';' were given as '|'), MODE (normal or tsan),
# THREADED_FILES (the executable's test files that start threads, relative
# to the source tree, '|' between them).
# A suite is threaded when one of its tests is written in a threaded file, or
# when its name begins with Threads. In tsan mode only the threaded suites
# are registered, with label tsan.
# A suite whose name begins with RealTime holds tests that need real-time
# scheduling, which a system may refuse (a user's default on most
# distributions): each of its tests is a CTest test of its own, and one that
# skips (GTEST_SKIP) shows as skipped, not as passed.

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${listed}):\n${listing}${listing_errors}")
endif()

# Lines hold no list syntax once ';' and brackets are gone; names never
# contain them.
string(REPLACE ";" " " listing "${listing}")
string(REPLACE "[" " " listing "${listing}")
string(REPLACE "]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

string(REPLACE "|" ";" environment "${ENVIRONMENT}")

# Which file each test is written in: GoogleTest's JSON listing gives it.
# The listing is read line by line: a suite's "name" stands at six spaces,
# a test's "file" at ten.
set(threaded_suites "")
string(REPLACE "|" ";" threaded_files "${THREADED_FILES}")
if(threaded_files)
  set(json "${OUT_FILE}.json")
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${json}"
    OUTPUT_QUIET ERROR_VARIABLE json_errors RESULT_VARIABLE listed TIMEOUT 120)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} as JSON failed (${listed}):\n${json_errors}")
  endif()
  file(STRINGS "${json}" json_lines REGEX "^      \"name\": |^          \"file\": ")
  file(REMOVE "${json}")
  set(files_seen 0)
  set(used_files "")
  set(last_key "")
  foreach(line IN LISTS json_lines)
    string(REPLACE "\\/" "/" line "${line}")
    if(line MATCHES "^      \"name\": \"(.*)\",?$")
      set(json_suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^          \"file\": \"(.*)\",?$")
      math(EXPR files_seen "${files_seen} + 1")
      set(file "${CMAKE_MATCH_1}")
      # A suite's tests mostly share one file: look each pair up once.
      if("${json_suite}|${file}" STREQUAL last_key)
        continue()
      endif()
      set(last_key "${json_suite}|${file}")
      foreach(threaded IN LISTS threaded_files)
        # The compiler may have been given the file by an absolute path or
        # by one relative to the build folder: its end is what counts.
        string(FIND "${file}" "/${threaded}" at REVERSE)
        string(LENGTH "${file}" file_length)
        string(LENGTH "/${threaded}" tail_length)
        math(EXPR end "${at} + ${tail_length}")
        if(at GREATER_EQUAL 0 AND end EQUAL file_length)
          list(APPEND threaded_suites "${json_suite}")
          list(APPEND used_files "${threaded}")
        endif()
      endforeach()
    endif()
  endforeach()
  if(files_seen EQUAL 0)
    message(FATAL_ERROR "The JSON listing of ${TEST_EXECUTABLE} named no file: has its layout changed?")
  endif()
  # A listed file that holds no test is a stale entry: it would quietly
  # leave its successor out of the threaded tests.
  foreach(threaded IN LISTS threaded_files)
    if(NOT threaded IN_LIST used_files)
      message(FATAL_ERROR "${threaded} is listed as a threaded test file of ${TEST_EXECUTABLE}, but none of its tests is written there")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES threaded_suites)
endif()

function(quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(script "")
# register(name filter label [SKIPPABLE]): with SKIPPABLE the filter names
# one test, and GoogleTest's line for a skipped test marks it skipped.
function(register name filter label)
  quoted(qname "${name}")
  quoted(qexe "${TEST_EXECUTABLE}")
  quoted(qfilter "--gtest_filter=${filter}")
  quoted(qdir "${WORKING_DIRECTORY}")
  set(props "LABELS ${label} WORKING_DIRECTORY ${qdir}")
  if(environment)
    quoted(qenv "${environment}")
    string(APPEND props " ENVIRONMENT ${qenv}")
  endif()
  if(ARGV3 STREQUAL "SKIPPABLE")
    quoted(qskip "\\[  SKIPPED \\] ${filter}")
    string(APPEND props " SKIP_REGULAR_EXPRESSION ${qskip}")
  endif()
  string(APPEND script "add_test(${qname} ${qexe} ${qfilter})\nset_tests_properties(${qname} PROPERTIES ${props})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(suite "")
set(suite_registered FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(suite_registered FALSE)
    continue()
  endif()
  if(NOT line MATCHES "^  ([^ ]+)" OR suite STREQUAL "")
    continue()
  endif()
  set(test "${CMAKE_MATCH_1}")
  if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
    continue()
  endif()
  if(suite MATCHES "^RealTime")
    # Test by test (see above).
    if(NOT MODE STREQUAL "tsan")
      register("${suite}.${test}" "${suite}.${test}" ${UNIT_LABEL} SKIPPABLE)
    elseif(suite IN_LIST threaded_suites)
      register("tsan.${suite}.${test}" "${suite}.${test}" tsan SKIPPABLE)
    endif()
  elseif(MODE STREQUAL "tsan")
    if((suite MATCHES "^Threads" OR suite IN_LIST threaded_suites) AND NOT suite_registered)
      register("tsan.${suite}" "${suite}.*" tsan)
      set(suite_registered TRUE)
    endif()
  elseif(NOT suite_registered)
    if(suite MATCHES "^Render")
      register("render.${suite}" "${suite}.*" render)
    elseif(suite MATCHES "^Gui")
      register("gui.${suite}" "${suite}.*" gui)
    elseif(suite MATCHES "^Slow")
      register("slow.${suite}" "${suite}.*" slow)
    else()
      register("${suite}" "${suite}.*" ${UNIT_LABEL})
    endif()
    set(suite_registered TRUE)
  endif()
endforeach()

file(WRITE "${OUT_FILE}" "${script}")
