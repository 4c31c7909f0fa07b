#pragma once
// Hands hub notifications to an editor item on the UI thread. A call made on
// the UI thread runs at once; a call from any other thread is posted to the
// global UI-thread queue and runs at its next drain, unless the relay was
// closed meanwhile (its item is gone): the posted call shares only the open
// flag with the relay, never the item.
//
//     relay.run([this, on] { showConnection(on); });   // any thread
//     relay.close();                                    // UI thread, before the item goes
//
// Threads: run() from any thread (posting allocates, so not from the audio
// thread); close() on the UI thread.

#include <atomic>
#include <functional>
#include <memory>

namespace Vyk {

class UiThreadRelay {
public:
    UiThreadRelay();
    ~UiThreadRelay();
    UiThreadRelay(const UiThreadRelay&) = delete;
    UiThreadRelay& operator=(const UiThreadRelay&) = delete;

    void run(std::function<void()> call);
    // Nothing runs after this, posted calls included.
    void close() { open->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> open;
};

}  // namespace Vyk
