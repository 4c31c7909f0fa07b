#pragma once
// An undo and redo history of state records, owned by every event hub.
//
// storeState(record) takes ownership of a record of one change; undo() steps
// back over the last done record (calling its undo), redo() forward again
// (calling its redo). Storing after an undo drops the records that could
// have been redone. After every change of the history the change event is
// raised with 0. UI thread only; no lock.

#include <Poco/BasicEvent.h>

#include <list>

namespace Corvane {

// One recorded change.
class UndoState {
public:
    virtual ~UndoState() = default;
    // Restores the state from before the change.
    virtual void undo() = 0;
    // Applies the change again.
    virtual void redo() = 0;
};

class UndoManager {
public:
    UndoManager();
    virtual ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    virtual void undo();
    virtual void redo();
    virtual void storeState(UndoState* record);

    bool canUndo() const;
    bool canRedo() const;
    // Records in the history, done and undone ones.
    size_t size() const { return _records.size(); }

    // Raised with 0 after every change of the history.
    Poco::BasicEvent<const int> changed;

private:
    void raiseChanged();

    std::list<UndoState*> _records;        // oldest first, owned
    std::list<UndoState*>::iterator _position;  // next record to redo; end(): nothing to redo
};

}  // namespace Corvane
