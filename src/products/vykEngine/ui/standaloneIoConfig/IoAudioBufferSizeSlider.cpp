/*
 * Converts between slider positions and buffer sizes, and carries the size from the shared
 * configuration to the screen and back. The constructor places the slider from the configuration.
 * During a drag changeValue only rewrites the text, and endEdit is the step that stores. Both take
 * their size from sizeAt, so the text and the stored size agree.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioBufferSizeSlider.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Vyk {

ioAudioBufferSizeSlider::ioAudioBufferSizeSlider(EngineVst* engine, picojson::value* config)
    : Corvane::Slider<ioAudioBufferSizeSliderClassName>(nullptr, -1), IoConfigWidget(engine, config) {
    const float v = valueForSize(getCurrentBufferSize());
    setValue(v);
    updateText(v);
}

int ioAudioBufferSizeSlider::sizeForValue(float value) {
    const float exponent = 5.0f * value + 6.0f;
    const int size = int(std::pow(2.0f, exponent));
    // Clearing the lowest bit makes the size even: 0.3 gives the exponent 7.5, 2 to that power is
    // cut to 181, and 180 is returned.
    return size & ~1;
}

float ioAudioBufferSizeSlider::valueForSize(int size) {
    // The natural logarithm of 2 as a single-precision number.
    const double octaves = std::log(double(size)) / 0.6931471824645996 - 6.0;
    return float(octaves) / 5.0f;
}

int ioAudioBufferSizeSlider::getCurrentBufferSize() const {
    int size = kDefaultSize;
    if (!config || !readInt(*config, "bufferSize", size))
        return kDefaultSize;
    return std::min(std::max(size, kMinSize), kMaxSize);
}

int ioAudioBufferSizeSlider::sizeAt(float value) const {
    // The configured size's own position stands for that size: the scale
    // does not bring every size back (362 would come back as 360).
    const int current = getCurrentBufferSize();
    return value == valueForSize(current) ? current : sizeForValue(value);
}

void ioAudioBufferSizeSlider::updateText(float value) {
    setText(std::to_string(sizeAt(value)));
    invalid();
}

void ioAudioBufferSizeSlider::changeValue(float value) {
    Corvane::Slider<ioAudioBufferSizeSliderClassName>::changeValue(value);
    updateText(value);
}

void ioAudioBufferSizeSlider::endEdit() {
    Corvane::Slider<ioAudioBufferSizeSliderClassName>::endEdit();
    const int size = sizeAt(getValue());
    // The configured size is read limited, so a configured 32 counts as 64 here and a drag that
    // ends at 0 stores nothing.
    if (size == getCurrentBufferSize())
        return;
    if (storeChanges({{"bufferSize", picojson::value(int64_t(size))}}))
        return;
    // The refused store has already put the old size back in the configuration, so reading it
    // again gives the position to return to.
    const float back = valueForSize(getCurrentBufferSize());
    setValue(back);
    updateText(back);
}

}  // namespace Vyk
