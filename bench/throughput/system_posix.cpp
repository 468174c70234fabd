// The throughput driver on Linux: the program runs behind two pipes, and the floor makes the raw
// system calls (openat2 element by element, fstat, pread, getdents64, statx, the inode generation
// where the file system keeps one, ftruncate, write, close).
#include "bench/throughput/system.h"
#include "platform/confine.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rooted::bench {

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The peak resident set of a live process. The child's own rusage would not do: a child started
// with vfork semantics inherits its parent's high-water mark.
std::uint64_t peakResident(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) break;
    std::fclose(file);
    return kib * 1024;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Starts `program` with no arguments on the two pipe ends given as its standard input and output,
// and closes them here, whether or not it started. The value is posix_spawn's.
int startOnPipes(const std::string& program, int input, int output, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(output);
    return spawned;
}

}  // namespace

namespace {

// Feeds the child at the given pace, reads every response line and reaps it; the child's CPU is
// what the system charged it. Standard input stays open until every response is in, so the child
// is still alive, its memory intact, when its peak is read.
serviceRun drive(pid_t pid, int to, int from, std::string_view header, std::string_view body, std::uint64_t count,
                 pacing pace, std::string* kept, std::chrono::steady_clock::time_point started) {
    serviceRun run;
    responseCounter counter;
    static char buffer[1 << 20];
    auto readSome = [&] {
        for (;;) {
            ssize_t n = ::read(from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            counter.feed(buffer, static_cast<std::size_t>(n));
            if (kept) kept->append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    };
    const std::uint64_t expected = count + 1;
    if (pace == pacing::ahead) {
        // The requests go in on their own thread so the child never waits for its next line while
        // the driver is busy reading a response.
        std::thread writer([&] {
            if (writeAll(to, header))
                for (std::uint64_t i = 0; i < count; ++i)
                    if (!writeAll(to, body)) break;
        });
        while (counter.Lines < expected && readSome()) {
        }
        writer.join();
    } else {
        for (std::uint64_t i = 0; i < expected; ++i) {
            if (!writeAll(to, i == 0 ? header : body)) break;
            while (counter.Lines <= i && readSome()) {
            }
            if (counter.Lines <= i) break;
        }
    }
    run.PeakBytes = peakResident(pid);
    ::close(to);
    while (readSome()) {
    }
    ::close(from);

    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.Responses = counter.Lines;
    run.Errors = counter.Errors;
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.Ok) run.Problem = "the child did not exit with status 0";
    return run;
}

}  // namespace

serviceRun runProgram(const std::string& program, std::string_view header, std::string_view body,
                      std::uint64_t count, pacing pace, std::string* kept) {
    serviceRun run;
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        run.Problem = "pipe failed";
        return run;
    }
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = startOnPipes(program, in[0], out[1], pid);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        run.Problem = "cannot start " + program;
        return run;
    }
    return drive(pid, in[1], out[0], header, body, count, pace, kept, started);
}

bool protocolFloorApplies() { return true; }

