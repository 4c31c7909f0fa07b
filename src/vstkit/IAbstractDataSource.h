#pragma once
// A list data source: an indexed collection that list views show. It knows
// how many items it has and raises two events:
//
//   contentChangedEvent  the items' content changed (argument: the raiser's
//                        own meaning); raised synchronously on the raising
//                        thread;
//   sizeChangedEvent     the number of items changed (argument: the new
//                        number); its handlers always run on the UI thread.
//
//     class Rows : public Corvane::IAbstractDataSource {
//     public:
//         int getNumberOfItems() const override { return int(rows.size()); }
//     };
//     rows.sizeChangedEvent += Poco::delegate(view, &View::onSizeChanged);
//     rows.notifySizeChanged();            // any thread
//     rows.notifySizeChangedWithDelay(0);  // at the next UI timer tick
//
// notifySizeChanged() reads the count on the calling thread. On the UI
// thread the event is raised at once; on any other thread the notification
// is posted to the global UI-thread queue and raised at its next drain, with
// the count read when it was posted (a handler that needs the current count
// asks again). A posted notification whose source has been destroyed in the
// meantime is dropped rather than raised on a dead object.
//
// notifySizeChangedWithDelay(ms) schedules a one-shot call on the UI timer
// that raises the size event between ms and ms + 100 milliseconds later,
// reading the count then. Every call schedules one more notification.
// Destroying the source cancels the delayed ones still pending.
//
// Create and destroy sources on the UI thread; detach the observers first.

#include <Poco/BasicEvent.h>

#include <atomic>
#include <memory>

namespace Corvane {

class IAbstractDataSource {
public:
    IAbstractDataSource();
    virtual ~IAbstractDataSource();
    IAbstractDataSource(const IAbstractDataSource&) = delete;
    IAbstractDataSource& operator=(const IAbstractDataSource&) = delete;

    virtual int getNumberOfItems() const = 0;

    // The side of a view that shows a source: attached to at most one source
    // at a time, it hears both events through its two handlers (the sender is
    // the source). Its destructor detaches it.
    class Observer {
    public:
        Observer() = default;
        virtual ~Observer();
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;

        // Detaches from the current source (if any) and attaches to
        // newSource (null: none). Nothing when newSource is the current one.
        void setSource(IAbstractDataSource* newSource);
        IAbstractDataSource* getSource() const { return source; }

        virtual void onDataSourceChanged(const void* sender, const int& value) = 0;
        virtual void onDataSourceSizeChanged(const void* sender, const int& numberOfItems) = 0;

    protected:
        IAbstractDataSource* source = nullptr;
    };

    // Any thread (see above).
    void notifySizeChanged();
    // Any thread; a negative delay counts as 0.
    void notifySizeChangedWithDelay(int milliseconds);
    // The UI timer's call behind notifySizeChangedWithDelay: raises the size
    // notification and answers false, so the timer drops the call.
    bool _notifySizeChangedAsync(void*& data);

    Poco::BasicEvent<const int> contentChangedEvent;
    Poco::BasicEvent<const int> sizeChangedEvent;

private:
    // Shared with the notifications posted to the UI thread; cleared by the
    // destructor so that a late one finds no source.
    std::shared_ptr<std::atomic<IAbstractDataSource*>> _self;
};

}  // namespace Corvane
