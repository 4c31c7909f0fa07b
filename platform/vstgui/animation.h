#pragma once
// Animations of views, run by the frame's animator on the UI run loop.
//
//     frame->getAnimator()->addAnimation(view, "fade", target, timing);
//
// Every tick the animator asks the timing function for the position at the
// time elapsed since the animation was added and hands it to the target
// (animationTick); when the timing function says it is done, the target
// hears animationFinished and the animation ends. The animator owns the
// timing function (deleted at the end) and, when the target is a toolkit
// object, the one reference to it that the caller handed over (forgotten at
// the end). An animation added under the name of a running one of the same
// view replaces it (the old one finishes as cancelled).
//
// UI thread only. Time is the run loop's clock (runloop.h), so tests move
// animations with a manual clock.

#include "platform/vstgui/animation/timingfunction.h"
#include "platform/vstgui/vstguibase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VSTGUI {

class CView;
class CVSTGUITimer;

namespace Animation {

class IAnimationTarget {
public:
    virtual ~IAnimationTarget() = default;
    virtual void animationStart(CView* view, IdStringPtr name) = 0;
    virtual void animationTick(CView* view, IdStringPtr name, float pos) = 0;
    virtual void animationFinished(CView* view, IdStringPtr name, bool wasCanceled) = 0;
};

class Animator : public CBaseObject {
public:
    // How often running animations tick.
    static constexpr uint32_t kTickMs = 16;

    Animator();
    // Cancels what still runs.
    ~Animator() override;

    void addAnimation(CView* view, IdStringPtr name, IAnimationTarget* target, ITimingFunction* timingFunction);
    // Cancels the animation (the target hears animationFinished with
    // wasCanceled); nothing when there is none.
    void removeAnimation(CView* view, IdStringPtr name);
    void removeAnimations(CView* view);
    bool hasAnimation(CView* view, IdStringPtr name) const;
    std::size_t getNbAnimations() const;

private:
    struct Entry {
        CView* view;
        std::string name;
        IAnimationTarget* target;
        ITimingFunction* timing;
        int64_t startMicroseconds;
        bool done;
    };
    void tick();
    void finish(Entry& e, bool canceled);
    void purge();

    std::vector<Entry*> entries;
    CVSTGUITimer* timer;
    int ticking = 0;
};

}  // namespace Animation
}  // namespace VSTGUI
