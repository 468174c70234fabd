// The attack-test helpers on Linux: renameat2, /proc/self/fd, and a child started with its
// standard output closed or under RLIMIT_FSIZE.
#include "support/attack.h"
#include "support/posix/child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace rooted::testing {

namespace {

// Changes names in a tree in single atomic steps, handles named pipes, counts open descriptors,
// and runs the program as a child under a closed output or a resource limit. Each run puts the
// input in an unlinked temporary file, forks, rewires descriptors 0 to 2 in the child, sets any
// limit there and executes the program, while the parent reaps it through reapBefore. Output sent
// to a pipe is read before the reaping, output sent to files after it. A child status of 122 means
// the limit could not be set, 121 that the program could not be executed.
int renameFlags(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

void writeAll(int fd, std::string_view data) {
    // A write may take only part of the data, so the view shrinks until nothing is left. An
    // interrupted call is repeated; another failure ends the loop, and the caller is not told.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string readAll(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string out;
    (void)readBefore(fd, out, deadline, "rooted's output");
    return out;
}

// Starts the program with `input` in a file on its standard input (so it can never block the
// test), standard error discarded, and standard output given by `output`.
pid_t startWithInput(std::string_view input, int output, const rlimit* fileLimit) {
    char name[] = "/tmp/rooted-input-XXXXXX";
    int in = ::mkstemp(name);
    if (in < 0) return -1;
    ::unlink(name);
    // The name is already unlinked, so the file lasts only as long as its descriptors. Writing
    // leaves the offset at the end, and the child shares that offset, hence the rewind before the
    // fork.
    writeAll(in, input);
    ::lseek(in, 0, SEEK_SET);
    pid_t pid = ::fork();
    if (pid == 0) {
        giveChildDefaultSignals();
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(output, 1);
        ::dup2(null, 2);
        // A limit survives exec, so set here it binds the program and leaves the test process
        // alone.
        if (fileLimit != nullptr && ::setrlimit(RLIMIT_FSIZE, fileLimit) != 0) ::_exit(122);
        char* argv[] = {const_cast<char*>(ROOTED_BINARY), nullptr};
        ::execv(argv[0], argv);
        ::_exit(121);
    }
    ::close(in);
    return pid;
}

}  // namespace

bool exchangeNames(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Both names must exist. The kernel swaps them in one step, so at no moment is either name
    // missing.
    return renameFlags(a, b, RENAME_EXCHANGE) == 0;
}

bool canExchangeNames(const std::filesystem::path& directory) {
    auto a = directory / ".exchange-probe-a";
    auto b = directory / ".exchange-probe-b";
    std::error_code e;
    std::filesystem::create_directory(a, e);
    std::filesystem::create_directory(b, e);
    // Support depends on the kernel and the file system, so the swap is tried in the very
    // directory asked about. Both probes are empty directories, so they can be removed whether or
    // not they changed places.
    bool works = exchangeNames(a, b);
    std::filesystem::remove(a, e);
    std::filesystem::remove(b, e);
    return works;
}

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return renameFlags(from, to, RENAME_NOREPLACE) == 0;
}

bool makeNamedPipe(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

void releaseNamedPipeWaiters(const std::filesystem::path& path) {
    std::signal(SIGPIPE, SIG_IGN);
    // Opening for reading and writing supplies both ends at once, which releases an open that
    // waits for the other end. The pause gives the waiters time to get through before this
    // descriptor closes.
    int both = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (both < 0) return;
    ::usleep(50 * 1000);
    char buffer[4096];
    // Drains what writers left. This process holds a write end itself, so without O_NONBLOCK the
    // read on an empty pipe would wait forever instead of failing and ending the loop.
    while (::read(both, buffer, sizeof buffer) > 0) {
    }
    ::close(both);
}

long openHandleCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    long count = 0;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the descriptor of the listing itself
}

programRun runRootedWithOutputClosed(std::string_view input) {
    programRun run;
    int out[2];
    // O_CLOEXEC closes the child's spare copies at exec, while the copy dup2 puts on descriptor 1
    // stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    ::close(out[0]);  // the reader is gone before the first response
    pid_t pid = startWithInput(input, out[1], nullptr);
    ::close(out[1]);
    if (pid < 0) return run;
    run.Started = true;
    run.Status = reapBefore(pid, processDeadline(), "rooted");
    return run;
}

programRun runRootedWithFileSizeLimit(std::string_view input, std::uint64_t limitBytes) {
    programRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    // The hard limit equals the soft one, so an unprivileged program cannot raise it again.
    rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
    pid_t pid = startWithInput(input, out[1], &limit);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return run;
    }
    run.Started = true;
    const auto deadline = processDeadline();
    // Reading comes before reaping, because a child that fills the pipe would block and not end.
    // The end of output shows only once the parent's own write end is closed, as above.
    run.Output = readAll(out[0], deadline);
    ::close(out[0]);
    run.Status = reapBefore(pid, deadline, "rooted");
    return run;
}

programRun runRootedWithAddressSpaceLimit(const std::vector<std::string>& arguments, std::string_view input,
                                          std::uint64_t limitBytes) {
    programRun run;
    char inName[] = "/tmp/rooted-input-XXXXXX", outName[] = "/tmp/rooted-output-XXXXXX",
         errName[] = "/tmp/rooted-errors-XXXXXX";
    int in = ::mkstemp(inName), out = ::mkstemp(outName), err = ::mkstemp(errName);
    for (const char* name : {inName, outName, errName}) ::unlink(name);
    if (in < 0 || out < 0 || err < 0) return run;
    writeAll(in, input);
    ::lseek(in, 0, SEEK_SET);
    std::vector<std::string> argvText{ROOTED_PLAIN_BINARY};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of argvText, which must not change or go away before
    // the exec.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        giveChildDefaultSignals();
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(122);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(in);
    if (pid > 0) {
        run.Started = true;
        const auto deadline = processDeadline();
        run.Status = reapBefore(pid, deadline, "rooted");
        // The child wrote through the same file offsets, which now stand at the end, so each file
        // is rewound before it is read.
        for (auto [fd, into] : {std::pair{out, &run.Output}, std::pair{err, &run.Errors}}) {
            ::lseek(fd, 0, SEEK_SET);
            *into = readAll(fd, deadline);
        }
    }
    ::close(out);
    ::close(err);
    return run;
}

}  // namespace rooted::testing
