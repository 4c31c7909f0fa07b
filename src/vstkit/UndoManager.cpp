/*
 * Splits one list of owned records at _position: those before it are done, those from it on are
 * undone and wait for redo.
 */
#include "src/vstkit/UndoManager.h"

namespace Corvane {

UndoManager::UndoManager() : _position(_records.end()) {}

UndoManager::~UndoManager() {
    for (UndoState* record : _records)
        delete record;
}

void UndoManager::storeState(UndoState* record) {
    if (!record)
        return;
    // With A, B, C stored and two undos, _position is at B: storing D deletes B and C and leaves
    // A, D.
    while (_position != _records.end()) {
        delete *_position;
        _position = _records.erase(_position);
    }
    _records.push_back(record);
    _position = _records.end();
    raiseChanged();
}

void UndoManager::undo() {
    if (!canUndo())
        return;
    --_position;
    (*_position)->undo();
    raiseChanged();
}

void UndoManager::redo() {
    if (!canRedo())
        return;
    UndoState* record = *_position;
    record->redo();
    ++_position;
    raiseChanged();
}

bool UndoManager::canUndo() const { return _position != _records.begin(); }

bool UndoManager::canRedo() const { return _position != _records.end(); }

void UndoManager::raiseChanged() { changed.notify(this, 0); }

}  // namespace Corvane
