// The standard streams as raw bytes on Linux.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/errors.h"

namespace rooted {

void prepareStandardStreams() {
    // A peer that closes our standard output must end the service through a failed write, not
    // through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // A write cut short by a file-size limit must come back as a short count and an error.
    std::signal(SIGXFSZ, SIG_IGN);
    // A request line or a response can be megabytes long; through a pipe of the default 64 KiB
    // it would cost dozens of wake-ups each. A larger pipe is only asked for, never required.
    for (int stream : {0, 1}) {
        struct stat st;
        if (::fstat(stream, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(stream, F_SETPIPE_SZ, 1 << 20);
    }
}

bool ignoreBrokenPipe() {
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, &previous) != 0) return false;
    return (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
}

namespace {

// A stream the caller made non-blocking is waited on until it is ready, as a blocking one would
// be; poll ends the wait for a closed peer too, and the next call then reports it.
bool waitUntilReady(int fd, short events) {
    pollfd ready{fd, events, 0};
    for (;;) {
        if (::poll(&ready, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool mustWait(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

error writeAllTo(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (mustWait(errno) && waitUntilReady(fd, POLLOUT)) continue;
            return systemError("write standard stream", errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(0, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (mustWait(errno) && waitUntilReady(0, POLLIN)) continue;
        return systemError("read standard input", errno);
    }
}

error writeStandardOutput(std::string_view data) { return writeAllTo(1, data); }
error writeStandardError(std::string_view data) { return writeAllTo(2, data); }

}  // namespace rooted
