#include "support/ThreadScheduling.h"

#include <sched.h>

#include <filesystem>
#include <fstream>

namespace TestSupport {

namespace {

// The id of the first thread of this process named `name` (as the system
// keeps it: at most 15 characters), or -1.
pid_t threadNamed(const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name.substr(0, 15)) return pid_t(std::stol(entry.path().filename()));
    }
    return -1;
}

}  // namespace

LentScheduling::LentScheduling(const std::string& threadName) : _tid(threadNamed(threadName)) {
    if (_tid < 0) return;
    sched_param param{};
    _policy = sched_getscheduler(_tid);
    if (_policy < 0 || sched_getparam(_tid, &param) != 0) return;
    _priority = param.sched_priority;
    sched_param normal{};
    _lent = sched_setscheduler(_tid, SCHED_OTHER, &normal) == 0;
}

LentScheduling::~LentScheduling() {
    if (!_lent) return;
    sched_param param{};
    param.sched_priority = _priority;
    (void)sched_setscheduler(_tid, _policy, &param);
}

}  // namespace TestSupport
