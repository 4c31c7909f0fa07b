#pragma once
// File modes that refuse root too, for tests of what a user meets with a
// file they may not read or a folder they may not write: the tests run as
// root in CI, where mode 000 stops nothing. While an object lives, the
// calling thread works without the capabilities that pass over file modes
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), as any other user does; they
// come back when it goes. Capabilities belong to a thread: other threads
// keep theirs.
//
//     TestSupport::FileModesBind bind;
//     if (!bind.refuses(path)) GTEST_SKIP() << bind.why();
//
// For a program the test starts, modesBindingArgv puts a command before it
// that drops the same capabilities for that program and its children
// (nothing when not root).

#include <string>
#include <vector>

namespace TestSupport {

class FileModesBind {
public:
    FileModesBind();
    ~FileModesBind();
    FileModesBind(const FileModesBind&) = delete;
    FileModesBind& operator=(const FileModesBind&) = delete;

    // True when `path` (made unreadable by the test) is refused to this
    // thread now; else why() says why modes do not bind here.
    bool refuses(const std::string& path);
    const std::string& why() const { return reason; }

private:
    bool dropped = false;
    unsigned int savedEffective[2] = {0, 0};
    std::string reason;
};

// `argv` run so that file modes bind for it and its children; empty when
// that cannot be done here (*why says why).
std::vector<std::string> modesBindingArgv(const std::vector<std::string>& argv, std::string* why);

}  // namespace TestSupport
