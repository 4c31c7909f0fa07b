#include "src/vstkit/GlobalEventsQueue.h"

#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"

namespace Corvane {

namespace {
using DrainDelegate = Delegate<GlobalEventsQueue, void*>;
}

GlobalEventsQueue::GlobalEventsQueue() : UiRunnableQueue(kCapacity, false) { resume(); }

GlobalEventsQueue::~GlobalEventsQueue() {
    // The timer normally outlives the queue (it was created first); do not
    // create it again here.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(DrainDelegate(this, &GlobalEventsQueue::periodicUpdate), false);
}

bool GlobalEventsQueue::periodicUpdate(void*& userData) {
    (void)userData;
    processQueue();
    return true;
}

void GlobalEventsQueue::suspend() {
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(DrainDelegate(this, &GlobalEventsQueue::periodicUpdate), false);
    processQueue();
}

void GlobalEventsQueue::resume() {
    MainTimer::instance().scheduleCall(DrainDelegate(this, &GlobalEventsQueue::periodicUpdate), 0, "",
                                       nullptr);
}

}  // namespace Corvane
