# The plug-in's version as a host reads it (effGetVendorVersion), from the
# project's version the way VST 2.4 plug-ins write theirs: major × 1000 +
# minor × 100 + patch × 10 + tweak, so 2.0.0 is 2000 and 2.1.3 is 2130.
# Minor, patch and tweak are single digits: a larger one would read as
# another version.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(plumrose_version_${part} "${PROJECT_VERSION_${part}}")
  if(plumrose_version_${part} STREQUAL "")
    set(plumrose_version_${part} 0)
  endif()
  if(NOT part STREQUAL "MAJOR" AND plumrose_version_${part} GREATER 9)
    message(FATAL_ERROR "project(VERSION ${PROJECT_VERSION}): the plug-in's vendor version "
      "holds minor, patch and tweak as one digit each")
  endif()
endforeach()
math(EXPR PLUMROSE_VENDOR_VERSION "${plumrose_version_MAJOR} * 1000 + ${plumrose_version_MINOR} * 100 \
+ ${plumrose_version_PATCH} * 10 + ${plumrose_version_TWEAK}")
