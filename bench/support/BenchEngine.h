// What the benches that link the plug-in in share: the engine behind an
// instance, and alerts counted instead of shown.
#pragma once

#include "src/products/vykEngine/EngineVst.h"
#include "xplatform/AlertSink.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace BenchEngine {

// The engine of an instance the plug-in's entry made.
inline Vyk::EngineVst* engineOf(AEffect* e) {
    return static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(e->object));
}

// Counts the alerts instead of showing them; the first `shownPerTitle` of
// each title go to stderr, their message cut at `width` characters.
class CountingAlerts : public Corvane::AlertSink {
public:
    CountingAlerts(int shownPerTitle, int width) : shownPerTitle(shownPerTitle), width(width) {}
    int showAlert(const std::string& title, const std::string& message, const std::vector<std::string>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (byTitle[title]++ < shownPerTitle)
            std::fprintf(stderr, "  alert \"%s\": %.*s\n", title.c_str(), width, message.c_str());
        ++count;
        return 0;
    }
    std::atomic<int> count{0};

private:
    const int shownPerTitle, width;
    std::mutex mutex;
    std::map<std::string, int> byTitle;
};

}  // namespace BenchEngine
