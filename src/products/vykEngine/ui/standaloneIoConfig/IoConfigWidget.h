#pragma once
// The channel to the companion standalone host that owns the audio and MIDI
// devices, and the common base of the configuration panel's widgets.
//
// Every request is a vendor-specific host call of category "VYK?" with a
// four-character request index; a host that served it returns the engine's
// acknowledgement code. Lists and the configuration come back as JSON text
// that stays the host's (read at once, never kept); a store sends the whole
// configuration as JSON text:
//
//     picojson::value config;
//     if (IoConfigWidget::askHost(engine, IoConfigWidget::kReadConfig, config) && config.is<picojson::object>())
//         ...                                   // "audioOut", "sampleRate", ...
//
// The widgets of one panel share the panel's configuration object. A change
// is stored at once; a store the host does not acknowledge puts the changed
// keys back, so the widgets never show what the host did not take.
//
// Threads: the UI context only (synchronous calls into the host).

#include "platform/vst2/aeffectx.h"

#include <picojson.h>

#include <string>
#include <utility>
#include <vector>

namespace Vyk {

class EngineVst;

class IoConfigWidget {
public:
    static constexpr VstInt32 kRequestCategory = CCONST('V', 'Y', 'K', '?');
    static constexpr VstIntPtr kListMidiInputs = CCONST('v', 'y', 'k', '1');
    static constexpr VstIntPtr kListAudioOutputs = CCONST('v', 'y', 'k', '3');
    static constexpr VstIntPtr kReadConfig = CCONST('v', 'y', 'k', '4');
    static constexpr VstIntPtr kStoreConfig = CCONST('v', 'y', 'k', '5');

    IoConfigWidget(EngineVst* engine, picojson::value* config) : config(config), engine(engine) {}
    virtual ~IoConfigWidget() = default;
    IoConfigWidget(const IoConfigWidget&) = delete;
    IoConfigWidget& operator=(const IoConfigWidget&) = delete;

    // Sends the shared configuration; true when the host acknowledged it.
    bool saveConfig();

    // Asks the host for `request`. True, with target replaced by the parsed
    // reply, only when the host acknowledged with a reply text that parses;
    // otherwise target keeps its value.
    static bool askHost(EngineVst* engine, VstIntPtr request, picojson::value& target);
    // Sends `value` as JSON text with the store request; true when
    // acknowledged.
    static bool storeConfig(EngineVst* engine, const picojson::value& value);
    // The value of key when it is an integer in 32-bit range.
    static bool readInt(const picojson::value& object, const char* key, int& out);

    picojson::value* getSharedConfig() const { return config; }
    EngineVst* getEngine() const { return engine; }

protected:
    // Sets each key, stores, and when the host refuses the store puts every
    // key back as it was (absent keys removed again). True when stored.
    bool storeChanges(const std::vector<std::pair<std::string, picojson::value>>& changes);

    picojson::value* config;
    EngineVst* engine;
};

}  // namespace Vyk
