# Writes the plug-in's identity, as the content ships it, into a C++ source
# (cmake -P): the members of the shipped "pluginDescription.json" that a host
# asks about, so that the plug-in answers a host the same with or without
# its content, and the two cannot drift apart. The version is the build's
# own, not the content's: the project's version as a vendor version.
# DESCRIPTION: the content's pluginDescription.json; VENDOR_VERSION: the
# vendor version (cmake/Version.cmake); OUTPUT: the source.

set(keys vstid name productName vendorName isSynth pluginCategory
  numInputs numOutputs numPrograms hasMidiOut tailSize editorWidth editorHeight canDo)

file(READ "${DESCRIPTION}" text)
string(JSON kind ERROR_VARIABLE error TYPE "${text}")
if(error OR NOT kind STREQUAL "OBJECT")
  message(FATAL_ERROR "${DESCRIPTION}: not a JSON object (${error})")
endif()

set(identity "{}")
foreach(key IN LISTS keys)
  string(JSON kind ERROR_VARIABLE missing TYPE "${text}" "${key}")
  if(missing OR kind STREQUAL "NULL")
    continue()
  endif()
  string(JSON value GET "${text}" "${key}")
  if(kind STREQUAL "STRING")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(value "\"${value}\"")
  elseif(kind STREQUAL "BOOLEAN")
    if(value)
      set(value true)
    else()
      set(value false)
    endif()
  endif()
  string(JSON identity SET "${identity}" "${key}" "${value}")
endforeach()

if(NOT VENDOR_VERSION MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VENDOR_VERSION \"${VENDOR_VERSION}\" is not a number")
endif()
string(JSON identity SET "${identity}" vendorVersion "${VENDOR_VERSION}")

string(JSON id ERROR_VARIABLE error GET "${identity}" vstid)
if(error)
  message(FATAL_ERROR "${DESCRIPTION}: no \"vstid\"")
endif()

set(source "// Generated from ${DESCRIPTION} when the plug-in is built.
#include \"src/products/vykEngine/EngineVstDescriptions.h\"

namespace Vyk {

const char* const EngineVst::Description::kShippedIdentity = R\"identity(${identity})identity\";
const int EngineVst::Description::kVendorVersion = ${VENDOR_VERSION};

}  // namespace Vyk
")
file(WRITE "${OUTPUT}" "${source}")
