#pragma once
// What the system log received while a function ran: the log is opened with
// LOG_PERROR, which copies every message to stderr, and stderr is captured.
// For tests of catch blocks that report with Corvane::logCaughtFailure.

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

namespace TestSupport {

template <class F>
std::string systemLogWhile(F&& f) {
    openlog("corvane_tests", LOG_PERROR, LOG_USER);
    testing::internal::CaptureStderr();
    f();
    std::string written = testing::internal::GetCapturedStderr();
    openlog(nullptr, 0, LOG_USER);
    closelog();
    return written;
}

}  // namespace TestSupport
