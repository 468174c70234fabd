// Starting the real program on Linux: fork, pipes, and one poll loop over all three streams.
#include "support/run_program.h"
#include "support/posix/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rooted::testing {

// An empty environment variable counts as unset. The bare ROOTED_BINARY in the last return is a
// macro holding the built path, while the quoted one is the variable's name.
std::string rootedProgram() {
    if (const char* set = std::getenv("ROOTED_BINARY"); set != nullptr && *set != '\0') return set;
    return ROOTED_BINARY;
}

namespace {

std::vector<std::string> rootedArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out{rootedProgram()};
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

// The pointers lead into the strings of `text`, which must stay alive and unchanged until execv
// has used them. The closing null is how execv finds the end.
std::vector<char*> argumentVector(std::vector<std::string>& text) {
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Feeds input and drains both outputs in a single poll loop. Writing all the input first could
// deadlock: the program would block on a full output pipe while the test blocked on a full input
// pipe.
programRun runCommand(std::vector<std::string> argvText, std::string_view input,
                      const std::vector<environmentChange>& changes,
                      const std::filesystem::path& workingDirectory, errorStream errors, inputEnd end) {
    programRun run;
    int in[2], out[2], err[2];
    // Copies made by dup2 don't inherit O_CLOEXEC, so only descriptors 0, 1 and 2 survive execv.
    // Otherwise the program would hold the writing end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        run.StartFailure = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    std::vector<char*> argv = argumentVector(argvText);

    // A program that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = ::fork();
    if (pid < 0) {
        run.StartFailure = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        // Must come before execv, because an ignored signal stays ignored across it, and SIGPIPE
        // was ignored just above.
        giveChildDefaultSignals();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (errors == errorStream::separate || errors == errorStream::readerGone) ::dup2(err[1], 2);
        else if (errors == errorStream::merged) ::dup2(out[1], 2);
        else ::close(2);
        for (const environmentChange& change : changes) {
            if (change.Value) ::setenv(change.Name.c_str(), change.Value->c_str(), 1);
            else ::unsetenv(change.Name.c_str());
        }
        // Exit codes 120 and 121 mark a failed chdir and a failed execv; Started is true in both
        // cases, since it only records that fork worked. A relative program path is resolved
        // against the new directory, because chdir comes first.
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(120);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    run.Started = true;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    // While in[1] is open, either `writer` or `heldOpen` has it: `writer` while there is input to
    // send, `heldOpen` once there is none but the program must not see the end. Moving it between
    // them keeps it from being closed twice.
    int writer = in[1];
    int heldOpen = -1;
    if (input.empty()) {
        if (end == inputEnd::keptOpen) heldOpen = writer;
        else ::close(writer);
        writer = -1;
    }
    bool outOpen = true, errOpen = true;
    // The child's copy of this reading end goes at execv. With both copies gone, a write to
    // standard error finds no reader.
    if (errors == errorStream::readerGone) {
        ::close(err[0]);
        errOpen = false;
    }
    char buffer[65536];
    const auto deadline = processDeadline();
    auto waitingSince = std::chrono::steady_clock::now();
    // The loop waits for the end of the outputs, not of the program, so a descendant that
    // inherited them keeps it going until the deadline.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int count = 0;
        if (outOpen) fds[count++] = {out[0], POLLIN, 0};
        if (errOpen) fds[count++] = {err[0], POLLIN, 0};
        if (writer >= 0) fds[count++] = {writer, POLLOUT, 0};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // Something still holds the output; the test fails instead of waiting on.
            ADD_FAILURE() << "rooted's output was still open after " << processLimit.count() << " s";
            ::kill(pid, SIGKILL);
            break;
        }
        // The 100 ms limit brings the loop back to the deadline check even when no stream is
        // active.
        const int ready = ::poll(fds, count, 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            // Any ready stream restarts the minute. The kill doesn't leave the loop; it normally
            // ends because the dead program's pipes reach their end.
            if (end == inputEnd::keptOpen && now - waitingSince >= std::chrono::minutes(1)) ::kill(pid, SIGKILL);
            continue;
        }
        waitingSince = now;
        for (int i = 0; i < count; ++i) {
            // Hang-ups and errors also set revents, so they reach the write or read below, which
            // then reports the failure or the end.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == writer) {
                ssize_t n = ::write(writer, input.data(), input.size());
                if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
                // A partial write keeps the rest for the next round: if 65536 of 100000 bytes fit,
                // 34464 remain. EAGAIN just waits for room, whereas another error, such as EPIPE,
                // drops the unread input.
                if ((n < 0 && errno != EAGAIN) || input.empty()) {
                    if (end == inputEnd::keptOpen && input.empty()) heldOpen = writer;
                    else ::close(writer);
                    writer = -1;
                }
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (fds[i].fd == out[0]) outOpen = false;
                else errOpen = false;
                continue;
            }
            (fds[i].fd == out[0] ? run.Output : run.Errors).append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The outputs can end before all input was taken, leaving `writer` open. Both input
    // descriptors are closed before the reap, so that a program still reading its input sees the
    // end and can exit.
    if (writer >= 0) ::close(writer);
    if (heldOpen >= 0) ::close(heldOpen);
    ::close(out[0]);
    if (errors != errorStream::readerGone) ::close(err[0]);
    run.Status = reapBefore(pid, deadline, "rooted");
    return run;
}

}  // namespace

programRun runRooted(const std::vector<std::string>& arguments, std::string_view input,
                     const std::vector<environmentChange>& changes,
                     const std::filesystem::path& workingDirectory, errorStream errors, inputEnd end) {
    return runCommand(rootedArguments(arguments), input, changes, workingDirectory, errors, end);
}

// The wrapper's first element must be a path, as execv doesn't search PATH. With {"/usr/bin/env",
// "-i"} the program becomes the third argument.
programRun runRootedUnder(const std::vector<std::string>& wrapper, std::string_view input) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(rootedProgram());
    return runCommand(std::move(argv), input, {}, {}, errorStream::separate, inputEnd::closed);
}

