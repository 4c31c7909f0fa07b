# Registers the tests of one GoogleTest executable with CTest, run after the
# executable is linked (cmake -P): one CTest test per test suite. The suite's
# tests share one process, so what a process pays once (loading the
# executable, FFT plans, an X server, the content, a suite's shared render)
# is paid once per suite instead of once per test.
#
# Inputs (-D): TEST_EXECUTABLE, OUT_FILE, WORKING_DIRECTORY, UNIT_LABEL,
# ENVIRONMENT (a list whose ';' were given as '|'), MODE (normal or tsan).
# In tsan mode only the Threads* suites are registered, with label tsan.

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

function(quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(script "")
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
  if(MODE STREQUAL "tsan")
    if(suite MATCHES "^Threads" AND NOT suite_registered)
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
