#pragma once
// A runnable that raises an event when it runs: how a notification raised
// on one thread reaches the listeners on another. It holds the event, the
// sender and a copy of the argument taken when it was made; running it raises
// the event with them (listeners see the argument as it was at the raise).
// The event must still exist when the runnable runs.
//
// Threads: made on the raising thread (it copies the argument, so it
// allocates), run on the consuming thread of the queue it is posted to.

#include <Poco/BasicEvent.h>
#include <Poco/Runnable.h>

#include <type_traits>

namespace Corvane {

// TMutex is the event's own lock type: Poco::BasicEvent takes it as a template
// argument, so it stays a Poco mutex to match the events it is given.
template <class TArgs, class TMutex = Poco::FastMutex>
class EventRunnableAdaptor : public Poco::Runnable {
public:
    using Event = Poco::BasicEvent<TArgs, TMutex>;
    using Value = std::remove_const_t<TArgs>;

    EventRunnableAdaptor(Event* event, const void* sender, const Value& argument)
        : _event(event), _sender(sender), _argument(argument) {}

    void run() override {
        if (_event)
            _event->notify(_sender, _argument);
    }

private:
    Event* _event;
    const void* _sender;
    Value _argument;
};

}  // namespace Corvane
