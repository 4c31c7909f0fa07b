/*
 * Runs a function on a fresh thread behind a seccomp filter and tallies the calls that arrive as
 * SIGSYS. The signal handler and the caller share file-level atomics, so two counts must not run
 * at the same time. The handler is installed before the thread starts and restored only after the
 * join, because the filter stays on the thread until it ends. On other platforms and under
 * sanitizers a stub returns the reason instead.
 */
#include "support/SystemCallCounter.h"

#include "support/Sanitizers.h"

#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#define PLUMROSE_SYSCALL_COUNTING 1
#else
#define PLUMROSE_SYSCALL_COUNTING 0
#endif

namespace TestSupport {

std::string SystemCalls::numbers() const {
    std::string s = "system calls made (numbers):";
    for (long n : made) s += " " + std::to_string(n);
    return s;
}

#if PLUMROSE_SYSCALL_COUNTING && !PLUMROSE_TEST_ASAN && !PLUMROSE_TEST_TSAN

namespace {

// Only the stored numbers are capped, not the count: after 20 trapped calls, count is 20 and made
// holds the first 16.
constexpr int kKept = 16;
// While body runs; written by the handler on the filtered thread only.
std::atomic<bool> counting{false};
std::atomic<int> trapped{0};
std::atomic<long> numbers[kKept];

// The value put in RAX is what the interrupted code sees as the result of its system call; the
// kernel's convention for an error is the negated errno.
void onSystemCall(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (counting.load(std::memory_order_relaxed)) {
        const int n = trapped.fetch_add(1, std::memory_order_relaxed);
        if (n < kKept) numbers[n].store(info->si_syscall, std::memory_order_relaxed);
        uc->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
    } else {
        uc->uc_mcontext.gregs[REG_RAX] = 0;
    }
}

// Stops every system call but exit, exit_group and rt_sigreturn.
bool filterThisThread() {
    // Jump offsets are instructions to skip: a match on __NR_exit skips 3, over the two other
    // tests and the trap, and lands on ALLOW. rt_sigreturn has to pass because the SIGSYS handler
    // itself returns through it.
    static sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog fprog{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    // Without privileges, the kernel accepts a filter only from a thread that has given up gaining
    // new ones.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // No SECCOMP_FILTER_FLAG_TSYNC: this thread only.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

}  // namespace

SystemCalls systemCallsMadeBy(const std::function<void()>& warmUp, const std::function<void()>& body) {
    SystemCalls result;
    struct sigaction action {};
    struct sigaction before {};
    action.sa_sigaction = onSystemCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, &before) != 0) {
        result.why = "SIGSYS could not be handled";
        return result;
    }
    trapped.store(0);
    bool filtered = false;
    std::thread t([&] {
        // Runs before the filter, so system calls needed only on first use are neither stopped nor
        // counted.
        warmUp();
        if (!filterThisThread()) return;
        filtered = true;
        counting.store(true);
        body();
        counting.store(false);
    });
    t.join();
    sigaction(SIGSYS, &before, nullptr);
    if (!filtered) {
        result.why = "the system refuses a seccomp filter here";
        return result;
    }
    result.counted = true;
    result.count = trapped.load();
    // Entries of numbers left by an earlier count are harmless, since only those below the new
    // count are read.
    for (int i = 0; i < std::min(result.count, kKept); ++i) result.made.push_back(numbers[i].load());
    return result;
}

#else

SystemCalls systemCallsMadeBy(const std::function<void()>&, const std::function<void()>&) {
    SystemCalls result;
    result.why = "system calls are counted only on x86-64 Linux, outside sanitizers";
    return result;
}

#endif

}  // namespace TestSupport
