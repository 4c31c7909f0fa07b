/*
 * Reads the kernel's per-thread usage counters for whichever thread calls; a failed query gives 0
 * instead of an error.
 */
#include "support/WaitCounter.h"

#include <sys/resource.h>

namespace TestSupport {

std::size_t threadWaitCount() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::size_t>(usage.ru_nvcsw);
}

std::size_t threadPageIns() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::size_t>(usage.ru_majflt);
}

}  // namespace TestSupport
