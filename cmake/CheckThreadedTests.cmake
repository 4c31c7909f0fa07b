cmake_minimum_required(VERSION 3.25)
# Fails when a test file that starts a thread itself is missing from the list
# of threaded test files, or when the list names a file that is gone or holds
# no test, so that every such test keeps running under ThreadSanitizer.
#   cmake -DLIST=<ThreadedTests.txt> -DSOURCE_DIR=<repo> -P CheckThreadedTests.cmake
#
# A test file is a .cpp below SOURCE_DIR/tests that defines a test (TEST,
# TEST_F, TEST_P, TYPED_TEST...); tests/support, tests/plugins and fixture
# trees are helpers, not test files. It starts a thread itself when it names
# std::thread, std::jthread, std::async, Poco::Thread or pthread_create.
# Every failure is listed, then the check fails once.

if(NOT LIST OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DLIST=<ThreadedTests.txt> -DSOURCE_DIR=<repo> -P CheckThreadedTests.cmake")
endif()

file(STRINGS "${LIST}" listed REGEX "^[^#]")
set(failures "")

foreach(file IN LISTS listed)
  if(NOT EXISTS "${SOURCE_DIR}/${file}")
    list(APPEND failures "${file} is listed but does not exist")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" tests REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?\\(")
  if(NOT tests)
    list(APPEND failures "${file} is listed but defines no test")
  endif()
endforeach()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/tests/*.cpp")
list(FILTER sources EXCLUDE REGEX "^tests/(support|plugins)/|/fixtures/")
list(SORT sources)
foreach(file IN LISTS sources)
  if(file IN_LIST listed)
    continue()
  endif()
  # std::thread::id and std::thread::hardware_concurrency start nothing.
  file(STRINGS "${SOURCE_DIR}/${file}" tests REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?\\(")
  file(STRINGS "${SOURCE_DIR}/${file}" starts
    REGEX "std::(j?thread|async)([^:A-Za-z_]|$)|Poco::Thread([^A-Za-z_]|$)|pthread_create")
  if(tests AND starts)
    list(GET starts 0 first)
    string(REGEX MATCH "std::j?thread|std::async|Poco::Thread|pthread_create" how "${first}")
    list(APPEND failures "${file} starts a thread (${how}) but is not listed")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Threaded test files:\n  ${text}\nList every test file that starts a thread in ${LIST}.")
endif()
