/*
 * Raises a source's size event on the UI thread, whichever thread reports the change. A call on
 * the UI thread notifies the handlers directly; a call elsewhere queues a PostedSizeNotification
 * with the count and the shared slot; a delayed call goes through the main timer and comes back to
 * notifySizeChanged(). The destructor empties the slot and takes back the pending timer call.
 * Observer keeps its two subscriptions in step with the one source it points to.
 */
#include "src/vstkit/IAbstractDataSource.h"

#include "patterns/ThreadIdentity.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"

#include <Poco/Delegate.h>
#include <Poco/Runnable.h>

namespace Corvane {

namespace {

using SourceSlot = std::shared_ptr<std::atomic<IAbstractDataSource*>>;

// A size notification on its way to the UI thread. It holds the source's
// slot rather than the source, so a source destroyed before the queue is
// drained is simply skipped.
class PostedSizeNotification : public Poco::Runnable {
public:
    PostedSizeNotification(SourceSlot slot, int count) : _slot(std::move(slot)), _count(count) {}

    void run() override {
        // The slot is emptied on the UI thread, where this runs too, so a source found here cannot
        // be destroyed between the load and the notify.
        if (IAbstractDataSource* source = _slot->load())
            source->sizeChangedEvent.notify(source, _count);
    }

private:
    SourceSlot _slot;
    const int _count;
};

using SourceDelegate = Delegate<IAbstractDataSource, void*>;

}  // namespace

IAbstractDataSource::IAbstractDataSource()
    : _self(std::make_shared<std::atomic<IAbstractDataSource*>>(this)) {}

IAbstractDataSource::~IAbstractDataSource() {
    _self->store(nullptr);
    // A timer that does not exist holds no call of ours; no need to make one.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(SourceDelegate(this, &IAbstractDataSource::_notifySizeChangedAsync), false);
}

void IAbstractDataSource::notifySizeChanged() {
    // Taken before the thread is known, so getNumberOfItems() must be fit to run on whichever
    // thread calls.
    const int count = getNumberOfItems();
    GlobalEventsQueue& queue = GlobalEventsQueue::instance();
    if (UiThreadRunnableChecker()())
        sizeChangedEvent.notify(this, count);
    else
        queue.callRunnableAsync(new PostedSizeNotification(_self, count));
}

void IAbstractDataSource::notifySizeChangedWithDelay(int milliseconds) {
    // A plain cast would turn -5 into 4294967291 ms, a wait of about 49 days; it becomes 0
    // instead.
    const unsigned int delay = milliseconds > 0 ? static_cast<unsigned int>(milliseconds) : 0u;
    MainTimer::instance().scheduleCall(SourceDelegate(this, &IAbstractDataSource::_notifySizeChangedAsync),
                                       delay, "", nullptr);
}

bool IAbstractDataSource::_notifySizeChangedAsync(void*& data) {
    (void)data;
    notifySizeChanged();
    return false;
}

IAbstractDataSource::Observer::~Observer() {
    setSource(nullptr);
}

void IAbstractDataSource::Observer::setSource(IAbstractDataSource* newSource) {
    if (newSource == source)
        return;
    if (source) {
        source->contentChangedEvent -= Poco::delegate(this, &Observer::onDataSourceChanged);
        source->sizeChangedEvent -= Poco::delegate(this, &Observer::onDataSourceSizeChanged);
    }
    source = newSource;
    if (source) {
        source->contentChangedEvent += Poco::delegate(this, &Observer::onDataSourceChanged);
        source->sizeChangedEvent += Poco::delegate(this, &Observer::onDataSourceSizeChanged);
    }
}

}  // namespace Corvane
