/*
 * Stores the process-wide thread identities and works out the caller's own.
 */
#include "patterns/ThreadIdentity.h"

#include "platform/vstgui/uicontext.h"

namespace Corvane {

const ThreadId kUiContextThreadId = ThreadId(1);

std::atomic<ThreadId> THREAD_CHECK_ID_UI{ThreadId(0)};
std::atomic<ThreadId> THREAD_CHECK_ID_AUDIO{ThreadId(0)};

ThreadId currentThreadId() {
    // Tested first: a raw thread id would never match the shared UI identity.
    if (VSTGUI::UIContext::isCurrentThread())
        return kUiContextThreadId;
    return Poco::Thread::currentTid();
}

}  // namespace Corvane
