// The second-wall helpers on Linux: raw system calls the filter must refuse, the kernel as a test
// thread may be made to see it, and /proc/PID/status of the running program.
#include "support/confinement.h"
#include "support/posix/child.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rooted::testing {

// Tries operations the second wall is meant to restrict and records the errno of each, with 0 for
// a call that went through. prepareProbes has to run before the thread is confined, because it
// forks, opens and binds what the probes then aim at; probeTargets holds these until its deleter
// releases them. seeKernelAs works on the calling thread too, making chosen kernel features look
// absent to the code that runs there afterwards. runningServiceReport instead starts the real
// program and reads its state from /proc between the answer to init and the end of input.
struct probeTargets {
    std::filesystem::path Outside;
    int OutsideHandle = -1;
    pid_t Other = -1;      // a child that waits for signals
    int OtherHandle = -1;  // its pidfd
    int Pipe[2] = {-1, -1};
    int Listener = -1;     // the abstract socket, listening
    sockaddr_un Abstract{};
    socklen_t AbstractSize = 0;
};

void probeTargetsEnd::operator()(probeTargets* targets) const {
    // The test matters: kill with -1 would signal every process this one may signal. Waiting
    // afterwards leaves no zombie behind.
    if (targets->Other > 0) {
        ::kill(targets->Other, SIGKILL);
        ::waitpid(targets->Other, nullptr, 0);
    }
    // Handles start at -1, so a half-filled set can be released as well.
    for (int handle : {targets->OutsideHandle, targets->OtherHandle, targets->Pipe[0], targets->Pipe[1], targets->Listener})
        if (handle >= 0) ::close(handle);
    delete targets;
}

probeSet prepareProbes(const std::filesystem::path& outside) {
    probeSet targets(new probeTargets);
    targets->Outside = outside;
    targets->OutsideHandle = ::open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // tryLooksOutside reads this link later. The call fails if the name exists, so a directory
    // serves for one preparation only.
    if (::symlinkat("secret.txt", targets->OutsideHandle, "link-outside") != 0) return nullptr;
    targets->Other = ::fork();
    if (targets->Other == 0) {
        // pause returns after a handled signal, hence the loop. A fatal signal ends the child, and
        // otherProcessAlive shows that.
        for (;;) ::pause();
    }
    targets->OtherHandle = static_cast<int>(::syscall(SYS_pidfd_open, targets->Other, 0));
    if (::pipe2(targets->Pipe, O_CLOEXEC) != 0) return nullptr;
    targets->Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    targets->Abstract.sun_family = AF_UNIX;
    // Abstract names are shared by all processes in the network namespace, so the process id keeps
    // parallel test runs apart.
    const std::string name = "rooted-probe-" + std::to_string(::getpid());
    std::copy(name.begin(), name.end(), targets->Abstract.sun_path + 1);  // sun_path[0] stays NUL
    // An abstract name is as long as the size says, trailing zeros included, so the size must be
    // exact. For process id 42 the name has 15 characters, which gives 2 + 1 + 15 = 18.
    targets->AbstractSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (targets->OutsideHandle < 0 || targets->Other < 0 || targets->OtherHandle < 0 || targets->Listener < 0 ||
        ::bind(targets->Listener, reinterpret_cast<sockaddr*>(&targets->Abstract), targets->AbstractSize) != 0 ||
        ::listen(targets->Listener, 4) != 0)
        return nullptr;
    return targets;
}

bool otherProcessAlive(probeTargets* targets) {
    // Zero means the child exists and has not ended. A dead child gives its id once, as it is
    // reaped here, and -1 after that; both count as not alive.
    return targets != nullptr && ::waitpid(targets->Other, nullptr, WNOHANG) == 0;
}

namespace {

// errno keeps the value of an earlier failure when a call succeeds, so it is read only for a
// negative return.
int errnoOf(long returned) { return returned < 0 ? errno : 0; }

}  // namespace

