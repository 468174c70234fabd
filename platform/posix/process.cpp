// Program start and the program-search facts on Linux: a supervisor that forks and executes the
// program with /dev/null as standard input in the launch directory entered through its
// descriptor, and that ends the program and everything it started with rooted.
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/errors.h"

extern char** environ;

namespace rooted {

namespace {

// The signals that end rooted when someone asks it to stop; each is passed on to the supervisor,
// which passes it on to the program, so that it ends with the process that started it.
constexpr int forwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The running supervisor, for the signal handler; 0 when there is none to signal.
std::atomic<pid_t> runningProgram{0};

extern "C" void forwardSignal(int signal) {
    pid_t program = runningProgram.load();
    if (program > 0) ::kill(program, signal);
}

// Passes the terminating signals on for as long as it lives, and blocks them while a program is
// being created or reaped, so that none is lost and none reaches a process id that was reused.
// A signal that rooted was told to ignore stays ignored, for rooted and for the program alike.
struct signalForwarding {
    sigset_t Forwarded;
    sigset_t Previous;
    struct sigaction Saved[std::size(forwardedSignals)];
    bool Installed[std::size(forwardedSignals)] = {};

    signalForwarding() {
        sigemptyset(&Forwarded);
        for (int signal : forwardedSignals) sigaddset(&Forwarded, signal);
        ::sigprocmask(SIG_BLOCK, &Forwarded, &Previous);
        for (std::size_t i = 0; i < std::size(forwardedSignals); ++i) {
            if (::sigaction(forwardedSignals[i], nullptr, &Saved[i]) != 0 ||
                Saved[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction forward {};
            forward.sa_handler = forwardSignal;
            sigemptyset(&forward.sa_mask);
            forward.sa_flags = SA_RESTART;
            Installed[i] = ::sigaction(forwardedSignals[i], &forward, nullptr) == 0;
        }
    }
    ~signalForwarding() {
        ::sigprocmask(SIG_BLOCK, &Forwarded, nullptr);
        runningProgram.store(0);
        restoreHandlers();
        ::sigprocmask(SIG_SETMASK, &Previous, nullptr);
    }
    void restoreHandlers() {
        for (std::size_t i = 0; i < std::size(forwardedSignals); ++i)
            if (Installed[i]) ::sigaction(forwardedSignals[i], &Saved[i], nullptr);
    }
    void forwardTo(pid_t program) {
        runningProgram.store(program);
        ::sigprocmask(SIG_SETMASK, &Previous, nullptr);
    }
    void stopForwarding() {
        ::sigprocmask(SIG_BLOCK, &Forwarded, nullptr);
        runningProgram.store(0);
    }
};

// Writes the whole errno value to the start pipe and ends the child; only async-signal-safe calls.
[[noreturn]] void failStart(int pipe) {
    int code = errno;
    (void)!::write(pipe, &code, sizeof code);
    ::_exit(127);
}

// Closes descriptors first..last, one by one where the kernel has no close_range.
bool closeDescriptors(unsigned first, unsigned last) {
    if (first > last) return true;
    if (::syscall(SYS_close_range, first, last, 0u) == 0) return true;
    if (errno != ENOSYS) return false;
    struct rlimit limit;
    unsigned end = last;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= end)
        end = static_cast<unsigned>(limit.rlim_cur) - 1;
    for (unsigned fd = first; fd <= end && fd >= first; ++fd) ::close(static_cast<int>(fd));
    return true;
}

// The program's own process, between the supervisor's fork and exec. It asks to be killed when
// the supervisor dies, and ends at once if the supervisor is already gone, since the request to
// be signalled came too late to cover that. It leads a process group of its own, which is how
// the supervisor reaches what it starts.
[[noreturn]] void becomeProgram(const programStart& start, char* const* argv, pid_t parent,
                                signalForwarding& signals, int startPipe) {
    ::sigprocmask(SIG_SETMASK, &signals.Previous, nullptr);
    if (::setpgid(0, 0) != 0) failStart(startPipe);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failStart(startPipe);
    if (::getppid() != parent) ::raise(SIGKILL);
    int input = ::open("/dev/null", O_RDONLY);
    if (input < 0) failStart(startPipe);
    if (input != 0) {
        if (::dup2(input, 0) < 0) failStart(startPipe);
        ::close(input);
    }
    if (::fchdir(static_cast<int>(start.Directory)) != 0) failStart(startPipe);
    // Descriptors 0, 1 and 2 stay; every other one is closed, including any this process
    // inherited without close-on-exec, except the start pipe, which exec closes.
    const unsigned pipe = static_cast<unsigned>(startPipe);
    if (!closeDescriptors(3, pipe - 1) || !closeDescriptors(pipe + 1, ~0u)) failStart(startPipe);
    ::execve(start.Application.c_str(), argv, environ);
    failStart(startPipe);
}

// Calls `each` with every child of this process, zombies included: from the kernel's list of
// this thread's children, or, where the kernel keeps none, from the parent of every process.
// A child cannot be given another process's id before this process has reaped it, so the ids
// may be signalled. Only async-signal-safe calls.
template <typename visit>
void forEachChild(visit each) {
    char path[64] = "/proc/self/task/";
    {
        char digits[16];
        int n = 0;
        for (long tid = ::syscall(SYS_gettid); tid > 0 && n < 16; tid /= 10) digits[n++] = static_cast<char>('0' + tid % 10);
        std::size_t at = 16;
        while (n > 0) path[at++] = digits[--n];
        const char tail[] = "/children";
        for (char c : tail) path[at++] = c;
    }
    char buffer[4096];
    int list = ::open(path, O_RDONLY | O_CLOEXEC);
    if (list >= 0) {
        long pid = 0;
        ssize_t got;
        while ((got = ::read(list, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] >= '0' && buffer[i] <= '9') {
                    pid = pid * 10 + (buffer[i] - '0');
                } else if (pid > 0) {
                    each(static_cast<pid_t>(pid));
                    pid = 0;
                }
            }
        if (pid > 0) each(static_cast<pid_t>(pid));
        ::close(list);
        return;
    }
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    const pid_t self = ::getpid();
    char entries[4096];
    long got;
    while ((got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0) {
        for (long offset = 0; offset < got;) {
            const char* record = entries + offset;
            unsigned short length;
            std::memcpy(&length, record + 16, sizeof length);
            const char* name = record + 19;
            offset += length;
            if (name[0] < '1' || name[0] > '9') continue;
            char statPath[48] = "/proc/";
            std::size_t at = 6;
            for (const char* c = name; *c != '\0' && at < 40; ++c) statPath[at++] = *c;
            for (char c : "/stat") statPath[at++] = c;
            int stat = ::openat(proc, statPath + 6, O_RDONLY | O_CLOEXEC);
            if (stat < 0) continue;
            ssize_t n = ::read(stat, buffer, sizeof buffer - 1);
            ::close(stat);
            if (n <= 0) continue;
            // "pid (name) state ppid ...": the name may hold anything, so the fields after it
            // are found from the last parenthesis.
            const char* field = nullptr;
            for (ssize_t i = n - 1; i >= 0 && field == nullptr; --i)
                if (buffer[i] == ')') field = buffer + i + 1;
            if (field == nullptr || field + 4 > buffer + n) continue;
            long parent = 0;
            for (const char* c = field + 3; c < buffer + n && *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
            if (parent != self) continue;
            long pid = 0;
            for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
            each(static_cast<pid_t>(pid));
        }
    }
    ::close(proc);
}

// The exit status the supervisor passes on for a program that ended with `status`.
int passedOnStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

// Kills the program's process group and every process that has become the supervisor's child,
// again and again until none is left, since each one killed hands its own children to the
// supervisor. The program itself must not have been reaped yet: until it is, no other process
// can be given its process id, and so no other group can have the id that is signalled.
[[noreturn]] void endProgramTree(pid_t program) {
    ::kill(-program, SIGKILL);
    ::kill(program, SIGKILL);
    int passedOn = 128 + SIGKILL;
    for (;;) {
        forEachChild([](pid_t child) { ::kill(child, SIGKILL); });
        int status = 0;
        pid_t reaped = ::waitpid(-1, &status, 0);
        if (reaped == program) passedOn = passedOnStatus(status);
        if (reaped < 0 && errno == ECHILD) ::_exit(passedOn);
    }
}

// Between rooted and its program. It is the child subreaper of everything the program starts,
// so that a process the program leaves behind becomes its child rather than init's; it passes
// rooted's terminating signals on to the program; and it exits with the program's status.
// When rooted dies, which its end of the lifeline pipe shows, or when the program ends after
// rooted was asked to stop, it ends the program and everything it started. When the program
// ends by itself, what it started is left alone. Nothing but the program is ever executed here.
[[noreturn]] void superviseProgram(const programStart& start, char* const* argv,
                                   signalForwarding& signals, int startPipe, int lifeline) {
    signals.restoreHandlers();
    // An ignored signal stays ignored across exec; launch mode ignores SIGPIPE for itself only.
    if (start.DefaultBrokenPipe) ::signal(SIGPIPE, SIG_DFL);
    sigset_t watched = signals.Forwarded;
    sigaddset(&watched, SIGCHLD);
    if (::sigprocmask(SIG_BLOCK, &watched, nullptr) != 0) failStart(startPipe);
    int events = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (events < 0) failStart(startPipe);
    // Its own process group, so that a signal meant for rooted's group reaches the program once,
    // passed on by rooted.
    if (::setpgid(0, 0) != 0) failStart(startPipe);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) failStart(startPipe);
    const pid_t self = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) failStart(startPipe);
    if (program == 0) becomeProgram(start, argv, self, signals, startPipe);
    // Done before the program runs, whichever process gets to run first.
    (void)::setpgid(program, program);
    ::close(startPipe);

    bool askedToStop = false;
    for (;;) {
        pollfd watch[2] = {{lifeline, POLLIN, 0}, {events, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0 && errno != EINTR) endProgramTree(program);
        // Rooted never writes to the lifeline; it can only become readable by rooted's end.
        if (watch[0].revents != 0) endProgramTree(program);
        signalfd_siginfo info;
        while (::read(events, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            for (std::size_t i = 0; i < std::size(forwardedSignals); ++i)
                if (static_cast<int>(info.ssi_signo) == forwardedSignals[i] && signals.Installed[i]) {
                    ::kill(program, forwardedSignals[i]);
                    askedToStop = true;
                }
        }
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(program), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == program) {
            if (askedToStop) endProgramTree(program);
            int status = 0;
            while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(passedOnStatus(status));
        }
        // Processes the program left behind that have ended since; the program itself is not
        // among them, having been seen still running above.
        forEachChild([program](pid_t child) {
            if (child != program) (void)::waitpid(child, nullptr, WNOHANG);
        });
    }
}

}  // namespace

pathFlavour systemPathFlavour() { return pathFlavour::posix; }

candidateInfo probeCandidate(std::string_view path) {
    candidateInfo info;
    std::string text(path);
    if (text.empty() || text.find('\0') != std::string::npos) return info;
    struct stat st;
    if (::stat(text.c_str(), &st) != 0) return info;
    info.Exists = true;
    info.Directory = S_ISDIR(st.st_mode);
    info.Regular = S_ISREG(st.st_mode);
    info.Executable = ::access(text.c_str(), X_OK) == 0;
    return info;
}

bool sameFile(std::string_view a, std::string_view b) {
    std::string first(a), second(b);
    struct stat sa, sb;
    if (::stat(first.c_str(), &sa) != 0 || ::stat(second.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> environmentVariable(std::string_view name) {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string currentDirectory() {
    std::string path(PATH_MAX, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr) return ".";
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

std::string commandInterpreter() { return {}; }

result<std::uint32_t> runProgram(const programStart& start) {
    for (const std::string& argument : start.Arguments)
        if (argument.find('\0') != std::string::npos) return fail(errorKind::invalidName, "argument holds a NUL byte");
    if (start.Application.find('\0') != std::string::npos) return fail(errorKind::invalidName, "program holds a NUL byte");

    std::vector<char*> argv;
    for (const std::string& argument : start.Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed start through this pipe; exec closes it. It lives above the
    // standard descriptors, whichever of them this process was started without.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return systemError("prepare program start", errno);
    ownedHandle readEnd(pipeEnds[0]), firstWriteEnd(pipeEnds[1]);
    int raised = ::fcntl(pipeEnds[1], F_DUPFD_CLOEXEC, 3);
    if (raised < 0) return systemError("prepare program start", errno);
    ownedHandle writeEnd(raised);
    firstWriteEnd.reset();

    // The supervisor holds the reading end and learns of rooted's death by its end; nothing
    // else is given either end.
    int lifeEnds[2];
    if (::pipe2(lifeEnds, O_CLOEXEC) != 0) return systemError("prepare program start", errno);
    ownedHandle lifeRead(lifeEnds[0]), lifeWrite(lifeEnds[1]);

    signalForwarding signals;
    pid_t pid = ::fork();
    if (pid < 0) return systemError("start program", errno);
    if (pid == 0) {
        ::close(static_cast<int>(readEnd.get()));
        ::close(lifeEnds[1]);
        superviseProgram(start, argv.data(), signals, raised, lifeEnds[0]);
    }
    signals.forwardTo(pid);
    writeEnd.reset();
    lifeRead.reset();

    int startError = 0;
    ssize_t got;
    while ((got = ::read(static_cast<int>(readEnd.get()), &startError, sizeof startError)) < 0 &&
           errno == EINTR) {
    }
    // The supervisor is waited for without being reaped, so that the forwarding stops before its
    // process id can be given to another process.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR) return systemError("wait for program", errno);
    signals.stopForwarding();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return systemError("wait for program", errno);
    if (got == static_cast<ssize_t>(sizeof startError)) return systemError("start program", startError);
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
    return fail(errorKind::io, "program ended in an unknown way");
}

}  // namespace rooted
