// The companion host's protocol. See MiniHostAwareFx.h.
#include "src/vstkit/MiniHostAwareFx.h"

namespace Corvane {

const char* const MiniHostAwareFx::canDoString = "supportMiniHostExtensions";

intptr_t MiniHostAwareFx::miniHostVendorSpecific(int32_t index, intptr_t value, void* ptr) {
    if (index != kIndex)
        return 0;
    // The same pointer is the handle, a callback or an array of integers, depending on the
    // request, so this view of it is read or written only in the cases that expect integers.
    auto* ints = static_cast<int32_t*>(ptr);
    switch (int32_t(value)) {
        case kSetHandle:
            // A null handle is stored too, and turns both "can" queries false again.
            hostHandle = ptr;
            return 1;
        case kSetConfigCallback:
            configIoCallback = reinterpret_cast<ConfigIoCallback>(ptr);
            return 1;
        case kSetTempoCallback:
            // Stored, but the protocol answers 0 to it.
            tempoCallback = reinterpret_cast<TempoCallback>(ptr);
            return 0;
        case kHasKeyboard:
            if (!ints)
                return 0;
            ints[0] = hasKeyboard() ? 1 : 0;
            return 1;
        case kFixedSize:
            if (!ints)
                return 0;
            // The answer is the inverse of canResize(): a resizable window gives 0, a fixed one 1.
            ints[0] = canResize() ? 0 : 1;
            return 1;
        case kResize:
            if (!ints)
                return 0;
            doResize(ints[0], ints[1]);
            return 1;
        case kColorScheme: {
            if (!ints)
                return 0;
            // Filled locally first, so a refused query leaves the host's three integers as they
            // were.
            int rgb[3] = {0, 0, 0};
            if (!getColorScheme(rgb))
                return 0;
            for (int i = 0; i < 3; ++i)
                ints[i] = rgb[i];
            return 1;
        }
        default:
            return 0;
    }
}

// Does nothing until both the handle and the callback are stored, in whichever order they came.
void MiniHostAwareFx::displayHostConfigIO() {
    if (canDisplayHostConfigIO())
        configIoCallback(hostHandle);
}

void MiniHostAwareFx::sendTempoToHost(float tempo) {
    if (canSendTempoToHost())
        tempoCallback(hostHandle, tempo);
}

}  // namespace Corvane
