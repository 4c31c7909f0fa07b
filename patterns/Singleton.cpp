#include "patterns/Singleton.h"

#include "patterns/ThreadSafety.h"
#include "platform/vstgui/uicontext.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PLUMROSE_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLUMROSE_HAS_LSAN 1
#endif
#endif
#ifndef PLUMROSE_HAS_LSAN
#define PLUMROSE_HAS_LSAN 0
#endif
#if PLUMROSE_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace Corvane {

namespace {
// Guards the list only, never a constructor or destructor of a singleton.
Corvane::Mutex listMutex;
}  // namespace

DoomedList Housekeeper::_doomedList;

DoomedList::~DoomedList() {
    if (_size == 0) {
        clear();
        return;
    }
    // Holders still listed at the list's end belong to singletons that a
    // live instance's threads may still reach through the list: its storage
    // stays for them, on purpose, for the rest of the process.
#if PLUMROSE_HAS_LSAN
    __lsan_ignore_object(_items);
#endif
}

void DoomedList::append(IExecutionner* holder) {
    if (_size == _capacity) {
        size_t capacity = _capacity ? _capacity * 2 : 16;
        void* grown = std::realloc(_items, capacity * sizeof(IExecutionner*));
        if (!grown) throw std::bad_alloc();
        _items = static_cast<IExecutionner**>(grown);
        _capacity = capacity;
    }
    _items[_size++] = holder;
}

IExecutionner* DoomedList::takeLast() {
    if (_size == 0) return nullptr;
    return _items[--_size];
}

void DoomedList::removeAt(size_t i) {
    for (size_t j = i + 1; j < _size; ++j) _items[j - 1] = _items[j];
    --_size;
}

void DoomedList::clear() {
    std::free(_items);
    _items = nullptr;
    _size = 0;
    _capacity = 0;
}

namespace {

// Singletons still registered when the program image goes (the library is
// unloaded, or the program exits) with no plug-in instance left: made
// outside any instance's life (or after the last one went) and never
// cleaned up. Nothing can use them any more, so they are destroyed; left
// on the list, their holders and they would be lost at every unload. While
// an instance is alive (a host that quits without closing it) its message
// thread may still use them: they are left alone then.
struct LeftoverSingletons {
    ~LeftoverSingletons() {
        if (VSTGUI::UIContext::userCount() == 0 && !VSTGUI::UIContext::isMessageThreadRunning())
            Housekeeper::cleanup();
    }
};

}  // namespace

void Housekeeper::manage(IExecutionner* holder) {
    // Made at the first registration, so destroyed before the static objects
    // that were built earlier (which singletons may still use).
    static LeftoverSingletons leftovers;
    Corvane::Mutex::ScopedLock lock(listMutex);
    _doomedList.append(holder);
}

void Housekeeper::cleanup(void* instance) {
    if (!instance) {
        // Take each holder off the list before deleting it, so that whatever
        // its singleton's destructor does to the list stays consistent; a
        // singleton created meanwhile is appended and destroyed in turn.
        for (;;) {
            IExecutionner* holder;
            {
                Corvane::Mutex::ScopedLock lock(listMutex);
                if (_doomedList.size() == 0) {
                    _doomedList.clear();
                    return;
                }
                holder = _doomedList.takeLast();
            }
            delete holder;
        }
    }
    // The holders answer outside the lock (asking may create an instance),
    // and the list is read afresh at each step.
    for (size_t i = 0;; ++i) {
        IExecutionner* holder;
        {
            Corvane::Mutex::ScopedLock lock(listMutex);
            if (i >= _doomedList.size()) return;
            holder = _doomedList.at(i);
        }
        if (holder && holder->getInstancePtr() == instance) {
            {
                Corvane::Mutex::ScopedLock lock(listMutex);
                if (i < _doomedList.size() && _doomedList.at(i) == holder) _doomedList.removeAt(i);
            }
            delete holder;
            return;
        }
    }
}

size_t Housekeeper::holderCount() {
    Corvane::Mutex::ScopedLock lock(listMutex);
    return _doomedList.size();
}

}  // namespace Corvane
