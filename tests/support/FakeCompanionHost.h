#pragma once
// A companion standalone host for the tests of the audio and MIDI
// configuration: a host callback that answers "isVykHost", serves the
// vendor-specific requests of category "VYK?" from scripted replies and
// records every request and every store, in order.
//
//     TestSupport::FakeCompanionHost host;
//     host.reply("vyk4", R"({"sampleRate":48000})");
//     host.reply("vyk3", std::nullopt);   // acknowledged with no text
//     host.refuse("vyk1");                // not acknowledged
//     Vyk::EngineVst engine(&TestSupport::FakeCompanionHost::callback, {});
//     ...
//     EXPECT_EQ(host.requests, (std::vector<std::string>{"vyk4", "vyk4"}));
//     EXPECT_EQ(host.stores.back(), R"({"sampleRate":44100})");
//
// One host at a time: the callback reaches the one built last.

#include "platform/vst2/aeffectx.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeCompanionHost {
public:
    // The code a companion host returns from every request it served.
    static constexpr VstIntPtr kAcknowledge = CCONST('V', 'y', 'k', 'E');

    FakeCompanionHost() { current() = this; }
    ~FakeCompanionHost() {
        if (current() == this)
            current() = nullptr;
    }
    FakeCompanionHost(const FakeCompanionHost&) = delete;
    FakeCompanionHost& operator=(const FakeCompanionHost&) = delete;

    static VstIntPtr VSTCALLBACK callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt) {
        FakeCompanionHost* host = current();
        return host ? host->answer(opcode, index, value, ptr, opt) : 0;
    }

    // The reply text of a request ("vyk1", "vyk3", "vyk4"); nullopt answers
    // with an acknowledgement and no text.
    void reply(const std::string& request, std::optional<std::string> text) {
        replies[request] = Reply{true, std::move(text)};
    }
    // The request goes unacknowledged.
    void refuse(const std::string& request) { replies[request] = Reply{false, std::nullopt}; }

    bool companion = true;     // answers "isVykHost"
    bool acceptStores = true;  // acknowledges "vyk5"
    std::set<std::string> canDo{"sendVstEvents", "sendVstMidiEvent", "receiveVstMidiEvent"};
    std::vector<std::string> requests;  // every "VYK?" request, in order ("vyk4", "vyk5", ...)
    std::vector<std::string> stores;    // the text of every "vyk5", in order
    std::vector<float> floats;          // the float argument of every request

    static std::string codeText(VstIntPtr code) {
        std::string text(4, ' ');
        for (int i = 0; i < 4; ++i)
            text[size_t(i)] = char((code >> (8 * (3 - i))) & 0xff);
        return text;
    }

private:
    struct Reply {
        bool acknowledged = false;
        std::optional<std::string> text;
    };
    std::map<std::string, Reply> replies;

    static FakeCompanionHost*& current() {
        static FakeCompanionHost* host = nullptr;
        return host;
    }

    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        switch (opcode) {
            case audioMasterVersion:
                return 2400;
            case audioMasterGetSampleRate:
                return 44100;
            case audioMasterGetBlockSize:
                return 512;
            case audioMasterCanDo: {
                if (!ptr)
                    return 0;
                const std::string text(static_cast<const char*>(ptr));
                if (text == "isVykHost")
                    return companion ? 1 : 0;
                return canDo.count(text) ? 1 : 0;
            }
            case audioMasterVendorSpecific:
                if (index != CCONST('V', 'Y', 'K', '?'))
                    return 0;
                return request(codeText(value), ptr, opt);
            default:
                return 0;
        }
    }

    VstIntPtr request(const std::string& code, void* ptr, float opt) {
        requests.push_back(code);
        floats.push_back(opt);
        if (code == "vyk5") {
            stores.push_back(ptr ? std::string(static_cast<const char*>(ptr)) : std::string());
            return acceptStores ? kAcknowledge : 0;
        }
        const auto found = replies.find(code);
        if (found == replies.end() || !found->second.acknowledged)
            return 0;
        if (ptr)
            *static_cast<const char**>(ptr) = found->second.text ? found->second.text->c_str() : nullptr;
        return kAcknowledge;
    }
};

}  // namespace TestSupport
