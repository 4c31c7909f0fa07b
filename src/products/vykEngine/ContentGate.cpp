#include "src/products/vykEngine/ContentGate.h"

namespace Vyk {

ContentGate::ReadScope::ReadScope(const ContentGate& gate) noexcept : ReadScope(&gate) {}

ContentGate::ReadScope::ReadScope(const ContentGate* gate) noexcept : _gate(gate) {
    if (!_gate) return;
    // The writer reads its own content freely.
    if (_gate->_writer.load() == std::this_thread::get_id()) return;
    // Announce first, then look: a writer that marked itself before this
    // announcement is seen here; one that marks itself after it waits for us.
    _gate->_readers.enter();
    if (_gate->_writing.load()) {
        _gate->_readers.leave();
        _entered = false;
        return;
    }
    _counted = true;
}

ContentGate::ReadScope::~ReadScope() {
    if (_counted) _gate->_readers.leave();
}

ContentGate::WriteScope::WriteScope(ContentGate& gate) : WriteScope(&gate) {}

// The scope holds the write mutex from here to its end, when it has a gate:
// a condition the lock analysis does not follow.
ContentGate::WriteScope::WriteScope(ContentGate* gate) NO_THREAD_SAFETY_ANALYSIS : _gate(gate) {
    if (_gate) _gate->enterWrite();
}

ContentGate::WriteScope::~WriteScope() NO_THREAD_SAFETY_ANALYSIS {
    if (_gate) _gate->exitWrite();
}

void ContentGate::enterWrite() {
    _writeMutex.lock();
    if (_writeDepth++ > 0) return;
    _writer.store(std::this_thread::get_id());
    _writing.store(true);
    _readers.waitUntilNone();
}

void ContentGate::exitWrite() noexcept {
    if (--_writeDepth == 0) {
        _writing.store(false);
        _writer.store(std::thread::id());
    }
    _writeMutex.unlock();
}

}  // namespace Vyk
