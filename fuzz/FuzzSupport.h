#pragma once
// What the fuzz targets share: a scratch folder of the process, alerts that
// go nowhere, and an instance of the product on a copy of the repository's
// content, driven the way a host drives it (its UI run loop moved by a
// hand-driven clock, blocks rendered on a thread of their own).
//
// A target is one file with LLVMFuzzerTestOneInput; it keeps what it builds
// for the life of the process (one instance is far cheaper than one per
// input) and hands it back when the fuzzer ends, so that the leak check at
// exit sees the instance closed the way a host closes it.

#include "platform/vst2/aeffectx.h"
#include "platform/vst2/audioeffect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Vyk {
class EngineVst;
}

namespace FuzzSupport {

// Marks the input that runs now as one that got past the target's entry to
// what the target is named for (call it there, once the input has reached
// that code). With PLUMROSE_FUZZ_REACH_CHECK=1 in the environment (the
// reach check each target's ctest test runs over its seeds) the process
// says at its exit how often that happened, and exits with status 1 when it
// never did: a target whose inputs all stop at its entry checks nothing.
void reached();

// The process's scratch folder (made on first use, removed at exit).
const std::string& scratch();
// Writes bytes to scratch() + "/" + relative (folders made) and returns the
// full path.
std::string writeScratch(const std::string& relative, const std::string& bytes);
// Writes bytes to a file (folders made), replacing it.
void writeFile(const std::string& path, const std::string& bytes);
// Alerts are answered with their default button and dropped: a fuzzer makes
// thousands of them.
void silenceAlerts();
// For targets that drive the editor's classes directly: alerts silenced and
// the calling thread recorded as the UI thread (once; each input then holds
// the UI context, VSTGUI::UIContext::Guard).
void becomeUiThread();

// Runs what is waiting in the global UI-thread queue, on the calling thread.
// A target that makes no instance has no UI run loop to drain the queue
// (nothing ticks the UI timer): such a target calls it after every input,
// so that what its input posts runs, as it would in a host, and does not
// pile up (a full queue gives later calls up).
void drainUiQueue();

// The process's Application Support root: a copy of content/ in the
// scratch folder, named by CORVANE_APPLICATION_SUPPORT (made on first use).
// Returns the install folder of the content, ending with '/'.
const std::string& contentCopy();
// The main content's folder form in contentCopy(), ending with '/'.
std::string mainContent();
// Copies the samples that the content's generator made for the fuzz build
// (its "samples" folder) into `folder` + "samples/".
void copyGeneratedSamples(const std::string& folder);
// The same for the generator's impulses (into `folder` + "impulses/").
void copyGeneratedImpulses(const std::string& folder);

// One product instance on contentCopy(), made through VSTPluginMain and
// opened like a host opens it (open, rate, block size, resume), the UI run
// loop then moved on by `settleMs` (the initial preset loads after a
// second). Closed like a host closes it when it goes.
class Instance {
public:
    explicit Instance(int settleMs = 1500);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* effect() const { return _effect; }
    // The engine behind it.
    Vyk::EngineVst* engine() const;
    // How many times a state or preset has been put in place in it (the
    // hub's instrument-state-loaded event) since it was made.
    unsigned long statesLoaded() const;
    // Puts a load whose samples or impulses are still being read in place
    // once they are in (as an offline render's next block would).
    void finishLoad();
    // The state chunk, through the host's call.
    std::string chunk();
    // Hands a state chunk over through the host's call.
    void setChunk(const std::string& text);
    // Moves the UI run loop on by ms (timers, posted calls).
    static void advance(int ms);
    // Renders `blocks` blocks of 64 frames on a thread of its own, with two
    // notes held from the first; the notes are let go after them.
    void render(int blocks);

private:
    class LoadCounter;

    AEffect* _effect = nullptr;
    std::unique_ptr<LoadCounter> _loads;
};

// The instance that lives as long as the process (made on first use, closed
// at exit).
Instance& persistentInstance();

// The input as text.
inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace FuzzSupport
