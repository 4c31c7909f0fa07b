#pragma once
// The framework's callback object: a receiver and one of its member
// functions, bool method(TArgs&), wrapped as a Poco delegate. It is what the
// UI timer (MainTimer) schedules and what the cross-thread rings carry.
//
//     Corvane::Delegate<MyView, void*> d(this, &MyView::onTick);
//     MainTimer::instance().scheduleCall(d, 500, "", nullptr);
//
// notify(sender, argument):
//   - no receiver or no method: nothing is called, the answer is true (a
//     timer call built from it stays scheduled and does nothing);
//   - disabled: nothing is called, the answer is false;
//   - otherwise the method's answer (the sender is not passed on). For a
//     timer call, true keeps the call scheduled and false ends it.
// Two delegates are equal when they bind the same receiver and method,
// whatever their disabled flags.

#include <Poco/AbstractDelegate.h>

#include <atomic>

namespace Corvane {

template <class T, class TArgs>
class Delegate : public Poco::AbstractDelegate<TArgs> {
public:
    using NotifyMethod = bool (T::*)(TArgs&);

    Delegate(T* receiver, NotifyMethod method) : _receiver(receiver), _method(method) {}
    Delegate(const Delegate& other)
        : Poco::AbstractDelegate<TArgs>(other),
          _receiver(other._receiver),
          _method(other._method),
          _disabled(other._disabled.load()) {}
    ~Delegate() override = default;
    Delegate& operator=(const Delegate&) = delete;

    bool notify(const void* sender, TArgs& arguments) override {
        (void)sender;
        if (!_receiver || !_method)
            return true;
        if (_disabled.load())
            return false;
        return (_receiver->*_method)(arguments);
    }

    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override {
        const Poco::AbstractDelegate<TArgs>* unwrapped = other.unwrap();
        if (!unwrapped)
            return false;
        const Delegate* same = dynamic_cast<const Delegate*>(unwrapped);
        return same && same->_receiver == _receiver && same->_method == _method;
    }

    Poco::AbstractDelegate<TArgs>* clone() const override { return new Delegate(*this); }

    void disable() override { _disabled.store(true); }

    T* receiver() const { return _receiver; }

private:
    T* _receiver;
    NotifyMethod _method;
    std::atomic<bool> _disabled{false};
};

}  // namespace Corvane
