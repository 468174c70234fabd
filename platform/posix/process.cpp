// Program start and the program-search facts on Linux: fork and exec with /dev/null as standard
// input, the launch directory entered through its descriptor, and the program ended with rooted.
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/errors.h"

extern char** environ;

namespace rooted {

namespace {

// The signals that end rooted when someone asks it to stop; each is passed on to the program, so
// that it ends with the process that started it.
constexpr int forwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The running program, for the signal handler; 0 when there is none to signal.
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

// The child between fork and exec. The program asks to be killed when rooted dies, and ends at
// once if rooted is already gone, since the request to be signalled came too late to cover that.
[[noreturn]] void becomeProgram(const programStart& start, char* const* argv, pid_t parent,
                                signalForwarding& signals, int startPipe, int readEnd) {
    signals.restoreHandlers();
    // An ignored signal stays ignored across exec; launch mode ignores SIGPIPE for itself only.
    if (start.DefaultBrokenPipe) ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &signals.Previous, nullptr);
    ::close(readEnd);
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

    signalForwarding signals;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return systemError("start program", errno);
    if (pid == 0)
        becomeProgram(start, argv.data(), parent, signals, raised, static_cast<int>(readEnd.get()));
    signals.forwardTo(pid);
    writeEnd.reset();

    int startError = 0;
    ssize_t got;
    while ((got = ::read(static_cast<int>(readEnd.get()), &startError, sizeof startError)) < 0 &&
           errno == EINTR) {
    }
    // The program is waited for without being reaped, so that the forwarding stops before its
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
