#pragma once
// An observable value and its observers.
//
// Observable<T> holds a value and an ordered list of observers.
// notifyObservers() tells each observer, in the order they were added, that
// the value changed; the destructor tells each that the observable goes.
// Both walk a copy of the list, so an observer may add or remove observers
// while it is told. The list has no lock: add and remove observers on the
// thread that notifies.

#include <algorithm>
#include <vector>

namespace Corvane {

template <class T>
class Observable;

template <class T>
class Observer {
public:
    virtual ~Observer() = default;
    // The observed value changed; value points at it.
    virtual void observableChanged(Observable<T>* source, const T* value) = 0;
    // The observable is being destroyed.
    virtual void observableDeleted(Observable<T>* source) = 0;
};

// The ordered list of observers of one observable.
template <class T>
class ObserversManager {
public:
    void addObserver(Observer<T>* observer) {
        if (observer && std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
            _observers.push_back(observer);
    }
    void removeObserver(Observer<T>* observer) {
        _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
    }
    const std::vector<Observer<T>*>& observers() const { return _observers; }

private:
    std::vector<Observer<T>*> _observers;
};

template <class T>
class Observable {
public:
    explicit Observable(const T& initial = T()) : _value(initial) {}
    virtual ~Observable() {
        const std::vector<Observer<T>*> observers = _manager.observers();
        for (Observer<T>* observer : observers)
            observer->observableDeleted(this);
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    void notifyObservers() {
        const std::vector<Observer<T>*> observers = _manager.observers();
        for (Observer<T>* observer : observers)
            observer->observableChanged(this, &_value);
    }

    void addObserver(Observer<T>* observer) { _manager.addObserver(observer); }
    void removeObserver(Observer<T>* observer) { _manager.removeObserver(observer); }

    const T& getObservedValue() const { return _value; }
    void setObservedValue(const T& value) { _value = value; }

protected:
    T _value;
    ObserversManager<T> _manager;
};

}  // namespace Corvane
