/*
 * Ties the queue's drain to the UI timer: resume schedules it, suspend and the destructor take it
 * off, and each drain ends by logging the calls newly given up.
 */
#include "src/vstkit/GlobalEventsQueue.h"

#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"
#include "xplatform/CrossPlatform.h"

#include <string>

namespace Corvane {

namespace {
using DrainDelegate = Delegate<GlobalEventsQueue, void*>;
}

GlobalEventsQueue::GlobalEventsQueue() : UiRunnableQueue(kCapacity) { resume(); }

GlobalEventsQueue::~GlobalEventsQueue() {
    // The timer normally outlives the queue (it was created first); do not
    // create it again here.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(DrainDelegate(this, &GlobalEventsQueue::periodicUpdate), false);
}

bool GlobalEventsQueue::periodicUpdate(void*& userData) {
    (void)userData;
    processQueue();
    reportDropped();
    return true;
}

void GlobalEventsQueue::suspend() {
    // The delegate built here matches the scheduled one, since equality looks only at receiver and
    // method.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(DrainDelegate(this, &GlobalEventsQueue::periodicUpdate), false);
    processQueue();
    reportDropped();
}

void GlobalEventsQueue::reportDropped() {
    // Read once, so a call given up while the message is built is left for the next report. With 5
    // reported and 8 counted, the message says 3.
    const uint64_t dropped = droppedCount();
    if (dropped == reportedDrops)
        return;
    const std::string message = std::to_string(dropped - reportedDrops) +
                                " calls to the UI thread were given up: its queue was full";
    reportedDrops = dropped;
    CrossPlatformLogMessage(message.c_str());
}

void GlobalEventsQueue::resume() {
    MainTimer::instance().scheduleCall(DrainDelegate(this, &GlobalEventsQueue::periodicUpdate), 0, "",
                                       nullptr);
}

}  // namespace Corvane
