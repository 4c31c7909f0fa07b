#pragma once
// "Waveform": a view of a waveform offered by the instrument ("Instrument"),
// by one of its modules (by unique id: oscillators, LFOs, ramps, envelopes,
// the sampler's sample, the reverb's impulse) or, with an empty source, by a
// table of its own that scripts write into. The waveform is drawn as one
// peak per pixel column, channels stacked, two-sided peaks, cached
// offscreen; the loop points (as an area), the waveform's name and a dashed
// playhead are drawn over it.
//
//     var w = new Waveform("wave");
//     w.sampleSource = "sampler1";     // looked up at each use
//     w.zoom = 0.5;                    // 0 the whole waveform, 1 one value per column
//     w.scroll = 1;                    // 0 the start, 1 the last full window
//     w.activeAreaStart = 225;         // loop points, in values of one channel
//     w.playHead = 440;
//     w.whenClick = function (x, y) {};   // curve values: x 0..1
//
// Skin keys under the item's name: position, size, hasHover (true), offset,
// activeAreaColor, playHeadColor, waveformName (rectangle), waveformName.font,
// waveformName.color, waveformName.align, forceMonoDisplay (false),
// editLoopPoints (true), drawPositiveAndNegativePeaks (true), numWaveforms
// (own table: 0), the curve keys (curveColor, fillColor, ... per variant)
// and the text box keys (backgroundColor, borderColor, font, ...).
//
// The item drops its waveform whenever the module it shows goes (removal, a
// loaded instrument state) and asks its source again. "scroll" must be
// finite and "zoom" finite within 0 .. 1; other values are refused with a
// script error and change nothing. A new waveform shows whole: "scroll" and
// "zoom" read 0 again, as the window they stand for. "canZoom" (read only)
// tells whether the waveform has more values than the view has columns to
// zoom into: a shape drawn at one value per column has not. The item's
// script hears "whenWaveformChanged" after each time it asked its source
// again while it is shown (attach, a loaded instrument state, a new
// "sampleSource" or "currentWaveform").
//
// Threads: the UI context; an instrument-state notification from another
// thread is handled at the UI thread's next queue drain.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/UiThreadRelay.h"
#include "src/vstkit/SampleProvider.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/sampleDisplayer/curveDisplayerWithActiveArea.h"
#include "vstguicontrols/controls/sampleDisplayer/deformableVisualizer.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleChannelProvider.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayAdapter.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayer.h"

#include <cstdint>
#include <string>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class PluginEvents;

using WaveformDisplayerBase = CustomVykItemWithStateWatch<Corvane::DeformableVisualizer<
    Corvane::CustomPanelItemControl<Corvane::CurveDisplayerWithActiveArea<Corvane::SampleDisplayer<Corvane::CustomClassName>>>>>;

class CustomWaveformDisplayer : public WaveformDisplayerBase, public Corvane::ISampleDataProviderInterface {
public:
    // The curve style of one item name in one variant.
    struct CustomCurveDisplayerProperties : Corvane::Named::NamedProperties,
                                            Corvane::ICurveDisplayer::ICurveDisplayerProperties {
        CustomCurveDisplayerProperties(const Corvane::Named* named, const char* variant);
    };

    explicit CustomWaveformDisplayer(const std::string& name);
    ~CustomWaveformDisplayer() override;

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;
    void scriptRefresh() override;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    void onInstrumentStateLoaded(const void* sender, void*& argument) override;

    // The item's own table (empty "sampleSource"): the skin's count of
    // waveforms, no names, a quadratic table of `count` values.
    int getNumWaveforms() override;
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    std::string getWaveformName(int index) override;

    // Deformers are the source's, reached through the script members.
    Corvane::ICurveDisplayer::Deformer* createDeformer(const VSTGUI::CButtonState&) override { return nullptr; }
    float getSample(float x) const override;
    float getMinY() const override;
    float getMaxY() const override;
    bool drawCurveUsingPositiveAndNegativePeaks() const override;
    bool canEditActiveArea() const override { return editLoopPoints && activeAreaVisible; }
    bool canDragActiveAreaCenter() const override { return false; }
    void activeAreaStartChanged(float newStart) override;
    void activeAreaEndChanged(float newEnd) override;

    // Presses, drags and releases go to the scripts in curve values.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    void draw(VSTGUI::CDrawContext* context) override;
    void drawOffscreen(VSTGUI::COffscreenContext* context) override;
    const ICurveDisplayerProperties* getCurveDisplayerProperties(const char* variant) const override;
    Corvane::AbstractVectorBox::IProperties* getProperties(const char* variant) const override;
    const PropertiesBase* getTextProperties(const char* variant) const override;

