/*
 * Builds a lamp from its skin properties and connects it to the engine's output meter while it is
 * attached. init sets the geometry, channel and gain; attached then looks up the meter, and
 * removed lets go of it. The level display itself is left to the base class, which works from the
 * provider, channelIndex and gain set here.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuLed.h"

#include "src/products/vykEngine/ui/vykCustomFrontEndItems/EngineHub.h"
#include "vstguicontrols/controls/customPanel/customButton.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

namespace Vyk {

CustomChannelVuLed::CustomChannelVuLed(const std::string& name) : CustomVykItem(name, -1, 2) {}

CView* CustomChannelVuLed::init(const picojson::value& description, const std::string& path, const std::string& name,
                                Corvane::PanelItemOwner* ui) {
    Corvane::CustomPanelItem::init(description, path, name, ui);
    initSizeAndPosition();
    return static_cast<Corvane::ChannelVuLed<Corvane::CustomClassName>*>(this);
}

void CustomChannelVuLed::initSizeAndPosition() {
    CBitmap* strip = getBitmap(Corvane::VARIANT_NONE);
    // The frames are stacked vertically, so a strip 40 high with 2 frames gives a lamp 20 high.
    // The lower limit of 1 keeps the division below from dividing by zero or giving a negative
    // height.
    const int frames = std::max(1, Named::get<int>("numFrames", 2));
    const CPoint position = Named::get<CPoint>("position", CPoint(0, 0));
    const CPoint size = strip ? CPoint(strip->getWidth(), strip->getHeight() / double(frames)) : CPoint(1, 1);
    const CRect rect(position.x, position.y, position.x + size.x, position.y + size.y);
    setViewSize(rect);
    setMouseableArea(rect);
    postConstruct();
    hasHover = Named::get<bool>("hasHover", false);
    channelIndex = Named::get<int>("channel", 0);
    const float scaling = Named::get<float>("scaling", 1.f);
    // A NaN or infinite factor would carry over into the levels multiplied by it.
    gain = std::isfinite(scaling) ? scaling : 1.f;
}

bool CustomChannelVuLed::attached(CView* parent) {
    const bool result = CustomPanelItemControl::attached(parent);
    setVuProvider(outputProvider());
    return result;
}

bool CustomChannelVuLed::removed(CView* parent) {
    // Released before the base class detaches, so no meter pointer is held while the lamp is not
    // shown; attached looks it up anew.
    setVuProvider(nullptr);
    return CustomPanelItemControl::removed(parent);
}

CBitmap* CustomChannelVuLed::getBitmap(const char* variant) const {
    return getNamedProperties<Corvane::CustomButtonProperties>(variant)->backgroundBitmap;
}

Corvane::VuMeterProvider* CustomChannelVuLed::outputProvider() {
    return findEngineVuProvider(getEngine(), "plugin.output");
}

void CustomChannelVuLed::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomPanelItem, CustomChannelVuLed>(heap);
    Corvane::registerItemConstructor<CustomChannelVuLed, std::string>(heap, "VuLed");
}

}  // namespace Vyk
