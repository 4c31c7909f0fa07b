#pragma once
// A keyboard hook sees every key of a frame before the focus view does
// (CFrame::registerKeyboardHook). An answer other than -1 consumes the key.

#include "platform/vst2/aeffectx.h"

#include <cstdint>

namespace VSTGUI {

class CFrame;

class IKeyboardHook {
public:
    virtual ~IKeyboardHook() = default;
    virtual int32_t onKeyDown(const VstKeyCode& code, CFrame* frame) = 0;
    virtual int32_t onKeyUp(const VstKeyCode& code, CFrame* frame) = 0;
};

}  // namespace VSTGUI