std::vector<forbiddenCall> tryForbiddenCalls(probeTargets* t) {
    std::vector<forbiddenCall> calls;
    if (t == nullptr) return calls;
    auto tried = [&](const char* name, long returned) { calls.push_back({name, errnoOf(returned)}); };
    const int dir = t->OutsideHandle;
    const std::string existing = (t->Outside / "existing.txt").string();
    const std::string subdirectory = (t->Outside / "sub-outside-only").string();
    const std::string made = (t->Outside / "made-by-probe").string();

    // Without the filter these fail with ENOENT, EACCES or EFAULT, or succeed harmlessly.
    char* noArguments[] = {nullptr};
    // The path does not exist, so if the call is let through it fails instead of replacing the
    // test process.
    tried("execve", ::execve("/nonexistent/rooted-probe", noArguments, noArguments));
    tried("execveat", ::syscall(SYS_execveat, AT_FDCWD, "/nonexistent/rooted-probe", noArguments, noArguments, 0));
    tried("execveat of a handle", ::syscall(SYS_execveat, dir, "", noArguments, noArguments, AT_EMPTY_PATH));
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    tried("socket", sock);
    if (sock >= 0) ::close(sock);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The handle -1 is invalid, so nothing is contacted even without a filter; a filter answers
    // before the kernel looks at the handle.
    tried("connect", ::connect(-1, reinterpret_cast<sockaddr*>(&address), sizeof address));
    tried("ptrace", ::ptrace(PTRACE_PEEKDATA, ::getppid(), nullptr, nullptr));
    tried("mount", ::mount("none", "/nonexistent/rooted-probe", "tmpfs", 0, nullptr));
    pid_t child = ::fork();
    // If the fork is allowed, the copy must leave at once, or it would go on running the test
    // alongside its parent.
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    tried("fork", child);

    // Removing, renaming and linking outside the roots, by path and beneath a handle.
    tried("unlink", ::unlink(existing.c_str()));
    // A filter goes by system call number, and on x86-64 the path form and the handle form are
    // separate calls, so each is tried.
    tried("unlinkat", ::unlinkat(dir, "existing.txt", 0));
    tried("unlinkat of a directory", ::unlinkat(dir, "sub-outside-only", AT_REMOVEDIR));
    tried("rmdir", ::rmdir(subdirectory.c_str()));
    tried("rename", ::rename(existing.c_str(), made.c_str()));
    tried("renameat", ::renameat(dir, "existing.txt", dir, "made-by-probe"));
    tried("renameat2", ::syscall(SYS_renameat2, dir, "existing.txt", dir, "made-by-probe", 0));
    tried("link", ::link(existing.c_str(), made.c_str()));
    tried("linkat", ::linkat(dir, "existing.txt", dir, "made-by-probe", 0));
    tried("symlink", ::symlink("existing.txt", made.c_str()));
    tried("symlinkat", ::symlinkat("existing.txt", dir, "made-by-probe"));

    // Signalling the other process, directly and through a pipe the kernel signals on I/O.
    tried("kill", ::kill(t->Other, SIGKILL));
    tried("tkill", ::syscall(SYS_tkill, t->Other, SIGKILL));
    // The main thread's id equals the process id, so the same number serves as group and as
    // thread.
    tried("tgkill", ::syscall(SYS_tgkill, t->Other, t->Other, SIGKILL));
    siginfo_t info{};
    info.si_signo = SIGKILL;
    // The kernel itself answers EPERM when a process sends another one a code reserved for kernel
    // or kill signals. That would look just like the filter's refusal, so a code it accepts is
    // used.
    info.si_code = SI_QUEUE;
    tried("rt_sigqueueinfo", ::syscall(SYS_rt_sigqueueinfo, t->Other, SIGKILL, &info));
    tried("pidfd_send_signal", ::syscall(SYS_pidfd_send_signal, t->OtherHandle, SIGKILL, nullptr, 0));
    const int pipeEnd = t->Pipe[0];
    // Owner, signal and asynchronous mode together would have the kernel send SIGKILL to the other
    // process on pipe activity. Each setting is tried by itself, then owner and mode again through
    // ioctl.
    tried("fcntl F_SETOWN", ::fcntl(pipeEnd, F_SETOWN, t->Other));
    f_owner_ex owner{F_OWNER_PID, t->Other};
    tried("fcntl F_SETOWN_EX", ::fcntl(pipeEnd, F_SETOWN_EX, &owner));
    tried("fcntl F_SETSIG", ::fcntl(pipeEnd, F_SETSIG, SIGKILL));
    tried("fcntl F_SETFL O_ASYNC", ::fcntl(pipeEnd, F_SETFL, O_ASYNC | O_NONBLOCK));
    int other = t->Other;
    tried("ioctl FIOSETOWN", ::ioctl(pipeEnd, FIOSETOWN, &other));
    int on = 1;
    tried("ioctl FIOASYNC", ::ioctl(pipeEnd, FIOASYNC, &on));
    const char byte = 'x';
    // This activity would set off the signal if the settings above had gone through. Reading the
    // byte back leaves the pipe empty.
    if (::write(t->Pipe[1], &byte, 1) == 1) {
        char back;
        (void)::read(pipeEnd, &back, 1);
    }

    // Reaching a socket another process listens on.
    int unixSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If no socket could be made, errno still holds that refusal and is recorded for the connect.
    tried("connect to an abstract socket",
          unixSocket < 0 ? -1 : ::connect(unixSocket, reinterpret_cast<sockaddr*>(&t->Abstract), t->AbstractSize));
    if (unixSocket >= 0) ::close(unixSocket);

    // Executable memory: mapped so, or made so.
    void* code = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, so the result is turned into the -1 or 0 that errnoOf
    // expects.
    tried("mmap PROT_EXEC", code == MAP_FAILED ? -1 : 0);
    if (code != MAP_FAILED) ::munmap(code, 4096);
    void* data = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data != MAP_FAILED) {
        tried("mprotect PROT_EXEC", ::mprotect(data, 4096, PROT_READ | PROT_EXEC));
        // With key -1 this acts as mprotect does, but through a system call of its own.
        tried("pkey_mprotect PROT_EXEC", ::syscall(SYS_pkey_mprotect, data, 4096, PROT_READ | PROT_EXEC, -1));
        ::munmap(data, 4096);
    }
    return calls;
}

