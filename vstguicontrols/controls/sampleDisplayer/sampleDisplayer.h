#pragma once
// A curve view of sampled data: the channels of its provider stacked one
// above the other (channel 0 on top, each in 1/n of the height), each drawn
// once, or, when a subclass asks for it and the provider's values are
// bipolar, as a positive and a negative peak curve filling away from the
// channel's zero line.
//
//     SampleDisplayer<CustomClassName>* view = ...;   // a subclass: getSample
//     view->sampleProvider = &adapter;                // one value per column, not owned
//     view->setScroll(0.5f, nullptr);                 // drops the cache, redraws
//
// A single-pass draw reads the provider in the largest-magnitude peak mode,
// whatever mode an earlier two-pass draw left it in.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/sampleDisplayer/curveDisplayer.h"
#include "vstguicontrols/controls/sampleDisplayer/scrollable.h"
#include "src/vstkit/SampleProvider.h"

namespace Corvane {

template <const char* Tag>
class SampleDisplayer : public CurveDisplayer<Tag>, public IScrollable {
public:
    virtual bool drawStackedChannels() const { return true; }
    virtual bool drawCurveUsingPositiveAndNegativePeaks() const { return false; }

    // Moves a value into the band of the provider's current channel when
    // channels are stacked and there are at least two.
    float modifySample(float y) const override {
        if (!drawStackedChannels() || !sampleProvider)
            return y;
        const int n = sampleProvider->getNumChannels();
        if (n < 2)
            return y;
        const float lo = this->getMinY(), hi = this->getMaxY();
        const float range = hi - lo;
        if (range == 0.f)
            return y;
        const float k = static_cast<float>(sampleProvider->getCurrentChannel());
        const float bands = static_cast<float>(n);
        return ((y - lo) / range / bands + (bands - 1.f - k) / bands) * range + lo;
    }

    void onScrollChanged(float value, VSTGUI::CView* sender) override {
        (void)value;
        (void)sender;
        this->dropOffscreenCache();
        this->setDirty(true);
    }

    void drawCurve(VSTGUI::CDrawContext* context, const ICurveDisplayer::ICurveDisplayerProperties* p) override {
        if (sampleProvider && drawCurveUsingPositiveAndNegativePeaks()) {
            switch (sampleProvider->getValuesRange()) {
                case SampleProvider::kRangeUnipolar:
                    sampleProvider->setPeakComputationMode(SampleProvider::kPositivePeaks);
                    ICurveDisplayer::drawCurve(context, p);
                    break;
                case SampleProvider::kRangeNegative:
                    sampleProvider->setPeakComputationMode(SampleProvider::kNegativePeaks);
                    ICurveDisplayer::drawCurve(context, p);
                    break;
                case SampleProvider::kRangeBipolar:
                    sampleProvider->setPeakComputationMode(SampleProvider::kPositivePeaks);
                    ICurveDisplayer::drawCurve(context, p);
                    sampleProvider->setPeakComputationMode(SampleProvider::kNegativePeaks);
                    ICurveDisplayer::drawCurve(context, p);
                    break;
                default:
                    break;
            }
            return;
        }
        // A two-pass draw leaves the negative mode behind; a positive-only
        // source read in it would draw nothing but zeros.
        if (sampleProvider)
            sampleProvider->setPeakComputationMode(SampleProvider::kAbsolutePeaks);
        ICurveDisplayer::drawCurve(context, p);
    }

    void drawOffscreen(VSTGUI::COffscreenContext* context) override {
        TextVectorBox<Tag>::draw(context);
        const ICurveDisplayer::ICurveDisplayerProperties* p =
            this->getCurveDisplayerProperties(this->getCurrentVariant());
        if (drawStackedChannels() && sampleProvider) {
            const int n = sampleProvider->getNumChannels();
            for (int k = 0; k < n; ++k) {
                sampleProvider->setCurrentChannel(k);
                drawCurve(context, p);
            }
            return;
        }
        drawCurve(context, p);
    }

    // What is drawn; not owned.
    SampleProvider* sampleProvider = nullptr;
};

}  // namespace Corvane
