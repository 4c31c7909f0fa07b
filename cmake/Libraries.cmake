# The libraries of the code base, lowest first. A lower library never
# includes a higher one.

include(GNUInstallDirs)
# Where Linux hosts look for VST 2.4 plug-ins below a prefix: lib/vst
# (/usr/local/lib/vst, /usr/lib/vst), whatever the library folder is; no
# host looks into a multiarch one (lib/x86_64-linux-gnu/vst). And the way
# from there to the prefix's data folder, where the content is installed:
# a plug-in finds the content installed with it below any prefix.
set(PLUMROSE_VST_INSTALL_DIR lib/vst)
file(RELATIVE_PATH PLUMROSE_DATA_FROM_VST_DIR
  "${CMAKE_INSTALL_PREFIX}/${PLUMROSE_VST_INSTALL_DIR}" "${CMAKE_INSTALL_FULL_DATADIR}")

# corvane: the plug-in framework.
plumrose_library(corvane
  DIRS xplatform patterns src/vstkit vsthost
  DEPS platform Poco::Foundation Poco::Util Poco::Zip Poco::Net Poco::NetSSL Poco::Crypto OpenSSL::SSL OpenSSL::Crypto
       Threads::Threads ${CMAKE_DL_LIBS})
set_source_files_properties(${PROJECT_SOURCE_DIR}/xplatform/CrossPlatformSystem.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_DATA_FOLDER_FROM_MODULE=\"${PLUMROSE_DATA_FROM_VST_DIR}\";CORVANE_MODULE_FOLDER_IN_PREFIX=\"${PLUMROSE_VST_INSTALL_DIR}\"")

# vykengine: the engine (sound model, host, modules, file systems, sampler).
plumrose_library(vykengine
  DIRS src/products/vykEngine
  EXCLUDE "/src/products/vykEngine/ui/" "/src/products/vykEngine/projects/"
  DEPS corvane PkgConfig::FFTW3F)

# The identity the plug-in answers hosts with when its content is missing,
# generated from the shipped description, and its version, from the
# project's.
set(shipped_description "${PROJECT_SOURCE_DIR}/content/Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json")
set(shipped_identity "${PROJECT_BINARY_DIR}/generated/ShippedIdentity.cpp")
add_custom_command(
  OUTPUT "${shipped_identity}"
  COMMAND ${CMAKE_COMMAND} "-DDESCRIPTION=${shipped_description}" "-DOUTPUT=${shipped_identity}"
    "-DVENDOR_VERSION=${PLUMROSE_VENDOR_VERSION}" -P "${PROJECT_SOURCE_DIR}/cmake/ShippedIdentity.cmake"
  DEPENDS "${shipped_description}" "${PROJECT_SOURCE_DIR}/cmake/ShippedIdentity.cmake"
  COMMENT "Taking the plug-in's identity from the shipped description"
  VERBATIM)
target_sources(vykengine PRIVATE "${shipped_identity}")
# Generated when the build runs, so not part of a unity batch made before.
set_source_files_properties("${shipped_identity}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# corvanegui: the GUI toolkit (properties, layout, controls, scripted panels).
plumrose_library(corvanegui
  DIRS vstguicontrols
  DEPS corvane)

# vykfrontend: the instrument's own editor.
plumrose_library(vykfrontend
  DIRS src/products/vykEngine/ui
  DEPS vykengine corvanegui)

# product: the instrument's plug-in class and the plug-in's entry point.
plumrose_library(product
  DIRS src/products/vykEngine/projects/plumrose2
  DEPS vykengine corvanegui vykfrontend)

# Plumrose2.so: the product library's objects as the VST 2.4 plug-in.
plumrose_vst_plugin(Plumrose2 SOURCES $<TARGET_OBJECTS:product> DEPS vykengine corvanegui vykfrontend)
# Installed whole, debug information included (a distribution splits it
# off into its debug package); `cmake --install --strip` leaves it out.
# Component "plugin"; the content is component "content".
install(TARGETS Plumrose2 LIBRARY DESTINATION "${PLUMROSE_VST_INSTALL_DIR}" COMPONENT plugin)

if(PLUMROSE_AAX)
  # aaxwrapper: the AAX wrapper around the VST plug-in object.
  plumrose_library(aaxwrapper
    DIRS AaxWrapper
    DEPS platform)

  # Plumrose2-aax.so: the wrapper and the product as an AAX plug-in.
  plumrose_aax_plugin(Plumrose2-aax
    SOURCES $<TARGET_OBJECTS:aaxwrapper> $<TARGET_OBJECTS:product>
    DEPS vykengine corvanegui vykfrontend)
endif()
