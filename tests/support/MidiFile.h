// Standard MIDI Files for the render tests' hosts (vst-render plays them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// A format-0 Standard MIDI File with `ppqn` ticks per quarter. Events are
// (tick, bytes) in tick order; meta events are written as given (FF type
// length data). The track ends at `endTick`.
inline std::string midiFile(int ppqn, const std::vector<std::pair<int, std::vector<uint8_t>>>& events, int endTick) {
    std::string track;
    auto varlen = [&](uint32_t v) {
        uint8_t bytes[5];
        int n = 0;
        bytes[n++] = v & 0x7F;
        while (v >>= 7) bytes[n++] = uint8_t(0x80 | (v & 0x7F));
        while (n) track.push_back(char(bytes[--n]));
    };
    int tick = 0;
    for (const auto& [at, bytes] : events) {
        varlen(uint32_t(at - tick));
        tick = at;
        track.append(bytes.begin(), bytes.end());
    }
    varlen(uint32_t(endTick - tick));
    track += std::string("\xFF\x2F\x00", 3);
    auto be = [](uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
        return s;
    };
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(uint32_t(ppqn), 2) + "MTrk" + be(uint32_t(track.size()), 4) +
           track;
}

// The tempo meta event.
inline std::vector<uint8_t> tempo(int microsecondsPerQuarter) {
    return {0xFF, 0x51, 0x03, uint8_t(microsecondsPerQuarter >> 16), uint8_t(microsecondsPerQuarter >> 8),
            uint8_t(microsecondsPerQuarter)};
}

}  // namespace TestSupport
