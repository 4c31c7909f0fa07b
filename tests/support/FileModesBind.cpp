/*
 * Takes from the calling thread the capabilities that let root pass over file modes, and gives
 * them back on destruction. The constructor saves the effective set and clears two bits of it;
 * refuses() then tests the outcome on a real file, and a failure on the way is kept as the text
 * for why(). A program started by root needs modesBindingArgv instead.
 */
#include "support/FileModesBind.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TestSupport {

namespace {

// Both capabilities are numbered below 32, so their bits lie in the first of the two words.
constexpr unsigned int kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 of the interface fills two 32-bit words per set, hence the array; pid 0 means the
// calling thread.
bool getCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

FileModesBind::FileModesBind() {
    if (geteuid() != 0) return;  // modes bind for every other user
    __user_cap_data_struct data[2] = {};
    if (!getCaps(data)) {
        reason = std::string("capget: ") + std::strerror(errno);
        return;
    }
    savedEffective[0] = data[0].effective;
    savedEffective[1] = data[1].effective;
    // The permitted set stays as it is, which is what lets the destructor raise these bits again.
    data[0].effective &= ~kOverrides;
    if (!setCaps(data)) {
        reason = std::string("capset: ") + std::strerror(errno);
        return;
    }
    dropped = true;
}

// Must run on the thread that built the object, since capset changes only its caller.
FileModesBind::~FileModesBind() {
    if (!dropped) return;
    __user_cap_data_struct data[2] = {};
    if (!getCaps(data)) return;
    data[0].effective = savedEffective[0];
    data[1].effective = savedEffective[1];
    setCaps(data);
}

bool FileModesBind::refuses(const std::string& path) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the test.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Other errors, such as a missing file, are no refusal and leave the reason unset.
    if (fd < 0) return errno == EACCES;
    ::close(fd);
    if (reason.empty()) reason = path + " opens for this thread although its mode refuses it";
    return false;
}

std::vector<std::string> modesBindingArgv(const std::vector<std::string>& argv, std::string* why) {
    if (geteuid() != 0) return argv;
    // setpriv (util-linux, always there on Debian) takes the capabilities
    // out of the bounding set: root's program then starts without them.
    const char* const setpriv = "/usr/bin/setpriv";
    if (::access(setpriv, X_OK) != 0) {
        if (why) *why = std::string(setpriv) + " is not there to drop root's capabilities for a program";
        return {};
    }
    // The "--" ends setpriv's own options, so those in argv reach the program.
    std::vector<std::string> wrapped{setpriv, "--bounding-set=-dac_override,-dac_read_search", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace TestSupport
