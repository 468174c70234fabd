// Bounded waits on the processes and pipes of the tests, and the child's signal dispositions.
#include "support/posix/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rooted::testing {

// Resets signal handling in a forked child and lets a test wait for the child's output or exit
// without hanging. Both waits take an absolute deadline, so one value can cover a read and the
// reaping after it. When it passes, both record a test failure, but only reapBefore kills the
// process, so a caller whose read timed out must still reap.
void giveChildDefaultSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT, SIGXFSZ, SIGCHLD}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&set, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::uint32_t reapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, const char* what) {
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return 255;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << what << " was still running after " << processLimit.count()
                          << " s; killed";
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit with 3 gives 3, and death by SIGKILL, signal 9, gives 137.
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
    return 255;
}

bool readBefore(int fd, std::string& into, std::chrono::steady_clock::time_point deadline,
                const char* what, bool oneLine) {
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
        // The time left is worked out anew each round, so interruptions do not extend the wait.
        // Less than a millisecond rounds down to 0 and counts as run out.
        int ready = left.count() > 0 ? ::poll(&watch, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            ADD_FAILURE() << what << " did not end within " << processLimit.count() << " s";
            return false;
        }
        // Reading single bytes leaves whatever follows the line feed in the pipe.
        ssize_t n = ::read(fd, buffer, oneLine ? 1 : sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        into.append(buffer, static_cast<std::size_t>(n));
        if (oneLine && buffer[0] == '\n') return true;
    }
}

}  // namespace rooted::testing
