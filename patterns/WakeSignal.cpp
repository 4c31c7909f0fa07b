#include "patterns/WakeSignal.h"

#include <cerrno>
#include <ctime>

namespace Corvane {

WakeSignal::WakeSignal() { sem_init(&semaphore, 0, 0); }

WakeSignal::~WakeSignal() { sem_destroy(&semaphore); }

void WakeSignal::post() { sem_post(&semaphore); }

void WakeSignal::wait() {
    while (sem_wait(&semaphore) != 0 && errno == EINTR) {
    }
}

bool WakeSignal::waitFor(std::chrono::milliseconds time) {
    // sem_timedwait takes the wall clock's time; a step of it changes the
    // wait, which the workers' polling waits tolerate.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    const long long ms = time.count() < 0 ? 0 : time.count();
    until.tv_sec += time_t(ms / 1000);
    until.tv_nsec += long(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(&semaphore, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool WakeSignal::tryWait() {
    for (;;) {
        if (sem_trywait(&semaphore) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace Corvane
