cmake_minimum_required(VERSION 3.25)
# Fails when a name that a document gives in code font does not exist in the
# tree, so that the architecture notes follow the code when either moves.
#   cmake -DDOC=<file.md> -DSOURCE_DIR=<repo> [-DREADME=<file>] -P CheckArchitectureNames.cmake
#
# What is checked, for every `...` span of the document:
#   - a path (it holds a '/', and no "::" or space-free shell text such as
#     "$VAR" or "~"): SOURCE_DIR/<path> exists; one ending in '/' is a folder.
#   - a qualified name (A::B, ::A for the global namespace): every part is a
#     namespace, class or struct defined in a header of the sources (tests
#     excluded; a forward declaration does not count).
#   - a qualified member function (A::B::f()): A::B as above, and f( appears
#     in a header that defines the class B.
# With README, the README must link the document by its path below SOURCE_DIR.
# Every failure is listed with its line, in the document's order.

if(NOT DOC OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DDOC=<file.md> -DSOURCE_DIR=<repo> [-DREADME=<file>] -P CheckArchitectureNames.cmake")
endif()
if(NOT EXISTS "${DOC}")
  message(FATAL_ERROR "no such document: ${DOC}")
endif()

# The headers that may define the names: every header of the sources.
file(GLOB_RECURSE headers LIST_DIRECTORIES false
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp")
list(FILTER headers EXCLUDE REGEX "^${SOURCE_DIR}/(tests|build[^/]*|out|\\.git)/")

# Definitions: "class X" / "struct X" / "namespace X" followed by a base list,
# a body, "final", a template argument list or the end of the line (the head
# of a definition that continues on the next line); "class X;" is not one.
# Out-of-line nested classes ("class A::B : ...") define their last part.
# A type alias ("using X = ...;") names a type as well.
set(definition_lines "")
foreach(header IN LISTS headers)
  file(STRINGS "${header}" lines REGEX "(class|struct|namespace|using)[ \t]+[A-Za-z_]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*using[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*=")
      list(APPEND definition_lines "${CMAKE_MATCH_1}|${header}")
    elseif(line MATCHES "^[ \t]*(template[ \t]*<.*>[ \t]*)?(class|struct|namespace)[ \t]+([A-Za-z_][A-Za-z0-9_:]*)[ \t]*(final)?[ \t]*(:[^:]|\\{|<|$)")
      string(REGEX REPLACE "^.*::" "" defined "${CMAKE_MATCH_3}")
      list(APPEND definition_lines "${defined}|${header}")
    endif()
  endforeach()
endforeach()

# Headers defining `name`, into out (empty when none).
function(headers_defining name out)
  set(found "")
  foreach(entry IN LISTS definition_lines)
    if(entry MATCHES "^${name}\\|(.*)$")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(STRINGS "${DOC}" doc_lines)
set(errors "")
set(checked 0)
set(line_number 0)
foreach(line IN LISTS doc_lines)
  math(EXPR line_number "${line_number} + 1")
  string(REGEX MATCHALL "`[^`]+`" spans "${line}")
  foreach(span IN LISTS spans)
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${span}")
    if(name MATCHES "^(::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\\(\\))?$" AND name MATCHES "::")
      math(EXPR checked "${checked} + 1")
      set(function "")
      set(qualified "${name}")
      if(qualified MATCHES "^(.*)::([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
        set(qualified "${CMAKE_MATCH_1}")
        set(function "${CMAKE_MATCH_2}")
      endif()
      string(REGEX REPLACE "^::" "" qualified "${qualified}")
      string(REPLACE "::" ";" parts "${qualified}")
      set(last_headers "")
      foreach(part IN LISTS parts)
        headers_defining("${part}" last_headers)
        if(NOT last_headers)
          string(APPEND errors "line ${line_number}: no class, struct or namespace ${part} (in ${name})\n")
          break()
        endif()
      endforeach()
      if(function AND last_headers)
        set(found_function FALSE)
        foreach(header IN LISTS last_headers)
          file(STRINGS "${header}" uses REGEX "(^|[^A-Za-z0-9_])${function}\\(")
          if(uses)
            set(found_function TRUE)
            break()
          endif()
        endforeach()
        if(NOT found_function)
          string(APPEND errors "line ${line_number}: no member function ${function} in the class's header (in ${name})\n")
        endif()
      endif()
    elseif(name MATCHES "/" AND NOT name MATCHES "::|^[$~<.]|[*(]")
      math(EXPR checked "${checked} + 1")
      if(name MATCHES "/$")
        if(NOT IS_DIRECTORY "${SOURCE_DIR}/${name}")
          string(APPEND errors "line ${line_number}: no folder ${name}\n")
        endif()
      elseif(NOT EXISTS "${SOURCE_DIR}/${name}")
        string(APPEND errors "line ${line_number}: no file ${name}\n")
      endif()
    endif()
  endforeach()
endforeach()

if(README)
  file(RELATIVE_PATH doc_path "${SOURCE_DIR}" "${DOC}")
  file(READ "${README}" readme_text)
  string(FIND "${readme_text}" "(${doc_path})" link_at)
  if(link_at EQUAL -1)
    string(APPEND errors "${README} does not link ${doc_path}\n")
  endif()
endif()

if(checked EQUAL 0)
  string(APPEND errors "no name in code font found: nothing was checked\n")
endif()
if(errors)
  # Plain lines first (a fatal error's text is wrapped), then the failure.
  message("Names of ${DOC} that the tree does not have:\n${errors}")
  message(FATAL_ERROR "Mend the names above in ${DOC}")
endif()
message(STATUS "Every one of the ${checked} names of ${DOC} exists")