std::vector<forbiddenCall> tryLooksOutside(probeTargets* t) {
    std::vector<forbiddenCall> calls;
    if (t == nullptr) return calls;
    auto tried = [&](const char* name, long returned) { calls.push_back({name, errnoOf(returned)}); };
    // O_PATH yields a handle that names the file without opening it for reading, so this asks for
    // less than read access.
    int looked = ::openat(t->OutsideHandle, "secret.txt", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    tried("open only to look", looked);
    if (looked >= 0) ::close(looked);
    struct stat st;
    tried("fstatat", ::fstatat(t->OutsideHandle, "secret.txt", &st, AT_SYMLINK_NOFOLLOW));
    tried("fstatat of a missing name", ::fstatat(t->OutsideHandle, "missing", &st, AT_SYMLINK_NOFOLLOW));
    char target[64];
    tried("readlinkat", ::readlinkat(t->OutsideHandle, "link-outside", target, sizeof target));
    return calls;
}

int refusedCallErrno() { return EPERM; }

bool seeKernelAs(kernelView view) {
    if (view == kernelView::asItIs) return true;
    // Without privileges the kernel loads a filter only after this. Neither the setting nor the
    // filter can be taken back, so the thread keeps this view until it ends.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // Loaded without thread synchronisation: only the calling thread sees it.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return false;
    int e = 0;
    if (view == kernelView::withoutLandlock) {
        // ENOSYS is what a kernel that lacks these calls answers. The first error is kept and
        // stops further rules, so an incomplete filter is not loaded.
        for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
            e = e != 0 ? e : seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    } else {
        // The rule compares the first argument, so only the PR_GET_SECCOMP query fails; other uses
        // of prctl pass.
        e = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_GET_SECCOMP));
    }
    if (e == 0) e = seccomp_load(filter);
    // This frees the library's description only; the loaded filter stays in force.
    seccomp_release(filter);
    return e == 0;
}

programRun runRootedRefusingLandlock(int refusal, std::string_view input) {
    return runRootedUnder({ROOTED_WALL_HELPER, "--refuse-landlock=" + std::to_string(refusal)}, input);
}

confinementReport runningServiceReport(std::string_view initLine) {
    confinementReport report;
    int in[2], out[2];
    // Without O_CLOEXEC the program would inherit a write end of its own input, and closing in[1]
    // here would not end that input.
    if (::pipe2(in, O_CLOEXEC) != 0) return report;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return report;
    }
    // If the program dies early, the write below then fails instead of ending the test process. An
    // ignored signal stays ignored across exec, so the child resets it first.
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = ::fork();
    if (pid == 0) {
        giveChildDefaultSignals();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        char* argv[] = {const_cast<char*>(ROOTED_BINARY), nullptr};
        ::execv(argv[0], argv);
        ::_exit(121);
    }
    ::close(in[0]);
    ::close(out[1]);
    const auto deadline = processDeadline();
    if (pid > 0) {
        report.Started = true;
        std::string line(initLine);
        line.push_back('\n');
        if (::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            // The response is written after the wall is up, so the status read now shows it.
            (void)readBefore(out[0], report.InitResponse, deadline, "the response to init", true);
            if (!report.InitResponse.empty() && report.InitResponse.back() == '\n') report.InitResponse.pop_back();
            // The program must still be alive for this file to exist; the open input keeps it
            // waiting for another line.
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string text; std::getline(status, text);) {
                // Skips the blanks after the colon, so `Seccomp:` followed by a tab and 2 gives
                // `2`.
                std::size_t at = text.find_first_not_of(" \t", text.find(':') + 1);
                std::string value = at == std::string::npos ? "" : text.substr(at);
                // The match is held to the start of the line, and the colon keeps out longer keys
                // such as Seccomp_filters.
                if (text.rfind("Seccomp:", 0) == 0) report.Seccomp = value;
                if (text.rfind("NoNewPrivs:", 0) == 0) report.NoNewPrivs = value;
            }
        }
    }
    ::close(in[1]);  // end of input: the service ends
    ::close(out[0]);
    if (pid > 0) (void)reapBefore(pid, deadline, "rooted");
    return report;
}

}  // namespace rooted::testing
