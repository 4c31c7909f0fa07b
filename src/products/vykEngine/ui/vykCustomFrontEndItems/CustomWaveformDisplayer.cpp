/*
 * Shows one waveform of a chosen sample source and lets a script pick, scroll, zoom, edit and
 * deform it. An empty sampleSource means the item itself, "Instrument" the instrument, and any
 * other text a module's uid. resetWaveformProvider asks that source for a provider, which the item
 * then owns, and puts it behind channelProvider and displayAdapter, the chain the base class
 * reads. The window is numberOfPoints columns of samplesPerPoint values each, starting at
 * startPoint; loop points and play head are kept as value indices and converted through it. The
 * curve is cached offscreen, so changed values or a moved window show once that cache is dropped.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWaveformDisplayer.h"

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/EngineHub.h"
#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"

#include "platform/dukglue/dukglue.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace VSTGUI;

namespace Vyk {

namespace {

// The item's own table: one channel of `count` values, a positive and a
// negative side (read by peak mode), rotated by shiftSamples.
class OwnSampleTable : public Corvane::SampleProvider {
public:
    // A negative count gives an empty table. The start curve is (i / n) squared, mirrored on the
    // negative side: four values give 0, 1/16, 4/16 and 9/16. An empty table skips the loop, so n
    // * n is never a zero divisor.
    explicit OwnSampleTable(int count) : positive(std::size_t(std::max(count, 0))), negative(positive.size()) {
        const float n = static_cast<float>(positive.size());
        for (std::size_t i = 0; i < positive.size(); ++i) {
            const float v = static_cast<float>(i) * static_cast<float>(i) / (n * n);
            positive[i] = v;
            negative[i] = -v;
        }
    }
    std::size_t getNumberOfSamples() const override { return positive.size(); }
    float getSample(std::size_t index) const override {
        const std::size_t count = positive.size();
        if (index >= count)
            return 0.f;  // also every value of a table of no values
        // Both index and rotation are below count, so their sum is below twice count and one
        // subtraction wraps it. With 4 values, rotation 3 and index 2: 5 - 4 reads position 1.
        std::size_t i = index + rotation;
        if (i >= count)
            i -= count;
        return peakComputationMode == kNegativePeaks ? negative[i] : positive[i];
    }
    void setSample(std::size_t, std::size_t index, float value) override {
        // The index is a storage position, without the rotation that getSample adds: after one
        // shift of a 4-value table, a value stored at 0 is read at index 3. Positions past the end
        // and NaN are ignored.
        if (index >= positive.size() || std::isnan(value))
            return;
        // The sign picks the side and leaves the other one as it was, so a position can hold both
        // a positive and a negative peak. Only zero clears both.
        if (value > 0.f)
            positive[index] = value;
        else if (value < 0.f)
            negative[index] = value;
        else
            positive[index] = negative[index] = 0.f;
    }
    int shiftSamples() override {
        // Moves the start of reading instead of the values, so a shift costs the same for a table
        // of any size. The test with >= also brings an empty table back to 0.
        if (++rotation >= positive.size())
            rotation = 0;
        return 0;
    }

private:
    // The order matters: the constructor sizes negative from positive, which must therefore be
    // declared, and so initialized, first.
    std::vector<float> positive, negative;
    // Stays below the table's size, or 0 for an empty table; getSample's single wrap relies on it.
    std::size_t rotation = 0;
};

// Converting a double outside float's range is undefined, so the value is first limited to the
// largest finite float of either sign. NaN fails both comparisons and stays NaN.
float clampToFloat(double v) {
    const double m = std::numeric_limits<float>::max();
    return static_cast<float>(v > m ? m : (v < -m ? -m : v));
}

// A float truncated toward zero into 64 bits, saturating at the ends.
int64_t truncToInt64(float v) {
    // NaN is the one value unequal to itself; it becomes 0, because casting it to an integer is
    // undefined.
    if (!(v == v))
        return 0;
    // The bound lies a little below 2 to the power of 63, about 9.223e18, so each value that
    // reaches the cast fits into 64 bits.
    if (v >= 9.2e18f)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18f)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int32_t saturate32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

// ---- Curve style ---------------------------------------------------------------------------

CustomWaveformDisplayer::CustomCurveDisplayerProperties::CustomCurveDisplayerProperties(const Corvane::Named* named,
                                                                                        const char* variant) {
    using Corvane::Named;
    using Corvane::VARIANT_NONE;
    const CColor none = kTransparentCColor;
    curveColor = Named::NamedProperty<CColor>(named, "curveColor", none, variant).value;
    fillColor = Named::NamedProperty<CColor>(named, "fillColor", none, variant).value;
    fillColorGradientEnd = Named::NamedProperty<CColor>(named, "fillColorGradientEnd", none, variant).value;
    // These two are read with VARIANT_NONE, so whether the fill is a gradient, and its
    // randomization, stay the same in each variant, while the colors and line widths may differ.
    fillWithGradient = Named::NamedProperty<bool>(named, "fillWithGradient", false, VARIANT_NONE).value;
    gradientRandomization = Named::NamedProperty<float>(named, "gradientRandomization", 0.f, VARIANT_NONE).value;
    curveLineWidth = Named::NamedProperty<int>(named, "curveLineWidth", 1, variant).value;
    horizontalAxisColor = Named::NamedProperty<CColor>(named, "horizontalAxisColor", none, variant).value;
    verticalAxisColor = Named::NamedProperty<CColor>(named, "verticalAxisColor", none, variant).value;
    axisLineWidth = Named::NamedProperty<int>(named, "axisLineWidth", 1, variant).value;
    horizontalAxisValue = Named::NamedProperty<float>(named, "horizontalAxisValue", 0.f, variant).value;
    verticalAxisValue = Named::NamedProperty<float>(named, "verticalAxisValue", 0.f, variant).value;
}

// ---- Life ------------------------------------------------------------------------------------

CustomWaveformDisplayer::CustomWaveformDisplayer(const std::string& name)
    : WaveformDisplayerBase(name, -1), displayAdapter(&channelProvider) {
    // The base class reads through the adapter for the item's whole life. Only
    // channelProvider.source changes with the waveform, so the base never holds a pointer to a
    // provider that gets deleted.
    sampleProvider = &displayAdapter;
}

CustomWaveformDisplayer::~CustomWaveformDisplayer() {
    // Work given to the relay captures this, so the relay closes before anything that work would
    // touch is taken down. The hub is left next, so that no removal event arrives halfway through.
    relay.close();
    unwatchRemovals();
    delete waveformProvider;
    waveformProvider = nullptr;
    channelProvider.source = nullptr;
}

CView* CustomWaveformDisplayer::init(const picojson::value& description, const std::string& path,
                                     const std::string& name, Corvane::PanelItemOwner* ui) {
    WaveformDisplayerBase::init(description, path, name, ui);
    // Subscribes before any provider exists: the first one is built when the view is attached.
    watchRemovals();
    const CRect rect = Named::getDefaultRectFromProperties();
    setViewSize(rect);
    setMouseableArea(rect);
    hasHover = Named::get<bool>("hasHover", true);
    offset = Named::get<CPoint>("offset", CPoint(0, 0));
    activeAreaColor = Named::get<CColor>("activeAreaColor", kTransparentCColor);
    setDirty(true);
    waveformNameFont =
        Named::get<CFontDesc*>("waveformName.font", Corvane::GuiProperties::getDefaultValue<CFontDesc*>());
    waveformNameRect = Named::get<CRect>("waveformName", CRect(0, 0, 0, 0));
    // The property gives the rectangle relative to the item, while drawing uses the view's
    // coordinates. In a view at (100, 20), a name placed at (5, 5) moves to (105, 25).
    waveformNameRect.offset(getViewSize().left, getViewSize().top);
    playHeadColor = Named::get<CColor>("playHeadColor", kTransparentCColor);
    waveformNameColor = Named::get<CColor>("waveformName.color", kTransparentCColor);
    waveformNameAlign = Named::get<CHoriTxtAlign>("waveformName.align", kLeftText);
    forceMonoDisplay = Named::get<bool>("forceMonoDisplay", false);
    editLoopPoints = Named::get<bool>("editLoopPoints", true);
    drawPositiveAndNegativePeaks = Named::get<bool>("drawPositiveAndNegativePeaks", true);
    // The cast names the base through which the item is turned into the returned CView pointer.
    return static_cast<Corvane::SampleDisplayer<Corvane::CustomClassName>*>(this);
}

bool CustomWaveformDisplayer::attached(CView* parent) {
    const bool result = WaveformDisplayerBase::attached(parent);
    offset = Named::get<CPoint>("offset", CPoint(0, 0));
    // numberOfPoints has to be set before a provider is built, because fitWindow divides by it.
    setUpWindow();
    // The own table keeps what the script wrote into it while it stays.
    if (!(sampleSource.empty() && waveformProvider))
        resetWaveformProvider();
    return result;
}

bool CustomWaveformDisplayer::removed(CView* parent) {
    const bool result = WaveformDisplayerBase::removed(parent);
    // Runs after the base call: with the view no longer attached, the reset only deletes the
    // provider and builds no other, and whenWaveformChanged is not called. What a script wrote
    // into the item's own table goes with it.
    resetWaveformProvider();
    return result;
}

void CustomWaveformDisplayer::onInstrumentStateLoaded(const void* sender, void*& argument) {
    (void)sender;
    (void)argument;
    // A loaded state can bring other modules under the same source name, so the source is looked
    // up again rather than the old provider being reloaded.
    relay.run([this] { resetWaveformProvider(); });
}

void CustomWaveformDisplayer::scriptRefresh() {
    // Reloads the values inside the existing provider, so unlike resetWaveformProvider it keeps
    // zoom, scroll and the window.
    if (waveformProvider) {
        waveformProvider->reloadValues();
        dropOffscreenCache();
    }
    WaveformDisplayerBase::scriptRefresh();
}

// A module about to go takes its waveform with it: the item lets go of the
// provider before the module is deleted (providers may read their module).
void CustomWaveformDisplayer::onRemovePluginRequested(const void* sender, const std::string& uid) {
    (void)sender;
    // Called directly and not through the relay, since the provider has to be gone by the time
    // this handler returns.
    letGoOfModule(uid);
}

// A layer that empties itself (its own removal) tells of each module it
// released, after the fact: the provider goes before anything reads it.
void CustomWaveformDisplayer::onPluginRemoved(const void* sender, const std::string& uid) {
    (void)sender;
    // The uid is captured by copy, so the work does not depend on the sender's string still
    // existing when it runs.
    relay.run([this, uid] { letGoOfModule(uid); });
}

// Does nothing for the item's own table, which belongs to no module, nor when no provider is left,
// so hearing of the same module from both events is harmless. sampleSource keeps its text, and the
// next resetWaveformProvider looks it up again.
void CustomWaveformDisplayer::letGoOfModule(const std::string& uid) {
    if (sampleSource.empty() || !waveformProvider)
        return;
    // With "Instrument" as the source, the removal of any module drops the provider, whichever uid
    // is named.
    if (uid != sampleSource && sampleSource != "Instrument")
        return;
    delete waveformProvider;
    waveformProvider = nullptr;
    channelProvider.source = nullptr;
    waveformName.clear();
    updateActiveArea();
    dropOffscreenCache();
    invalid();
}

void CustomWaveformDisplayer::watchRemovals() {
    PluginEvents* hub = getPluginEvents();
    // Calling this again with the same hub changes nothing, which keeps the item from being
    // subscribed twice. A different hub is joined only after the former one has been left.
    if (hub == removalHub)
        return;
    unwatchRemovals();
    if (!hub)
        return;
    // Before the modulators (10), modules (20) and layers (100) let go.
    hub->removePluginRequested += Poco::priorityDelegate(this, &CustomWaveformDisplayer::onRemovePluginRequested, 5);
    hub->pluginRemoved += Poco::delegate(this, &CustomWaveformDisplayer::onPluginRemoved);
    removalHub = hub;
}

// Works on the remembered hub rather than asking getPluginEvents again, which might by now return
// another one or none. Clearing it makes a second call harmless.
void CustomWaveformDisplayer::unwatchRemovals() {
    if (!removalHub)
        return;
    // Poco finds the subscription by comparing delegates, so this one repeats the target, method
    // and priority used in watchRemovals. A change of the priority belongs in both places.
    removalHub->removePluginRequested -=
        Poco::priorityDelegate(this, &CustomWaveformDisplayer::onRemovePluginRequested, 5);
    removalHub->pluginRemoved -= Poco::delegate(this, &CustomWaveformDisplayer::onPluginRemoved);
    removalHub = nullptr;
}

// ---- Source and provider ---------------------------------------------------------------------

Corvane::ISampleDataProviderInterface* CustomWaveformDisplayer::findModuleSource(const std::string& uid) const {
    EngineVst* engine = getEngine();
    if (!engine || !engine->getInstrument())
        return nullptr;
    // The dynamic_cast gives null both for a null plugin and for one that offers no waveforms
    // through this interface, so callers need a single check.
    return dynamic_cast<Corvane::ISampleDataProviderInterface*>(engine->findInternalPlugin(uid));
}

Corvane::ISampleDataProviderInterface* CustomWaveformDisplayer::findInstrumentSource() const {
    EngineVst* engine = getEngine();
    return engine ? dynamic_cast<Corvane::ISampleDataProviderInterface*>(engine->getInstrument()) : nullptr;
}

Corvane::ISampleDataProviderInterface* CustomWaveformDisplayer::getWaveformProviderInterface() const {
    // The method is const but hands out a source that callers may change, and with an empty
    // sampleSource that source is this item.
    auto* self = const_cast<CustomWaveformDisplayer*>(this);
    Corvane::ISampleDataProviderInterface* source = nullptr;
    if (sampleSource.empty())
        source = self;
    else if (sampleSource == "Instrument")
        source = findInstrumentSource();
    else
        source = findModuleSource(sampleSource);
    // A source without waveforms counts as no source. For the item's own table the number comes
    // from the "numWaveforms" property, 0 by default, so the skin has to set it before the own
    // table is available.
    if (source && source->getNumWaveforms() <= 0)
        return nullptr;
    return source;
}

void CustomWaveformDisplayer::resetWaveformProvider() {
    // The old provider goes first and channelProvider.source is cleared with it, so nothing can
    // read a deleted provider while the new source is looked up. Every path below starts from the
    // state "no provider".
    delete waveformProvider;
    waveformProvider = nullptr;
    channelProvider.source = nullptr;
    if (isAttached()) {
        Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
        // An index outside the source's waveforms leaves the item without a provider and with an
        // empty name; currentWaveform itself is kept.
        if (source && currentWaveform >= 0 && currentWaveform < source->getNumWaveforms()) {
            const int columns = std::max(getNumberOfPixels(), 0);
            // The provider is asked for one value per pixel column and one cycle. It belongs to
            // this item, which deletes it here, in letGoOfModule or in the destructor.
            waveformProvider = source->getWaveformProvider(currentWaveform, columns, 1);
            // A waveform of no channels has no values to show.
            if (waveformProvider && waveformProvider->getNumChannels() < 1) {
                delete waveformProvider;
                waveformProvider = nullptr;
            }
            waveformName = waveformProvider ? source->getWaveformName(currentWaveform) : std::string();
            channelProvider.source = waveformProvider;
            // Without a provider the count is still 1, so the check below always leaves a valid
            // channel number.
            channelProvider.numChannels =
                forceMonoDisplay || !waveformProvider ? 1 : waveformProvider->getNumChannels();
            // The channel shown before may not exist in the new waveform: channel 1 of a stereo
            // waveform falls back to 0 in a mono one.
            if (channelProvider.currentChannel >= channelProvider.numChannels)
                channelProvider.currentChannel = 0;
            if (waveformProvider) {
                // Comes after the new provider is in place, because the fit depends on how many
                // values it holds per channel.
                fitWindow();
                // The whole new waveform shows: the values that stand for
                // the window follow it.
                scroll = 0.f;
                zoom = 0.f;
            }
        } else {
            waveformName.clear();
        }
    }
    // Done for each outcome, also when no provider was found or the view is detached, so that the
    // old curve does not stay on screen.
    updateActiveArea();
    dropOffscreenCache();
    invalid();
    // Scripts that show the window ("scroll", "zoom", "canZoom") follow it.
    if (isAttached()) {
        // Stands last, when all members agree with each other, because the script may set
        // sampleSource or currentWaveform in the callback and so enter this method again. It is
        // also called when no waveform was found.
        Hold hold(this);
        callScriptCallback("whenWaveformChanged");
    }
}

int CustomWaveformDisplayer::getNumWaveforms() { return Named::get<int>("numWaveforms", 0); }

Corvane::SampleProvider* CustomWaveformDisplayer::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    (void)cycles;
    // Each index gets the same start curve, with count values. The caller takes ownership.
    return new OwnSampleTable(count);
}

std::string CustomWaveformDisplayer::getWaveformName(int index) {
    (void)index;
    return std::string();
}

// ---- Window ------------------------------------------------------------------------------------

void CustomWaveformDisplayer::setUpWindow() {
    // A negative pixel count becomes 0 before the conversion to unsigned, which would otherwise
    // turn it into a huge number.
    displayAdapter.numberOfPoints = uint64_t(std::max(getNumberOfPixels(), 0));
    fitWindow();
}

void CustomWaveformDisplayer::fitWindow() {
    // The division rounds down: 1000 values over 300 columns give 3 per point and so 333 points,
    // of which the last 33 are reached by scrolling. With no columns, or fewer values than
    // columns, a point is one value.
    const uint64_t n = displayAdapter.numberOfPoints, v = valuesPerChannel();
    displayAdapter.startPoint = 0;
    displayAdapter.samplesPerPoint = n != 0 && n <= v ? v / n : 1;
}

void CustomWaveformDisplayer::scriptSetScroll(Corvane::FiniteNumber value) {
    Hold hold(this);
    scroll = clampToFloat(value.value);
    const uint64_t s = std::max<uint64_t>(displayAdapter.samplesPerPoint, 1);
    // Counts the points of the whole waveform at the present zoom. Scroll is the fraction of what
    // does not fit: 1000 points over 300 columns leave 700, so 0.5 starts the window at point 350.
    // The fraction is not limited to 0 .. 1, and startPoint is signed because it can become
    // negative.
    const float points = static_cast<float>(valuesPerChannel() / s);
    displayAdapter.startPoint =
        truncToInt64((points - static_cast<float>(displayAdapter.numberOfPoints)) * scroll);
    updateActiveArea();
    dropOffscreenCache();
    setDirty(true);
}

void CustomWaveformDisplayer::scriptSetZoom(Corvane::FiniteNumber value) {
    // Checked before anything is changed, so a refused value leaves the window as it was.
    if (value.value < 0.0 || value.value > 1.0)
        throw std::invalid_argument("zoom must lie between 0 and 1");
    Hold hold(this);
    zoom = static_cast<float>(value.value);
    const uint64_t v = valuesPerChannel(), n = displayAdapter.numberOfPoints;
    // The present position is worked out with the old samplesPerPoint, so this has to come before
    // the new one is stored. If the waveform fills the window exactly, range is 0 and the position
    // counts as 0.
    const uint64_t oldS = std::max<uint64_t>(displayAdapter.samplesPerPoint, 1);
    const float range = static_cast<float>(v / oldS) - static_cast<float>(n);
    const float r = range != 0.f ? static_cast<float>(displayAdapter.startPoint) / range : 0.f;
    const float fit = n != 0 ? static_cast<float>(v) / static_cast<float>(n) : 1.f;
    // Goes in a straight line from the fitted size at zoom 0 to one value per point at zoom 1. For
    // 1200 values over 300 columns the fit is 4, and zoom 0.5 gives 2.5, cut to 2.
    const int64_t newS = truncToInt64((1.f - zoom) * fit + zoom);
    displayAdapter.samplesPerPoint = newS >= 1 ? uint64_t(newS) : 1;
    const float points = static_cast<float>(v / displayAdapter.samplesPerPoint);
    // Keeps the relative position. With 1200 values, 300 columns and 2 per point, a start at 150
    // of 300 hidden points is 0.5; at 1 per point 900 are hidden and the start becomes 450.
    // Positions beyond the end are pulled back to 1.
    displayAdapter.startPoint = truncToInt64(std::min(1.f, r) * (points - static_cast<float>(n)));
    updateActiveArea();
    dropOffscreenCache();
    setDirty(true);
}

// The division rounds down, so over 300 columns 599 values give false and 600 give true.
bool CustomWaveformDisplayer::scriptGetCanZoom() {
    const uint64_t n = displayAdapter.numberOfPoints;
    // Zoomed fully in, the view shows one value per column: there is
    // something to zoom into only where the fitted window holds more.
    return waveformProvider && n != 0 && valuesPerChannel() / n >= 2;
}

void CustomWaveformDisplayer::updateActiveArea() {
    // Turns the loop points into fractions of the window's width. With 4 values per point, 300
    // columns and startPoint 50, loopStart 400 is point 100, column 50, fraction 50 / 300. It has
    // to run whenever the loop points, the zoom or the start change.
    const uint64_t s = std::max<uint64_t>(displayAdapter.samplesPerPoint, 1);
    const int64_t p = displayAdapter.startPoint;
    auto inWindow = [&](uint64_t value) {
        const uint64_t point = value / s;
        const int64_t signedPoint = point > uint64_t(std::numeric_limits<int64_t>::max())
                                        ? std::numeric_limits<int64_t>::max()
                                        : int64_t(point);
        // Saturating: a loop point far outside stays outside.
        if (p < 0 && signedPoint > std::numeric_limits<int64_t>::max() + p)
            return std::numeric_limits<int32_t>::max();
        if (p > 0 && signedPoint < std::numeric_limits<int64_t>::min() + p)
            return std::numeric_limits<int32_t>::min();
        return saturate32(signedPoint - p);
    };
    const int32_t start = inWindow(loopStart), end = inWindow(loopEnd);
    const int32_t n = saturate32(int64_t(std::min<uint64_t>(displayAdapter.numberOfPoints, INT32_MAX)));
    // Hidden only when both edges lie on the same side of the window. An area that begins before
    // it and ends after it covers the whole view and stays visible.
    activeAreaVisible = !((start < 0 && end < 0) || (start >= n && end >= n));
    if (n != 0) {
        activeAreaStart = static_cast<float>(start) / static_cast<float>(n);
        // The 1 takes in the whole column of the last value: an end in column 249 of 300 gives 250
        // / 300. Areas that reach beyond the window get fractions below 0 or above 1.
        activeAreaEnd = (static_cast<float>(end) + 1.f) / static_cast<float>(n);
    } else {
        // Without columns there is nothing to divide by, and the area spans the full width.
        activeAreaStart = 0.f;
        activeAreaEnd = 1.f;
    }
    setDirty(true);
}

unsigned int CustomWaveformDisplayer::indexOfAreaEdge(float x) const {
    // The way back from a fraction to a value index. With 300 columns, startPoint 50 and 4 values
    // per point, x = 0.5 is column 150, point 200, value 800: the first value of that point.
    // Places left of the waveform's start give 0.
    const float column = std::trunc(static_cast<float>(displayAdapter.numberOfPoints) * x);
    const int64_t point = displayAdapter.startPoint + truncToInt64(column);
    if (point <= 0)
        return 0;
    const uint64_t index = uint64_t(point) * std::max<uint64_t>(displayAdapter.samplesPerPoint, 1);
    return static_cast<unsigned int>(index);
}

void CustomWaveformDisplayer::activeAreaStartChanged(float newStart) {
    // Only tells the script; loopStart is not changed here. updateActiveArea then computes the
    // edge from loopStart again, so a dragged edge stays moved only if the script sets
    // activeAreaStart in the callback.
    callScriptCallback("whenActiveAreaStartChanged", indexOfAreaEdge(newStart));
    updateActiveArea();
}

void CustomWaveformDisplayer::activeAreaEndChanged(float newEnd) {
    callScriptCallback("whenActiveAreaEndChanged", indexOfAreaEdge(newEnd));
    updateActiveArea();
}

// ---- Values and drawing ----------------------------------------------------------------------

float CustomWaveformDisplayer::getSample(float x) const {
    // During drawing the source found by drawOffscreen is used, which spares a lookup by name for
    // each value of the curve.
    Corvane::ISampleDataProviderInterface* source = drawing ? drawingSource : getWaveformProviderInterface();
    if (source && source->deformerCanGetSample()) {
        // The deformer gets a function for the unchanged curve. The call names the base class
        // explicitly, because a virtual call would come back into this method without end.
        std::function<float(float)> undeformed = [this](float at) {
            return WaveformDisplayerBase::getSample(at);
        };
        return source->deformerGetSample(x, undeformed);
    }
    return WaveformDisplayerBase::getSample(x);
}

float CustomWaveformDisplayer::getMinY() const {
    const int range = waveformProvider ? waveformProvider->getValuesRange() : -1;
    // A unipolar range starts at 0 and the others at -1; getMaxY likewise lowers the top to 0 for
    // a negative range.
    return range == Corvane::SampleProvider::kRangeUnipolar ? 0.f : -1.f;
}

float CustomWaveformDisplayer::getMaxY() const {
    const int range = waveformProvider ? waveformProvider->getValuesRange() : -1;
    return range == Corvane::SampleProvider::kRangeNegative ? 0.f : 1.f;
}

bool CustomWaveformDisplayer::drawCurveUsingPositiveAndNegativePeaks() const {
    return drawPositiveAndNegativePeaks && waveformProvider &&
           waveformProvider->getValuesRange() == Corvane::SampleProvider::kRangeBipolar;
}

void CustomWaveformDisplayer::drawOffscreen(COffscreenContext* context) {
    // A null source is a valid result here, so the separate drawing flag tells getSample that the
    // lookup was already made. Both are reset afterwards, so no pointer to a source is kept
    // between drawings.
    drawingSource = getWaveformProviderInterface();
    drawing = true;
    WaveformDisplayerBase::drawOffscreen(context);
    drawing = false;
    drawingSource = nullptr;
}

void CustomWaveformDisplayer::draw(CDrawContext* context) {
    WaveformDisplayerBase::draw(context);
    // Name and play head are painted over the curve on each draw and are not part of the offscreen
    // picture, so moving the play head needs a redraw but no new curve.
    if (waveformNameColor != kTransparentCColor && !waveformName.empty()) {
        context->setFont(waveformNameFont);
        context->setFontColor(waveformNameColor);
        context->drawString(waveformName, waveformNameRect, waveformNameAlign, true);
    }
    if (playHeadColor != kTransparentCColor)
        drawPlayHead(context);
    setDirty(false);
}

void CustomWaveformDisplayer::drawPlayHead(CDrawContext* context) {
    if (playHead < 0)
        return;
    const uint64_t s = std::max<uint64_t>(displayAdapter.samplesPerPoint, 1);
    // From value index to column: value 1000 at 4 per point is point 250, and with startPoint 50
    // it lands in column 200. Negative play heads were turned away above, before the unsigned
    // conversion.
    const int64_t p = int64_t(uint64_t(playHead) / s) - displayAdapter.startPoint;
    if (p < 0 || uint64_t(p) >= displayAdapter.numberOfPoints)
        return;
    const CRect& r = getRect();
    // Rounded to a whole pixel, as are the ends of the line.
    const double x = std::floor(r.left + double(p) + 0.5);
    context->setFrameColor(playHeadColor);
    context->setLineStyle(kLineOnOffDash);
    context->setLineWidth(1);
    context->drawLine(CPoint(x, std::floor(r.top + 0.5)), CPoint(x, std::floor(r.bottom + 0.5)));
    // The context is shared with whatever is drawn next, so the dashes are switched off again.
    context->setLineStyle(kLineSolid);
}

const Corvane::ICurveDisplayer::ICurveDisplayerProperties* CustomWaveformDisplayer::getCurveDisplayerProperties(
    const char* variant) const {
    return getNamedProperties<CustomCurveDisplayerProperties>(variant);
}

Corvane::AbstractVectorBox::IProperties* CustomWaveformDisplayer::getProperties(const char* variant) const {
    return getNamedProperties<Corvane::CustomEditableVectorBox::CustomProperties>(variant);
}

const CustomWaveformDisplayer::PropertiesBase* CustomWaveformDisplayer::getTextProperties(const char* variant) const {
    (void)variant;
    // The variant is ignored, so the text looks the same in all of them.
    return getNamedProperties<Corvane::CustomEditableVectorBox::CustomTextProperties>(Corvane::VARIANT_NONE, "t");
}

// ---- Mouse -------------------------------------------------------------------------------------

CPoint CustomWaveformDisplayer::toCurveValues(const CPoint& where) const {
    // Takes off the view's position first, so that the conversion sees distances from the item's
    // own corner. Press, move and release all pass through here and thus reach the base class in
    // the same units.
    const CRect& size = getViewSize();
    return CPoint(coordXToValue(where.x - size.left, true), coordYToValue(where.y - size.top, true));
}

CMouseEventResult CustomWaveformDisplayer::onMouseDown(CPoint& where, const CButtonState& buttons) {
    return dispatchMouseDownAction(buttons, toCurveValues(where)) ? kMouseEventHandled : kMouseEventNotHandled;
}

CMouseEventResult CustomWaveformDisplayer::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    return dispatchMouseMovedAction(buttons, toCurveValues(where)) ? kMouseEventHandled : kMouseEventNotHandled;
}

CMouseEventResult CustomWaveformDisplayer::onMouseUp(CPoint& where, const CButtonState& buttons) {
    return dispatchMouseUpAction(buttons, toCurveValues(where)) ? kMouseEventHandled : kMouseEventNotHandled;
}

// ---- Script members ----------------------------------------------------------------------------

void CustomWaveformDisplayer::scriptSetSampleSource(const std::string& source) {
    Hold hold(this);
    // Any text is accepted; one that names no source leaves the item without a waveform. Setting
    // the same text again also rebuilds the provider, which starts the item's own table afresh.
    sampleSource = source;
    resetWaveformProvider();
}

void CustomWaveformDisplayer::scriptSetCurrentWaveform(int index) {
    Hold hold(this);
    // Stored without a check, since the index may become valid once another source is set.
    currentWaveform = index;
    resetWaveformProvider();
}

int CustomWaveformDisplayer::scriptGetNumWaveforms() {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    return source ? source->getNumWaveforms() : 0;
}

std::string CustomWaveformDisplayer::scriptGetWaveformName(int index) {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    return source ? source->getWaveformName(index) : std::string();
}

void CustomWaveformDisplayer::scriptSetSample(int channel, int index, Corvane::FiniteNumber value) {
    // Negative indices are refused here because the conversion to std::size_t would make them
    // huge. The upper end is left to the provider; the item's own table ignores positions past it.
    if (!waveformProvider || channel < 0 || channel >= waveformProvider->getNumChannels() || index < 0)
        return;
    // Writes the value only. The cached curve is not dropped, so a script can write many values
    // and refresh once.
    waveformProvider->setSample(std::size_t(channel), std::size_t(index), clampToFloat(value.value));
}

int CustomWaveformDisplayer::scriptShiftSamples() { return waveformProvider ? waveformProvider->shiftSamples() : 0; }

unsigned int CustomWaveformDisplayer::scriptGetActiveAreaStart() {
    // Loop points are held in 64 bits, and larger ones are reported to the script as the highest
    // 32-bit value instead of wrapping.
    return static_cast<unsigned int>(std::min<uint64_t>(loopStart, UINT32_MAX));
}

void CustomWaveformDisplayer::scriptSetActiveAreaStart(unsigned int value) {
    // Calls no script callback, so whenActiveAreaStartChanged may set this property without
    // starting a loop.
    loopStart = value;
    updateActiveArea();
}

unsigned int CustomWaveformDisplayer::scriptGetActiveAreaEnd() {
    return static_cast<unsigned int>(std::min<uint64_t>(loopEnd, UINT32_MAX));
}

void CustomWaveformDisplayer::scriptSetActiveAreaEnd(unsigned int value) {
    loopEnd = value;
    updateActiveArea();
}

int CustomWaveformDisplayer::scriptGetNumSamples() {
    if (!waveformProvider)
        return 0;
    return static_cast<int>(std::min<std::size_t>(waveformProvider->getNumberOfSamples(), INT32_MAX));
}

int CustomWaveformDisplayer::scriptGetCurrentDeformer() {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    return source ? source->getDeformerID() : 0;
}

void CustomWaveformDisplayer::scriptSetCurrentDeformer(int id) {
    // Goes to the source and not to the provider; without a source the id is dropped, and the
    // getter reports 0.
    if (Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface())
        source->setDeformerID(id);
}

int CustomWaveformDisplayer::scriptGetNumDeformers() {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    return source ? source->getNumDeformers() : 0;
}

std::string CustomWaveformDisplayer::scriptGetDeformerName(int index) {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    return source ? source->getDeformerName(index) : std::string();
}

void CustomWaveformDisplayer::scriptDeformStart(Corvane::FiniteNumber x, Corvane::FiniteNumber y) {
    if (Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface())
        source->deformerStart(clampToFloat(x.value), clampToFloat(y.value));
}

void CustomWaveformDisplayer::scriptDeformMove(Corvane::FiniteNumber x, Corvane::FiniteNumber y) {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    // The curve is drawn anew only if the source answers true, so moves that it reports as having
    // no effect cost no drawing.
    if (source && source->deformerMove(clampToFloat(x.value), clampToFloat(y.value))) {
        dropOffscreenCache();
        setDirty(true);
    }
}

void CustomWaveformDisplayer::scriptDeformEnd(Corvane::FiniteNumber x, Corvane::FiniteNumber y) {
    Corvane::ISampleDataProviderInterface* source = getWaveformProviderInterface();
    // Ending can also change the curve, so the answer is treated as in scriptDeformMove.
    if (source && source->deformerEnd(clampToFloat(x.value), clampToFloat(y.value))) {
        dropOffscreenCache();
        setDirty(true);
    }
}

void CustomWaveformDisplayer::scriptSetPlayHead(int value) {
    // A play head is set often and mostly moves within what is shown, so a repeated value causes
    // no redraw.
    if (value == playHead)
        return;
    playHead = value;
    setDirty(true);
}

void CustomWaveformDisplayer::registerScripts(duk_context* heap) {
    using W = CustomWaveformDisplayer;
    // Links the prototypes, so that a Waveform in a script also has the members registered for
    // CustomPanelItem.
    dukglue_set_base_class<Corvane::CustomPanelItem, W>(heap);
    Corvane::registerItemConstructor<W, std::string>(heap, "Waveform");
    dukglue_register_property(heap, &W::scriptGetScroll, &W::scriptSetScroll, "scroll");
    dukglue_register_property(heap, &W::scriptGetZoom, &W::scriptSetZoom, "zoom");
    // A null setter makes the property read-only for scripts.
    dukglue_register_property(heap, &W::scriptGetCanZoom, nullptr, "canZoom");
    dukglue_register_property(heap, &W::scriptGetSampleSource, &W::scriptSetSampleSource, "sampleSource");
    dukglue_register_property(heap, &W::scriptGetCurrentWaveform, &W::scriptSetCurrentWaveform, "currentWaveform");
    dukglue_register_property(heap, &W::scriptGetNumWaveforms, nullptr, "numWaveforms");
    dukglue_register_method(heap, &W::scriptGetWaveformName, "getWaveformName");
    dukglue_register_method(heap, &W::scriptSetSample, "setSample");
    dukglue_register_method(heap, &W::scriptShiftSamples, "shiftSamples");
    dukglue_register_property(heap, &W::scriptGetActiveAreaStart, &W::scriptSetActiveAreaStart, "activeAreaStart");
    dukglue_register_property(heap, &W::scriptGetActiveAreaEnd, &W::scriptSetActiveAreaEnd, "activeAreaEnd");
    dukglue_register_property(heap, &W::scriptGetNumSamples, nullptr, "numSamples");
    dukglue_register_property(heap, &W::scriptGetCurrentDeformer, &W::scriptSetCurrentDeformer, "currentDeformer");
    dukglue_register_property(heap, &W::scriptGetNumDeformers, nullptr, "numDeformers");
    dukglue_register_method(heap, &W::scriptGetDeformerName, "getDeformerName");
    dukglue_register_method(heap, &W::scriptDeformStart, "deformStart");
    dukglue_register_method(heap, &W::scriptDeformMove, "deformMove");
    dukglue_register_method(heap, &W::scriptDeformEnd, "deformEnd");
    dukglue_register_property(heap, &W::scriptGetPlayHead, &W::scriptSetPlayHead, "playHead");
}

}  // namespace Vyk
