// The second-wall helpers on Linux: raw system calls the filter must refuse, and /proc/PID/status
// of the running program.
#include "support/confinement.h"
#include "support/posix/child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rooted::testing {

namespace {

int errnoOf(long returned) { return returned < 0 ? errno : 0; }

}  // namespace

std::vector<forbiddenCall> tryForbiddenCalls() {
    std::vector<forbiddenCall> calls;
    char* noArguments[] = {nullptr};
    // Without the filter each of these fails with its own error (ENOENT, EBADF, ESRCH) or succeeds
    // harmlessly; only a refusal by the filter gives EPERM.
    calls.push_back({"execve", errnoOf(::execve("/nonexistent/rooted-probe", noArguments, noArguments))});
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    calls.push_back({"socket", errnoOf(sock)});
    if (sock >= 0) ::close(sock);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    calls.push_back({"connect", errnoOf(::connect(-1, reinterpret_cast<sockaddr*>(&address), sizeof address))});
    calls.push_back({"ptrace", errnoOf(::ptrace(PTRACE_PEEKDATA, ::getppid(), nullptr, nullptr))});
    calls.push_back({"mount", errnoOf(::mount("none", "/nonexistent/rooted-probe", "tmpfs", 0, nullptr))});
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    calls.push_back({"fork", errnoOf(child)});
    calls.push_back({"kill", errnoOf(::kill(::getppid(), 0))});
    calls.push_back({"rename", errnoOf(::rename("/nonexistent/rooted-a", "/nonexistent/rooted-b"))});
    calls.push_back({"unlink", errnoOf(::unlink("/nonexistent/rooted-probe"))});
    return calls;
}

int refusedCallErrno() { return EPERM; }

confinementReport runningServiceReport(std::string_view initLine) {
    confinementReport report;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return report;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return report;
    }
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
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string text; std::getline(status, text);) {
                std::size_t at = text.find_first_not_of(" \t", text.find(':') + 1);
                std::string value = at == std::string::npos ? "" : text.substr(at);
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