    // The source the item shows: itself for an empty name, the current
    // instrument for "Instrument", else the current instrument's module of
    // that unique id; null when none offers waveforms.
    Corvane::ISampleDataProviderInterface* getWaveformProviderInterface() const;
    // Deletes the waveform and, when shown, asks the source again.
    void resetWaveformProvider();

    // ---- Script members ------------------------------------------------------------------
    float scriptGetScroll() { return scroll; }
    void scriptSetScroll(Corvane::FiniteNumber value);
    float scriptGetZoom() { return zoom; }
    void scriptSetZoom(Corvane::FiniteNumber value);
    bool scriptGetCanZoom();
    std::string scriptGetSampleSource() { return sampleSource; }
    void scriptSetSampleSource(const std::string& source);
    int scriptGetCurrentWaveform() { return currentWaveform; }
    void scriptSetCurrentWaveform(int index);
    int scriptGetNumWaveforms();
    std::string scriptGetWaveformName(int index);
    void scriptSetSample(int channel, int index, Corvane::FiniteNumber value);
    int scriptShiftSamples();
    unsigned int scriptGetActiveAreaStart();
    void scriptSetActiveAreaStart(unsigned int value);
    unsigned int scriptGetActiveAreaEnd();
    void scriptSetActiveAreaEnd(unsigned int value);
    int scriptGetNumSamples();
    int scriptGetCurrentDeformer();
    void scriptSetCurrentDeformer(int id);
    int scriptGetNumDeformers();
    std::string scriptGetDeformerName(int index);
    void scriptDeformStart(Corvane::FiniteNumber x, Corvane::FiniteNumber y);
    void scriptDeformMove(Corvane::FiniteNumber x, Corvane::FiniteNumber y);
    void scriptDeformEnd(Corvane::FiniteNumber x, Corvane::FiniteNumber y);
    int scriptGetPlayHead() { return playHead; }
    void scriptSetPlayHead(int value);

    static void registerScripts(duk_context* heap);

    // The view window and what the tests read of it.
    const Corvane::SampleDisplayAdapter& getDisplayAdapter() const { return displayAdapter; }
    const Corvane::SampleChannelProvider& getChannelProvider() const { return channelProvider; }
    Corvane::SampleProvider* getShownProvider() const { return waveformProvider; }
    const std::string& getShownWaveformName() const { return waveformName; }

protected:
    // The engine's module of a unique id, or null; tests and other editors
    // may find sources elsewhere.
    virtual Corvane::ISampleDataProviderInterface* findModuleSource(const std::string& uid) const;
    virtual Corvane::ISampleDataProviderInterface* findInstrumentSource() const;

private:
    void setUpWindow();
    void fitWindow();
    void updateActiveArea();
    void drawPlayHead(VSTGUI::CDrawContext* context);
    uint64_t valuesPerChannel() const { return channelProvider.getNumberOfSamples(); }
    unsigned int indexOfAreaEdge(float x) const;
    VSTGUI::CPoint toCurveValues(const VSTGUI::CPoint& where) const;
    void onRemovePluginRequested(const void* sender, const std::string& uid);
    void onPluginRemoved(const void* sender, const std::string& uid);
    void letGoOfModule(const std::string& uid);
    void watchRemovals();
    void unwatchRemovals();

    Corvane::SampleProvider* waveformProvider = nullptr;
    Corvane::SampleChannelProvider channelProvider;
    Corvane::SampleDisplayAdapter displayAdapter;
    VSTGUI::CFontDesc* waveformNameFont = nullptr;
    VSTGUI::CRect waveformNameRect;
    VSTGUI::CColor waveformNameColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor playHeadColor = VSTGUI::kTransparentCColor;
    VSTGUI::CHoriTxtAlign waveformNameAlign = VSTGUI::kLeftText;
    std::string waveformName;
    float zoom = 0.f;
    uint64_t loopStart = 0, loopEnd = 0;
    bool forceMonoDisplay = false;
    bool editLoopPoints = true;
    bool drawPositiveAndNegativePeaks = true;
    int32_t currentWaveform = 0;
    int32_t playHead = 0;
    std::string sampleSource;

    // The source looked up once for a whole rebuild of the curve.
    mutable Corvane::ISampleDataProviderInterface* drawingSource = nullptr;
    mutable bool drawing = false;
    PluginEvents* removalHub = nullptr;
    UiThreadRelay relay;
};

}  // namespace Vyk
