// The animator. See animation.h.
#include "platform/vstgui/animation.h"

#include "platform/vstgui/cview.h"
#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/runloop.h"

#include <algorithm>

namespace VSTGUI {
namespace Animation {

// Runs named animations of views from one shared timer. addAnimation() stores an entry and starts
// the timer; each tick() turns the elapsed time into a position for the target and finishes the
// entries whose timing function is done. Ending has two steps: finish() marks the entry and
// releases what it holds, and purge() erases it, but only outside a tick. The timer stops once the
// list is empty.
Animator::Animator() : timer(new CVSTGUITimer([this](CVSTGUITimer*) { tick(); }, kTickMs, false)) {
    timer->setWindowWork(true);
}

Animator::~Animator() {
    timer->stop();
    ++ticking;  // targets told of the end may remove animations: nothing is erased meanwhile
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i]->done)
            finish(*entries[i], true);
    for (Entry* e : entries)
        delete e;
    entries.clear();
    timer->forget();
}

void Animator::addAnimation(CView* view, IdStringPtr name, IAnimationTarget* target, ITimingFunction* timingFunction) {
    if (!name || !target || !timingFunction) {
        delete timingFunction;
        return;
    }
    // Must come before the new entry is stored, or the new animation would be cancelled under its
    // own name.
    removeAnimation(view, name);
    entries.push_back(new Entry{view, name, target, timingFunction, RunLoop::now(), false});
    target->animationStart(view, name);
    if (!timer->isRunning())
        timer->start();
}

void Animator::finish(Entry& e, bool canceled) {
    // Set before the callback, so hasAnimation() already answers false for this entry inside
    // animationFinished().
    e.done = true;
    e.target->animationFinished(e.view, e.name.c_str(), canceled);
    delete e.timing;
    e.timing = nullptr;
    // Only toolkit objects are reference counted; any other target stays the property of whoever
    // made it.
    if (auto* object = dynamic_cast<CBaseObject*>(e.target))
        object->forget();
}

void Animator::removeAnimation(CView* view, IdStringPtr name) {
    if (!name)
        return;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry* e = entries[i];
        if (!e->done && e->view == view && e->name == name)
            finish(*e, true);
    }
    purge();
}

void Animator::removeAnimations(CView* view) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry* e = entries[i];
        if (!e->done && e->view == view)
            finish(*e, true);
    }
    purge();
}

bool Animator::hasAnimation(CView* view, IdStringPtr name) const {
    return name && std::any_of(entries.begin(), entries.end(),
                               [&](const Entry* e) { return !e->done && e->view == view && e->name == name; });
}

std::size_t Animator::getNbAnimations() const {
    return std::count_if(entries.begin(), entries.end(), [](const Entry* e) { return !e->done; });
}

void Animator::purge() {
    // Entries go only outside a tick: the tick walks the list by index.
    if (ticking)
        return;
    for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->done) {
            delete *it;
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    if (entries.empty())
        timer->stop();
}

void Animator::tick() {
    // A callback may drop the last outside reference to the animator; this one keeps it alive
    // until the end of the tick.
    CBaseObject::remember();
    ++ticking;
    const int64_t now = RunLoop::now();
    // Animations added during this tick start at the next one.
    const std::size_t n = entries.size();
    for (std::size_t i = 0; i < n && i < entries.size(); ++i) {
        // A callback that adds an animation may make the vector reallocate. The index and this
        // pointer to a separately allocated entry stay valid, where an iterator would not.
        Entry* e = entries[i];
        if (e->done)
            continue;
        // Microseconds become whole milliseconds: a start at 1000000 and a now of 1050500 give 50.
        // A clock behind the start counts as 0.
        const int64_t elapsed = std::max<int64_t>(0, (now - e->startMicroseconds) / 1000);
        const uint32_t ms = static_cast<uint32_t>(std::min<int64_t>(elapsed, UINT32_MAX));
        e->target->animationTick(e->view, e->name.c_str(), e->timing->getPosition(ms));
        // The target may have removed this animation during its tick; it is then done, its timing
        // function is gone, and it must not finish twice.
        if (!e->done && e->timing && e->timing->isDone(ms))
            finish(*e, false);
    }
    // Lowered before purge(), which returns at once while the count is above zero.
    --ticking;
    purge();
    CBaseObject::forget();
}

}  // namespace Animation
}  // namespace VSTGUI
