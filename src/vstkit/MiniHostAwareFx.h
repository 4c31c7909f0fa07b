#pragma once
// The plug-in's side of the companion standalone host's private protocol,
// spoken over the VST vendor-specific call with index "M1n1": the host
// hands over its handle and two callbacks, asks whether the plug-in wants an
// on-screen keyboard and a resizable window, asks for its colour scheme and
// asks it to resize. Under any other host nothing is ever stored and every
// "can" query answers false.
//
// Four-character codes are 32-bit integers whose bytes, from the most
// significant, are the four characters.

#include <cstdint>

namespace Corvane {

constexpr int32_t fourCharCode(const char* c) {
    return int32_t((uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
                   (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3])));
}

class MiniHostAwareFx {
public:
    // The canDo string that advertises the extension.
    static const char* const canDoString;  // "supportMiniHostExtensions"

    static constexpr int32_t kIndex = fourCharCode("M1n1");
    static constexpr int32_t kSetHandle = fourCharCode("sHDL");
    static constexpr int32_t kSetConfigCallback = fourCharCode("sCFG");
    static constexpr int32_t kSetTempoCallback = fourCharCode("sTMP");
    static constexpr int32_t kHasKeyboard = fourCharCode("sKbd");
    static constexpr int32_t kFixedSize = fourCharCode("sSiz");
    static constexpr int32_t kResize = fourCharCode("resz");
    static constexpr int32_t kColorScheme = fourCharCode("sCol");

    using ConfigIoCallback = void (*)(void* hostHandle);
    using TempoCallback = void (*)(void* hostHandle, float tempo);

    MiniHostAwareFx() = default;
    virtual ~MiniHostAwareFx() = default;

    virtual bool hasKeyboard() = 0;
    virtual bool canResize() = 0;
    virtual void doResize(int width, int height) = 0;
    // Three colours as red * 65536 + green * 256 + blue: foreground 1,
    // foreground 2, background. True when filled.
    virtual bool getColorScheme(int* rgb) = 0;

    // One request of the host (index "M1n1"): its answer, 0 for anything
    // not in the protocol. A request that writes through `ptr` answers 0
    // and writes nothing when `ptr` is null.
    intptr_t miniHostVendorSpecific(int32_t index, intptr_t value, void* ptr);

    bool canDisplayHostConfigIO() const { return hostHandle && configIoCallback; }
    void displayHostConfigIO();
    bool canSendTempoToHost() const { return hostHandle && tempoCallback; }
    void sendTempoToHost(float tempo);

    void* getHostHandle() const { return hostHandle; }

protected:
    void* hostHandle = nullptr;
    ConfigIoCallback configIoCallback = nullptr;
    TempoCallback tempoCallback = nullptr;
};

}  // namespace Corvane