// State of a program left running, owned through backgroundRun. Reaped and Status let the exit
// status be collected once and asked for again; Ended is set only when a read meets the end of the
// output, and Text keeps everything read.
struct runningProgram {
    pid_t Pid = -1;
    bool Reaped = false;
    std::uint32_t Status = 0;
    int Output = -1;
    bool Ended = false;
    std::string Text;
};

namespace {

// Reads what the output has within `deadline`; false once it has ended or the time is up.
bool readSome(runningProgram& run, std::chrono::steady_clock::time_point deadline) {
    if (run.Ended) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates, so less than a millisecond left counts as time up.
    if (left.count() <= 0) return false;
    pollfd fd{run.Output, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    // An interrupted call returns true without adding text: true means "try again", not "something
    // arrived".
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    char buffer[4096];
    ssize_t n = ::read(run.Output, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR;
    if (n == 0) {
        run.Ended = true;
        return false;
    }
    run.Text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

void runningProgramEnd::operator()(runningProgram* run) const {
    if (!run->Reaped && run->Pid > 0) {
        ::kill(run->Pid, SIGKILL);
        (void)waitForRooted(*run);
    }
    // A program that outlived rooted said its process ids after "started".
    if (!run->Ended) {
        // For "started 120 121" the parse begins after the eight characters of "started ", kills
        // 120 and 121, and stops where strtol finds no further number. Ids of 1 or less are
        // skipped, because kill gives 0 and negative numbers the meaning of whole groups of
        // processes.
        std::size_t at = run->Text.find("started ");
        if (at != std::string::npos) {
            const char* text = run->Text.c_str() + at + 8;
            for (char* next = nullptr;; text = next) {
                long pid = std::strtol(text, &next, 10);
                if (next == text) break;
                if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }
    if (run->Output >= 0) ::close(run->Output);
    delete run;
}

// If a pipe can't be made, the result still holds an object, with Pid and Output at -1, which the
// deleter passes over.
backgroundRun startRooted(const std::vector<std::string>& arguments, std::string_view input) {
    backgroundRun run(new runningProgram);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    std::vector<std::string> argvText = rootedArguments(arguments);
    std::vector<char*> argv = argumentVector(argvText);
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = ::fork();
    if (pid == 0) {
        giveChildDefaultSignals();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(in[0]);
    ::close(out[1]);
    run->Pid = pid;
    run->Output = out[0];
    // A request is far smaller than a pipe holds.
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return run;
}

// Searches all text gathered so far, so a match split between two reads is found, and one already
// read returns true without waiting.
bool readOutputUntil(runningProgram& run, std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (run.Text.find(text) == std::string::npos)
        if (!readSome(run, deadline)) return run.Text.find(text) != std::string::npos;
    return true;
}

const std::string& outputSoFar(const runningProgram& run) { return run.Text; }

bool systemCanStop(stopKind) { return true; }

void stopRooted(runningProgram& run, stopKind kind) {
    // Indexed by the value of stopKind, so the order must match that enum: hangUp is 2 and picks
    // SIGHUP.
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
    ::kill(run.Pid, signals[static_cast<int>(kind)]);
}

// A process can be reaped only once, so later calls, including the deleter's, use the stored
// status.
std::uint32_t waitForRooted(runningProgram& run) {
    if (run.Reaped) return run.Status;
    run.Status = reapBefore(run.Pid, processDeadline(), "rooted");
    run.Reaped = true;
    return run.Status;
}

// Draining also keeps writers from blocking on a full pipe, and what is read still lands in Text.
bool outputEndsWithin(runningProgram& run, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (readSome(run, deadline)) {
    }
    return run.Ended;
}

}  // namespace rooted::testing

namespace rooted::testing {

testShell systemShell() { return {"/bin/sh", "sh", "-c"}; }

std::string crashCommand() { return "kill -SEGV $$"; }
// Follows the shell convention of 128 plus the signal number: SIGSEGV is 11, giving 139.
std::uint32_t crashStatus() { return 128 + SIGSEGV; }

std::string writeMarkerScript(const std::filesystem::path& directory, const std::string& name,
                              const std::filesystem::path& marker) {
    std::filesystem::create_directories(directory);
    std::filesystem::path file = directory / name;
    std::string text = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return name;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    // Replaces the whole mode with 0750, as fopen creates files without execute permission. The
    // name is returned even if the file couldn't be opened.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return name;
}

std::string copyInputCommand() { return "cat"; }

std::string brokenPipeCommand() { return "kill -PIPE $$"; }
std::uint32_t brokenPipeStatus() { return 128 + SIGPIPE; }

programRun runRootedOnNonBlockingPipes(std::string_view firstPart, std::string_view secondPart) {
    programRun run;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    // The flag belongs to the open pipe both processes share, so the program sees it too.
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);
    std::string program = rootedProgram();
    pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        giveChildDefaultSignals();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        char* argv[] = {program.data(), nullptr};
        ::execv(argv[0], argv);
        ::_exit(121);
    }
    run.Started = true;
    ::close(in[0]);
    ::close(out[1]);
    // Each end of a pipe has its own status flags, so the test's ends still block and writeAll
    // waits for room. A write error ends it quietly, dropping the rest.
    auto writeAll = [&](std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(in[1], data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    // The program has read the first part and found the pipe empty long before the second.
    writeAll(firstPart);
    ::usleep(300 * 1000);
    writeAll(secondPart);
    ::close(in[1]);
    // By now the program has filled the output pipe and found no room in it.
    ::usleep(300 * 1000);
    const auto deadline = processDeadline();
    // If reading doesn't finish, the program is killed first so that the reap below has an ending
    // to collect.
    if (!readBefore(out[0], run.Output, deadline, "rooted's output")) ::kill(pid, SIGKILL);
    ::close(out[0]);
    run.Status = reapBefore(pid, deadline, "rooted");
    return run;
}

// Because of exec, sleep takes over the shell's process id, so the id printed is that of the
// process holding the output.
std::string longRunningCommand() { return "echo started $$; exec sleep 600"; }

// Prints the id of the process in the shell's group first, then the one under setsid, in the form
// the runningProgramEnd parser reads.
std::string programTreeCommand() {
    return "sleep 60 & inGroup=$!; setsid sleep 60 & echo started $inGroup $!; wait";
}

std::string backgroundCommand(const std::filesystem::path& directory,
                              const std::filesystem::path& trigger,
                              const std::filesystem::path& marker) {
    std::filesystem::create_directories(directory);
    std::filesystem::path script = directory / "background";
    // Gives up after a minute, so that a failed test leaves nothing behind for long.
    std::string text = "#!/bin/sh\ni=0\nwhile [ ! -e '" + trigger.string() + "' ] && [ $i -lt 600 ]; do\n"
                       "  sleep 0.1; i=$((i + 1))\ndone\n"
                       "[ -e '" + trigger.string() + "' ] && echo late > '" + marker.string() + "'\n";
    FILE* out = std::fopen(script.c_str(), "wb");
    if (out != nullptr) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // All three streams are redirected so that the waiting script doesn't hold the caller's pipes
    // open. The script tests for the trigger again after its loop, so giving up creates no marker.
    return "'" + script.string() + "' </dev/null >/dev/null 2>&1 &";
}

bool searchAddsExtensions() { return false; }

}  // namespace rooted::testing
