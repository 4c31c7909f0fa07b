/*
 * Keeps each alert in a list and answers with a preset button, all under one mutex, so a test can
 * read copies while other threads raise more.
 */
#include "support/RecordingAlertSink.h"

namespace TestSupport {

int RecordingAlertSink::showAlert(const std::string& title, const std::string& message,
                                  const std::vector<std::string>& buttons) {
    Corvane::Mutex::ScopedLock lock(_mutex);
    _alerts.push_back({title, message, buttons});
    return _answer;
}

void RecordingAlertSink::answerWith(int button) {
    Corvane::Mutex::ScopedLock lock(_mutex);
    _answer = button;
}

std::vector<RecordedAlert> RecordingAlertSink::alerts() const {
    Corvane::Mutex::ScopedLock lock(_mutex);
    return _alerts;
}

size_t RecordingAlertSink::count() const {
    Corvane::Mutex::ScopedLock lock(_mutex);
    return _alerts.size();
}

RecordedAlert RecordingAlertSink::last() const {
    Corvane::Mutex::ScopedLock lock(_mutex);
    return _alerts.empty() ? RecordedAlert{} : _alerts.back();
}

void RecordingAlertSink::clear() {
    Corvane::Mutex::ScopedLock lock(_mutex);
    _alerts.clear();
}

// _sink is declared before _previous, so the new sink exists when setAlertSink installs it; the
// value that call returns is what the destructor puts back.
ScopedAlertRecorder::ScopedAlertRecorder()
    : _sink(std::make_shared<RecordingAlertSink>()), _previous(Corvane::setAlertSink(_sink)) {}

ScopedAlertRecorder::~ScopedAlertRecorder() { Corvane::setAlertSink(_previous); }

}  // namespace TestSupport
