# The libraries of the code base, lowest first. A lower library never
# includes a higher one.

# corvane: the plug-in framework.
plumrose_library(corvane
  DIRS xplatform patterns src/vstkit vsthost
  DEPS platform Poco::Foundation Poco::Util Poco::Zip Poco::Net Poco::NetSSL Poco::Crypto OpenSSL::SSL OpenSSL::Crypto
       Threads::Threads ${CMAKE_DL_LIBS})

# vykengine: the engine (sound model, host, modules, file systems, sampler).
plumrose_library(vykengine
  DIRS src/products/vykEngine
  EXCLUDE "/src/products/vykEngine/ui/" "/src/products/vykEngine/projects/"
  DEPS corvane PkgConfig::FFTW3F)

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
# Where Linux hosts look for VST 2.4 plug-ins below a prefix (/usr/lib/vst,
# /usr/local/lib/vst).
include(GNUInstallDirs)
install(TARGETS Plumrose2 LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/vst")

# aaxwrapper: the AAX wrapper around the VST plug-in object.
plumrose_library(aaxwrapper
  DIRS AaxWrapper
  DEPS platform)

# Plumrose2-aax.so: the wrapper and the product as an AAX plug-in.
plumrose_aax_plugin(Plumrose2-aax
  SOURCES $<TARGET_OBJECTS:aaxwrapper> $<TARGET_OBJECTS:product>
  DEPS vykengine corvanegui vykfrontend)
