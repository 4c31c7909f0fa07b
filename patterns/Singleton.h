#pragma once
// Process-wide singletons and their housekeeping.
//
// A singleton is created by its first access and registered with the
// Housekeeper through a small holder (an Executionner). When the last plug-in
// instance goes, Housekeeper::cleanup() destroys every singleton, the last
// registered first, and clears each one's instance pointer, so the next access
// builds a fresh one.
//
// Making a class a singleton: put CORVANE_SINGLETON(ClassName) at the start
// of its body and give it a default constructor (it may be private):
//
//     class MainTimer {
//         CORVANE_SINGLETON(MainTimer)
//     public:
//         void schedule(...);
//     private:
//         MainTimer();
//         ~MainTimer();
//     };
//
//     MainTimer::instance().schedule(...);           // creates it when needed
//     MainTimer* t = *MainTimer::getInstancePtr(true); // nullptr when not alive
//
// The macro declares, inline in the class:
//   static T** getInstancePtr(bool noCreate = false);
//       The address of T's instance pointer (a function-local static). Unless
//       noCreate is true, a missing instance is first created with T's default
//       constructor and then, once that constructor has returned, one
//       Executionner<T> is registered. A singleton whose constructor uses
//       another singleton for the first time therefore registers after it and
//       is destroyed before it, and its destructor may still use it.
//   static T& instance();   // **getInstancePtr()
// and befriends Executionner<T>, which deletes the instance. It ends with
// "private:", as a class body starts.
//
// No lock guards the accessors: create each singleton by a first access on
// the UI thread before other threads use it. A destructor that runs during
// destroy-all should not create singletons (any it does create are destroyed
// in the same walk).
//
// A class that keeps its instance behind another indirection writes its own
// accessor and its own IExecutionner, and registers it with
// Housekeeper::manage in the same way.
//
// Threads: getInstancePtr and instance take no lock; the first access (which
// creates) belongs to the UI thread, later accesses may come from any thread;
// destroy-all runs on the UI thread when the last instance goes.

#include <cstddef>

namespace Corvane {

// A singleton holder: owns one singleton and destroys it with itself.
class IExecutionner {
public:
    virtual ~IExecutionner() {}
    // The held instance (created when it does not exist).
    virtual void* getInstancePtr() = 0;
};

template <class T>
class Executionner : public IExecutionner {
public:
    ~Executionner() override {
        T** instance = T::getInstancePtr(true);
        if (*instance) {
            delete *instance;
            *instance = nullptr;
        }
    }
    void* getInstancePtr() override { return *T::getInstancePtr(false); }
};

// The holders in order of registration. Constant-initialised, so it works
// before and after every other static object of the image. When the image
// goes, the singletons still registered are destroyed first if no plug-in
// instance is left (Singleton.cpp); otherwise they and their holders are
// left alone, and so is the storage that still names them.
class DoomedList {
public:
    constexpr DoomedList() = default;
    ~DoomedList();
    DoomedList(const DoomedList&) = delete;
    DoomedList& operator=(const DoomedList&) = delete;

    void append(IExecutionner* holder);
    // Removes and returns the last entry (nullptr when empty).
    IExecutionner* takeLast();
    // Removes entry i, moving the later ones down.
    void removeAt(size_t i);
    // Releases the storage.
    void clear();
    size_t size() const { return _size; }
    IExecutionner* at(size_t i) const { return _items[i]; }

private:
    IExecutionner** _items = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};

class Housekeeper {
public:
    // Appends a holder at the end of the list; it is destroyed by cleanup.
    static void manage(IExecutionner* holder);
    // With nullptr: destroys every registered singleton, the last registered
    // first, and empties the list. With an instance: destroys the first holder
    // whose instance it is (and so the instance) and removes it from the list;
    // nothing happens when no holder owns it.
    static void cleanup(void* instance = nullptr);
    // The number of registered holders.
    static size_t holderCount();

private:
    static DoomedList _doomedList;
};

}  // namespace Corvane

#define CORVANE_SINGLETON(T)                                                      \
public:                                                                           \
    static T** getInstancePtr(bool noCreate = false) {                            \
        static T* _instance = nullptr;                                            \
        if (!noCreate && !_instance) {                                            \
            _instance = new T();                                                  \
            ::Corvane::Housekeeper::manage(new ::Corvane::Executionner<T>());     \
        }                                                                         \
        return &_instance;                                                        \
    }                                                                             \
    static T& instance() { return **getInstancePtr(); }                           \
    friend class ::Corvane::Executionner<T>;                                      \
                                                                                  \
private:
