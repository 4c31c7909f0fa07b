#pragma once
// The companion host's buffer size on a logarithmic slider from 64 to 2048
// frames: a value v stands for 2 to the power 5 v + 6 (64 at 0, 512 at 0.6,
// 2048 at 1), always even. The slider shows the size as text while it is
// dragged; the size is stored when the drag ends, and only when it differs
// from the configured one.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"
#include "vstguicontrols/controls/slider.h"

namespace Vyk {

class ioAudioBufferSizeSlider : public Corvane::Slider<ioAudioBufferSizeSliderClassName>, public IoConfigWidget {
public:
    static constexpr int kMinSize = 64;
    static constexpr int kMaxSize = 2048;
    static constexpr int kDefaultSize = 512;

    ioAudioBufferSizeSlider(EngineVst* engine, picojson::value* config);

    // "bufferSize" (512 when absent or no integer), limited to 64 .. 2048.
    int getCurrentBufferSize() const;
    // The text follows the size of the value.
    void updateText(float value);
    void changeValue(float value) override;
    // Ends the edit; stores the size when it changed. A refused store puts
    // the slider back on the configured size.
    void endEdit() override;

    // The size a value stands for: sizeForValue, except that the position
    // of the configured size stands for that size itself.
    int sizeAt(float value) const;
    static int sizeForValue(float value);
    static float valueForSize(int size);
};

}  // namespace Vyk
