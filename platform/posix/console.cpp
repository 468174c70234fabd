// The standard streams as raw bytes on Linux.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(0, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return systemError("read standard input", errno);
    }
}

static error writeAllTo(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write standard stream", errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

error writeStandardOutput(std::string_view data) { return writeAllTo(1, data); }
error writeStandardError(std::string_view data) { return writeAllTo(2, data); }

}  // namespace rooted
