/*
 * Draws a level bar whose source is chosen by name. The name can be set at any time, but it is
 * resolved to a meter only while the view is attached: reloadProvider stores it until then, and
 * attached resolves it. The hub's state notification repeats the lookup, because a loaded
 * instrument may bring other modules. Subscribing to the hub happens in init and ends in the
 * destructor, independently of attaching and removing.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuMeter.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/EngineHub.h"
#include "vstguicontrols/controls/customPanel/customButton.h"

#include <Poco/Delegate.h>

#include <cmath>

using namespace VSTGUI;

namespace Vyk {

CustomChannelVuMeter::CustomChannelVuMeter(const std::string& name) : CustomVykItem(name, -1) {}

// Leaves the hub first, so that no new notification can queue work, and then closes the relay,
// whose queued lambdas capture this.
CustomChannelVuMeter::~CustomChannelVuMeter() {
    unregisterStateWatch();
    relay.close();
}

CView* CustomChannelVuMeter::init(const picojson::value& description, const std::string& path,
                                  const std::string& name, Corvane::PanelItemOwner* ui) {
    Corvane::CustomPanelItem::init(description, path, name, ui);
    unregisterStateWatch();  // a second init follows one hub only
    hub = hubFor(ui);
    if (hub)
        hub->instrumentStateLoaded += Poco::delegate(this, &CustomChannelVuMeter::onInstrumentStateLoaded);
    initSizeAndPosition();
    return static_cast<Corvane::ChannelVuMeter<Corvane::CustomClassName>*>(this);
}

void CustomChannelVuMeter::initSizeAndPosition() {
    CBitmap* strip = getBitmap(Corvane::VARIANT_NONE);
    const CPoint position = Named::get<CPoint>("position", CPoint(0, 0));
    // The strip holds two frames one above the other, so a bitmap 200 high gives a meter 100 high.
    const CPoint size = strip ? CPoint(strip->getWidth(), strip->getHeight() * 0.5) : CPoint(1, 1);
    const CRect rect(position.x, position.y, position.x + size.x, position.y + size.y);
    setViewSize(rect);
    setMouseableArea(rect);
    postConstruct();
    hasHover = Named::get<bool>("hasHover", false);
    channelIndex = Named::get<int>("channel", 0);
    const float scaling = Named::get<float>("scaling", 1.f);
    gain = std::isfinite(scaling) ? scaling : 1.f;
}

// While detached, the name is kept unchecked. Once attached, a name that finds nothing is replaced
// by an empty one, so later state loads do not try it again; the script has to set it anew.
void CustomChannelVuMeter::reloadProvider(const std::string& name) {
    if (!isAttached()) {
        providerName = name;
        return;
    }
    Corvane::VuMeterProvider* found = resolveProvider(name);
    // Callers pass providerName itself, so name can alias the member. The conditional makes a
    // temporary before the assignment, and name is not read afterwards.
    providerName = found ? name : std::string();
    setVuProvider(found);
}

void CustomChannelVuMeter::onInstrumentStateLoaded(const void* sender, void*& argument) {
    (void)sender;
    (void)argument;
    // The name is read when the lambda runs, not when the notification arrives, so a provider set
    // in between is the one resolved.
    relay.run([this] {
        if (!providerName.empty())
            reloadProvider(providerName);
    });
}

bool CustomChannelVuMeter::attached(CView* parent) {
    const bool result = CustomPanelItemControl::attached(parent);
    reloadProvider(providerName);
    return result;
}

bool CustomChannelVuMeter::removed(CView* parent) {
    // Only the meter pointer is dropped; providerName stays, so showing the view again resolves
    // the same name.
    setVuProvider(nullptr);
    return CustomPanelItemControl::removed(parent);
}

CBitmap* CustomChannelVuMeter::getBitmap(const char* variant) const {
    return getNamedProperties<Corvane::CustomButtonProperties>(variant)->backgroundBitmap;
}

Corvane::VuMeterProvider* CustomChannelVuMeter::resolveProvider(const std::string& name) {
    return findEngineVuProvider(getEngine(), name);
}

PluginEvents* CustomChannelVuMeter::hubFor(Corvane::PanelItemOwner* ui) {
    (void)ui;  // the item's own owner, set by init
    return getPluginEvents();
}

void CustomChannelVuMeter::unregisterStateWatch() {
    if (!hub)
        return;
    // Poco finds the subscription by comparing object and method, so a newly built delegate
    // removes the one added in init.
    hub->instrumentStateLoaded -= Poco::delegate(this, &CustomChannelVuMeter::onInstrumentStateLoaded);
    hub = nullptr;
}

void CustomChannelVuMeter::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomPanelItem, CustomChannelVuMeter>(heap);
    Corvane::registerItemConstructor<CustomChannelVuMeter, std::string>(heap, "VuMeter");
    dukglue_register_property(heap, &CustomChannelVuMeter::scriptGetProvider, &CustomChannelVuMeter::scriptSetProvider,
                              "provider");
    dukglue_register_property(heap, &CustomChannelVuMeter::scriptGetChannel, &CustomChannelVuMeter::scriptSetChannel,
                              "channel");
}

}  // namespace Vyk