bool goalsApply() { return true; }

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace {

// One element, opened as the program opens it: with openat2 and its mount check where the kernel
// offers it, with openat where it does not.
int openOne(int parent, const char* name, int flags, mode_t permissions = 0) {
    static const bool haveOpenat2 = [] {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        long probe = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (probe >= 0) ::close(static_cast<int>(probe));
        return probe >= 0;
    }();
    if (!haveOpenat2) return ::openat(parent, name, flags, permissions);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? permissions : 0;
    how.resolve = RESOLVE_NO_XDEV;
    return static_cast<int>(::syscall(SYS_openat2, parent, name, &how, sizeof how));
}

// Opens every element but the last as the resolver does (a directory, never following a link),
// closing each parent once its child is open, and returns the last element's parent.
int openParents(int root, const floorTask& task) {
    int directory = root;
    for (std::size_t i = 0; i + 1 < task.Elements.size(); ++i) {
        int next = openOne(directory, task.Elements[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory != root) ::close(directory);
        if (next < 0) return -1;
        directory = next;
    }
    return directory;
}

int openLast(int root, const floorTask& task, int flags, mode_t permissions = 0) {
    int parent = openParents(root, task);
    if (parent < 0) return -1;
    int opened = openOne(parent, task.Elements.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (parent != root) ::close(parent);
    return opened;
}

long long readOnce(int root, const floorTask& task, char* buffer) {
    int file = openLast(root, task, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (file < 0) return -1;
    struct stat st;
    if (::fstat(file, &st) != 0) return -1;
    // Up to the checked size when the file is smaller than the budget, as the program reads: the
    // call that would only find the end is spared on both sides.
    std::size_t wanted = task.ReadBudget;
    if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) < wanted) wanted = static_cast<std::size_t>(st.st_size);
    std::size_t total = 0;
    while (total < wanted) {
        ssize_t n = ::pread(file, buffer + total, wanted - total, static_cast<off_t>(total));
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(file);
    return static_cast<long long>(total);
}

// Reads records until 1001 entries other than "." and ".." are in, or the directory ends; each
// directory among them is asked whether it is the root of a mount, as the listing does.
long long listOnce(int root, const floorTask& task, char* buffer, std::size_t size) {
    int directory = openLast(root, task, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (directory < 0) return -1;
    long long entries = 0;
    while (entries < 1001) {
        long n = ::syscall(SYS_getdents64, directory, buffer, size);
        if (n <= 0) break;
        for (long at = 0; at < n && entries < 1001;) {
            unsigned short length;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
                ++entries;
                struct statx sx;
                if (buffer[at + 18] == DT_DIR)
                    (void)::statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0, &sx);
            }
            at += length;
        }
    }
    ::close(directory);
    return entries;
}

long long writeOnce(int root, const floorTask& task) {
    // One open for writing, which itself refuses a link in the last element.
    struct stat st;
    int file = openLast(root, task, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600);
    if (file < 0) return -1;
    if (::fstat(file, &st) != 0 || ::ftruncate(file, 0) != 0 || !writeAll(file, task.Data)) return -1;
    ::close(file);
    return static_cast<long long>(task.Data.size());
}

long long inspectOnce(const floorTask& task) {
    // The root is opened again by its path for reading, as the program opens an approved root,
    // and its identity read, as for every inspect.
    int root = ::open(task.Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    struct stat st;
    if (::fstat(root, &st) != 0) return -1;
    int directory = openLast(root, task, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    ::close(root);
    if (directory < 0) return -1;
    // The directory's type, identity and birth time in one query, and its inode generation where
    // the file system keeps one, as the digest needs them.
    struct statx sx;
    if (::statx(directory, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BTIME, &sx) != 0)
        return -1;
    static const bool keepsGeneration = [&] {
        int generation = 0;
        return ::ioctl(directory, FS_IOC_GETVERSION, &generation) == 0;
    }();
    int generation = 0;
    if (keepsGeneration && ::ioctl(directory, FS_IOC_GETVERSION, &generation) != 0) return -1;
    ::close(directory);
    return 1;
}

// One request's calls beneath the root the run holds open; `buffer` holds at least 32768 bytes
// and the read budget.
long long floorOnce(int root, const floorTask& task, char* buffer) {
    switch (task.Kind) {
    case floorKind::readFile: return readOnce(root, task, buffer);
    case floorKind::listDirectory: return listOnce(root, task, buffer, 32768);
    case floorKind::writeOverwrite: return writeOnce(root, task);
    case floorKind::inspectDirectory: return inspectOnce(task);
    }
    return -1;
}

// In a forked floor child: the parent's pipe ends closed, both of its own asked for 1 MiB as the
// program asks, and the run's root opened, which is returned; the child ends if it cannot be.
int enterFloorChild(const floorTask& task, const int (&input)[2], const int (&output)[2]) {
    ::close(input[1]);
    ::close(output[0]);
    ::fcntl(input[0], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(output[1], F_SETPIPE_SZ, 1 << 20);
    const int root = ::open(task.Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) ::_exit(1);
    return root;
}

}  // namespace

long long runFloor(const floorTask& task, std::uint64_t count) {
    int root = ::open(task.Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    std::vector<char> buffer(std::max<std::size_t>(task.ReadBudget, 32768));
    long long moved = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        long long n = floorOnce(root, task, buffer.data());
        if (n < 0) {
            moved = -1;
            break;
        }
        moved += n;
    }
    ::close(root);
    return moved;
}

serviceRun runProtocolFloor(const floorTask& task, std::string_view header, std::string_view body,
                            std::uint64_t count, std::string_view headerReply, std::string_view reply,
                            pacing pace, bool walled) {
    serviceRun run;
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        run.Problem = "pipe failed";
        return run;
    }
    auto started = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        const int root = enterFloorChild(task, in, out);
        if (walled) {
            // The run fails unless each layer the kernel offers is up: the directory above the
            // root can no longer be opened for reading, and no socket can be made.
            const std::string above = task.Root.substr(0, task.Root.find_last_of('/') + 1);
            const nativeHandle roots[] = {static_cast<nativeHandle>(root)};
            const auto wall = confineToRoots(roots);
            if (!wall.ok()) ::_exit(1);
            if (wall.Value.LandlockAbi > 0 && ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) >= 0) ::_exit(1);
            if (wall.Value.SystemCallFilter && ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0) ::_exit(1);
        }
        std::vector<char> scratch(std::max<std::size_t>(task.ReadBudget, 32768));
        // Room for the longest line the protocol allows and a read beyond it; pages never
        // touched cost nothing. A line is only split at its line feed: nothing is decoded.
        const std::size_t capacity = std::size_t(8) << 20;
        std::unique_ptr<char[]> lines(new char[capacity]);
        std::size_t begin = 0, end = 0, scanned = 0;
        bool first = true;
        for (;;) {
            const void* lf = std::memchr(lines.get() + scanned, '\n', end - scanned);
            if (lf != nullptr) {
                begin = static_cast<std::size_t>(static_cast<const char*>(lf) - lines.get()) + 1;
                scanned = begin;
                if (!first && floorOnce(root, task, scratch.data()) < 0) ::_exit(1);
                if (!writeAll(out[1], first ? headerReply : reply)) ::_exit(1);
                first = false;
                continue;
            }
            scanned = end;
            if (begin > 0 && (end - begin <= 4096 || capacity - end < capacity / 4)) {
                std::memmove(lines.get(), lines.get() + begin, end - begin);
                end -= begin;
                scanned = end;
                begin = 0;
            }
            ssize_t n = ::read(in[0], lines.get() + end, capacity - end);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(0);
            end += static_cast<std::size_t>(n);
        }
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        run.Problem = "fork failed";
        return run;
    }
    return drive(pid, in[1], out[0], header, body, count, pace, nullptr, started);
}

namespace {

double microsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Reads until a whole line is in; what follows a line feed is kept for the next call.
struct lineIn {
    int Fd = -1;
    std::string Pending;
    bool next(std::string& line) {
        char chunk[65536];
        for (;;) {
            std::size_t lf = Pending.find('\n');
            if (lf != std::string::npos) {
                line.assign(Pending, 0, lf + 1);
                Pending.erase(0, lf + 1);
                return true;
            }
            ssize_t n = ::read(Fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Pending.append(chunk, static_cast<std::size_t>(n));
        }
    }
};

// Sends each line and waits for its answer; the first exchange (the header) is not timed.
void exchange(int to, int from, std::string_view header, std::string_view body, std::uint64_t count,
              roundTrips& out) {
    lineIn in{from, {}};
    std::string line;
    if (!writeAll(to, header) || !in.next(line)) {
        out.Problem = "no answer to the first line";
        return;
    }
    out.Micros.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto sent = std::chrono::steady_clock::now();
        if (!writeAll(to, body) || !in.next(line)) {
            out.Problem = "no answer to request " + std::to_string(i);
            return;
        }
        out.Micros.push_back(microsBetween(sent, std::chrono::steady_clock::now()));
    }
    out.LastResponse = line;
    out.Ok = true;
}

}  // namespace

roundTrips timeProgramRoundTrips(const std::string& program, std::string_view header, std::string_view body,
                                 std::uint64_t count) {
    roundTrips out;
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], back[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(back, O_CLOEXEC) != 0) {
        out.Problem = "pipe failed";
        return out;
    }
    pid_t pid = 0;
    int spawned = startOnPipes(program, in[0], back[1], pid);
    if (spawned == 0) exchange(in[1], back[0], header, body, count, out);
    else out.Problem = "cannot start " + program;
    ::close(in[1]);
    ::close(back[0]);
    int status = 0;
    if (spawned == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return out;
}

roundTrips timeFloorRoundTrips(const floorTask& task, std::string_view body, std::string_view reply,
                               std::uint64_t count) {
    roundTrips out;
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], back[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(back, O_CLOEXEC) != 0) {
        out.Problem = "pipe failed";
        return out;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // The echo: the program's own pipe set-up, then per line the task's calls and the reply.
        const int root = enterFloorChild(task, in, back);
        std::vector<char> buffer(std::max<std::size_t>(task.ReadBudget, 32768));
        lineIn requests{in[0], {}};
        std::string line;
        bool first = true;
        while (requests.next(line)) {
            if (!first && floorOnce(root, task, buffer.data()) < 0) ::_exit(1);
            first = false;
            if (!writeAll(back[1], reply)) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(in[0]);
    ::close(back[1]);
    if (pid > 0) exchange(in[1], back[0], body, body, count, out);
    else out.Problem = "fork failed";
    ::close(in[1]);
    ::close(back[0]);
    int status = 0;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (out.Ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            out.Ok = false;
            out.Problem = "the floor failed";
        }
    }
    return out;
}

}  // namespace rooted::bench
