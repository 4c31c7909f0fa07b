#pragma once
// An alert sink for tests: records every alert and answers with a chosen
// button. ScopedAlertRecorder installs one for its lifetime and puts the
// previous sink back afterwards.

#include "patterns/ThreadSafety.h"
#include "xplatform/AlertSink.h"

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

struct RecordedAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

class RecordingAlertSink : public Corvane::AlertSink {
public:
    int showAlert(const std::string& title, const std::string& message,
                  const std::vector<std::string>& buttons) override;

    // The index of the button that later alerts answer (0, the default, at first).
    void answerWith(int button);
    std::vector<RecordedAlert> alerts() const;
    size_t count() const;
    // The last alert; an empty record when there was none.
    RecordedAlert last() const;
    void clear();

private:
    mutable Corvane::Mutex _mutex;
    std::vector<RecordedAlert> _alerts GUARDED_BY(_mutex);
    int _answer GUARDED_BY(_mutex) = 0;
};

class ScopedAlertRecorder {
public:
    ScopedAlertRecorder();
    ~ScopedAlertRecorder();
    ScopedAlertRecorder(const ScopedAlertRecorder&) = delete;
    ScopedAlertRecorder& operator=(const ScopedAlertRecorder&) = delete;
    RecordingAlertSink& sink() { return *_sink; }
    RecordingAlertSink* operator->() { return _sink.get(); }

private:
    std::shared_ptr<RecordingAlertSink> _sink;
    std::shared_ptr<Corvane::AlertSink> _previous;
};

}  // namespace TestSupport
