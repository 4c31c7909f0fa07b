#pragma once
// The object model of the toolkit: reference-counted objects that talk by
// messages.
//
// A message is a constant C string; receivers compare the pointer, never the
// text, so every message has exactly one definition (a static member such as
// CVSTGUITimer::kMsgTimer) and two messages with equal text are different
// messages.

#include <cstdint>

namespace VSTGUI {

using IdStringPtr = const char*;

enum CMessageResult {
    kMessageUnknown = 0,
    kMessageNotified = 1
};

// The base of every toolkit object. It starts with one reference, owned by
// whoever created it; remember() adds one, forget() drops one and deletes the
// object when none is left. Objects of the toolkit belong to the UI context
// (see uicontext.h): the count is not meant to be shared between threads.
class CBaseObject {
public:
    CBaseObject() = default;
    virtual ~CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    void remember() { ++_nbReference; }
    void forget() {
        if (_nbReference > 0 && --_nbReference == 0)
            delete this;
    }
    int32_t getNbReference() const { return _nbReference; }

    // A message from sender. Receivers compare message with the pointers they
    // know and answer kMessageNotified when they handled it.
    virtual CMessageResult notify(CBaseObject* sender, IdStringPtr message) {
        (void)sender;
        (void)message;
        return kMessageUnknown;
    }

private:
    int32_t _nbReference = 1;
};

}  // namespace VSTGUI
