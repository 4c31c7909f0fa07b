// A shared library that is not a VST plug-in: no VSTPluginMain.
extern "C" int notAPlugin() { return 42; }
