// Starting the real program on Windows: CreateProcessW with three pipes, each served by a thread.
#include "support/run_program.h"
#include "support/attack.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "launch/command_line.h"
#include "text/utf8.h"

namespace rooted::testing {

namespace {

// Turns UTF-8 into the UTF-16 that the wide Windows calls take. Copying unit by unit works because
// wchar_t has 16 bits here.
std::wstring wide(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// The build passes a Linux path; Wine's drive Z: maps /.
std::string windowsPath(std::string path) {
    // Only a path that starts with a slash gets the drive: /build/rooted becomes Z:\build\rooted,
    // while C:/x just has its slash turned.
    if (!path.empty() && path[0] == '/') path = std::string("Z:").append(path);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// How long a test waits for the program it started, or for the end of its output, before it
// ends the program and fails. Far longer than any of them runs, Wine included.
constexpr std::chrono::seconds processLimit{180};

// The text one pipe delivers, filled by a thread of its own that may outlive the test's hold on
// a program whose output never ends; so the thread shares it, and closes the pipe when done.
struct pipeText {
    // Guards Text and Ended, which the reading thread changes while a test waits on Changed. Read
    // is set before that thread starts and needs no lock.
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Text;
    // Set after the last read; Text stays as it is from then on.
    bool Ended = false;
    HANDLE Read = nullptr;
    ~pipeText() {
        // Runs when the last shared_ptr goes, so the handle cannot be closed under a ReadFile
        // still in progress.
        if (Read != nullptr) CloseHandle(Read);
    }
};

// Takes over `from` and returns at once. The detached thread holds its own share of the state, so
// a caller may drop the returned pointer at any time.
std::shared_ptr<pipeText> readInBackground(HANDLE from) {
    auto state = std::make_shared<pipeText>();
    state->Read = from;
    std::thread([state] {
        char buffer[65536];
        DWORD got = 0;
        // ReadFile fails once the write ends are all closed and the pipe is drained, which is the
        // ordinary end. The lock is taken only after a read returns, so an idle pipe does not
        // block a test that wants the text so far.
        while (ReadFile(state->Read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> hold(state->Lock);
            state->Text.append(buffer, got);
            state->Changed.notify_all();
        }
        std::lock_guard<std::mutex> hold(state->Lock);
        state->Ended = true;
        state->Changed.notify_all();
    }).detach();
    return state;
}

// Whether the pipe came to its end before `deadline`; what it delivered is in `into` either way.
bool endedBefore(pipeText& pipe, std::chrono::steady_clock::time_point deadline, std::string& into) {
    std::unique_lock<std::mutex> hold(pipe.Lock);
    // The predicate is tested before the first wait, so an end that came earlier is seen at once,
    // and a wake-up for new text alone does not count as the end.
    bool ended = pipe.Changed.wait_until(hold, deadline, [&] { return pipe.Ended; });
    into = pipe.Text;
    return ended;
}

// Waits until `deadline` for the process; when the time runs out it is ended and the test fails.
void endBefore(HANDLE process, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already past becomes a wait of 0, which still notices a process that has ended. A
    // count of -1 cast to DWORD would mean INFINITE.
    DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (WaitForSingleObject(process, wait) != WAIT_TIMEOUT) return;
    ADD_FAILURE() << "rooted was still running after " << processLimit.count() << " s; ended";
    TerminateProcess(process, 1);
    // TerminateProcess returns before the process is gone; this gives it up to 10 s, so that the
    // caller can then read its exit code.
    WaitForSingleObject(process, 10000);
}

// This process's environment with the changes applied; names compare without regard to case.
std::wstring environmentWith(const std::vector<environmentChange>& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated strings closed by an empty one, so each step passes
        // one string and its NUL.
        for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(strings);
    }
    for (const environmentChange& change : changes) {
        // With the equals sign in the prefix, a change to PATH leaves PATHEXT alone.
        std::wstring prefix = wide(change.Name) + L"=";
        std::erase_if(entries, [&](const std::wstring& e) {
            return e.size() >= prefix.size() &&
                   CompareStringOrdinal(e.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                        static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
        });
        // The old entry is gone by now, so a change without a value is a removal. Changes apply in
        // order, and the last one for a name wins.
        if (change.Value) entries.push_back(prefix + wide(*change.Value));
    }
    std::wstring block;
    for (const std::wstring& e : entries) block += e + L'\0';
    // The second NUL in a row closes the block: A=1 and B=2 become A=1, NUL, B=2, NUL, NUL.
    block += L'\0';
    return block;
}

}  // namespace

// The environment variable wins over the path from the build and is used as it stands, without
// windowsPath. An empty value counts as unset.
std::string rootedProgram() {
    if (const char* set = std::getenv("ROOTED_BINARY"); set != nullptr && *set != '\0') return set;
    return windowsPath(ROOTED_BINARY);
}

namespace {

// runRooted, optionally with the reader of standard output gone before the program starts.
programRun runWith(const std::vector<std::string>& arguments, std::string_view input,
                   const std::vector<environmentChange>& changes, const std::filesystem::path& workingDirectory,
                   errorStream errors, inputEnd end, bool outputReaderGone) {
    programRun run;
    // The pipes are created inheritable because the program needs one end of each; the ends that
    // stay here lose the flag below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        run.StartFailure = "CreatePipe failed with " + std::to_string(GetLastError());
        return run;
    }
    // A program that inherited the write end of its own input would never see that input end.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (outputReaderGone) {
        // This is the only read end, so the program's writes to standard output fail from the
        // first one on.
        CloseHandle(outRead);
        outRead = nullptr;
    }
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    std::string binary = rootedProgram();
    std::wstring commandLine = wide(windowsCommandLine(binary, arguments));
    std::wstring application = wide(binary);
    std::wstring environment = environmentWith(changes);
    std::wstring directory = workingDirectory.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    if (errors == errorStream::readerGone) {
        // Closed before the program starts, so that even its first error message finds no reader.
        CloseHandle(errRead);
        errRead = nullptr;
    }
    // `merged` gives the program one pipe for both streams, so run.Output has them in the order
    // written and run.Errors stays empty. The last choice leaves the program without a usable
    // error handle.
    startup.hStdError = errors == errorStream::separate || errors == errorStream::readerGone ? errWrite
                        : errors == errorStream::merged ? outWrite
                                                        : INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION started{};
    // Inheritance must be on for the pipe ends to reach the program, and the flag says that the
    // environment block is UTF-16. CreateProcessW may write into the command line, so it gets a
    // mutable buffer.
    BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, environment.data(),
                             directory.empty() ? nullptr : directory.c_str(), &startup, &started);
    // The program has its own copies now. If outWrite or errWrite stayed open here, the readers
    // would never come to an end; with inRead open, the writer would not notice that the program
    // is gone.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        run.StartFailure = "CreateProcessW failed with " + std::to_string(GetLastError());
        CloseHandle(inWrite);
        if (outRead) CloseHandle(outRead);
        if (errRead) CloseHandle(errRead);
        return run;
    }
    run.Started = true;
    const auto deadline = std::chrono::steady_clock::now() + processLimit;
    // The writer may stay blocked on a program that reads nothing until that program is gone,
    // so it owns a copy of the input and of the process handle.
    HANDLE writerProcess = nullptr;
    // SYNCHRONIZE is all that a wait needs. The writer's copy stays valid after this function
    // closes started.hProcess.
    DuplicateHandle(GetCurrentProcess(), started.hProcess, GetCurrentProcess(), &writerProcess, SYNCHRONIZE,
                    FALSE, 0);
    std::thread([rest = std::string(input), inWrite, writerProcess, end] {
        std::string_view left = rest;
        DWORD n = 0;
        // Moves on by what each call took: 100000 bytes go out as 65536 and then 34464. A failed
        // write ends the loop, as when the program exits with input unread.
        while (!left.empty() &&
               WriteFile(inWrite, left.data(), static_cast<DWORD>(std::min<std::size_t>(left.size(), 65536)),
                         &n, nullptr))
            left.remove_prefix(n);
        // Closing inWrite is what tells the program that its input has ended, so `keptOpen` puts
        // that off until the process is gone.
        if (end == inputEnd::keptOpen && writerProcess != nullptr) WaitForSingleObject(writerProcess, INFINITE);
        if (writerProcess != nullptr) CloseHandle(writerProcess);
        CloseHandle(inWrite);
    }).detach();
    // Reading must begin before the wait for the process: a program that fills a pipe nobody
    // drains would block and never exit.
    std::shared_ptr<pipeText> output = outRead ? readInBackground(outRead) : nullptr;
    std::shared_ptr<pipeText> errorText = errRead ? readInBackground(errRead) : nullptr;
    // The reading states own these handles now and close them; clearing the variables prevents a
    // second close below.
    outRead = errRead = nullptr;
    // A program that waits for more input than it was given must fail the test, not hang it.
    if (end == inputEnd::keptOpen && WaitForSingleObject(started.hProcess, 60000) == WAIT_TIMEOUT)
        TerminateProcess(started.hProcess, 137);
    // Returns at once when the process has already ended, by itself or through the termination
    // above.
    endBefore(started.hProcess, deadline);
    // A process may be gone while its last output is still in the pipe, so each stream gets until
    // the deadline or 10 s from now, whichever is later. A child left behind with the pipe open
    // makes the test fail here. A stream without a reader is skipped, and its text stays empty.
    for (auto [pipe, into] : {std::pair{output.get(), &run.Output}, std::pair{errorText.get(), &run.Errors}})
        if (pipe != nullptr && !endedBefore(*pipe, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(10)), *into))
            ADD_FAILURE() << "rooted's output was still open after it had ended";
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    run.Status = code;
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    if (outRead) CloseHandle(outRead);
    if (errRead) CloseHandle(errRead);
    return run;
}

}  // namespace

programRun runRooted(const std::vector<std::string>& arguments, std::string_view input,
                     const std::vector<environmentChange>& changes,
                     const std::filesystem::path& workingDirectory, errorStream errors, inputEnd end) {
    // Wine's process start now and then fails with ERROR_INTERNAL_ERROR (1359) under load, before
    // anything of the program runs. Such a start is tried again, so that only rooted is judged.
    programRun run;
    // Each attempt has new pipes and a fresh result. A run that started, or that failed in another
    // way, ends the loop at once; a third failure of this kind is returned to the caller.
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = runWith(arguments, input, changes, workingDirectory, errors, end, false);
        if (run.Started || run.StartFailure != "CreateProcessW failed with 1359") break;
    }
    return run;
}

// Standard error keeps its own reader, so a test can still see what the program says about the
// lost output.
programRun runRootedWithOutputClosed(std::string_view input) {
    return runWith({}, input, {}, {}, errorStream::separate, inputEnd::closed, true);
}

// Anonymous pipes here block; a caller would have to switch them to the legacy non-blocking mode.
programRun runRootedOnNonBlockingPipes(std::string_view, std::string_view) { return {}; }

struct runningProgram {
    HANDLE Process = nullptr;
    // Once this is set, waitForRooted answers from Status and the deleter no longer ends the
    // process.
    bool Reaped = false;
    std::uint32_t Status = 0;
    std::shared_ptr<pipeText> Output;
    // The output as of the last readOutputUntil or outputEndsWithin. The reading thread does not
    // touch this copy, so outputSoFar can return a reference to it without the lock.
    std::string Seen;
};

// Ends a program that was not waited for, so that it does not outlive the test's hold on it. The
// reading thread keeps its own share of Output and is not waited for here.
void runningProgramEnd::operator()(runningProgram* run) const {
    if (run->Process != nullptr) {
        if (!run->Reaped) TerminateProcess(run->Process, 1);
        CloseHandle(run->Process);
    }
    delete run;
}

// Hands over the whole input, closes it and returns while the program runs. The input is written
// on the calling thread, so a text larger than the pipe holds keeps the caller here until the
// program reads. After a failed start Process is null, which the functions below accept.
backgroundRun startRooted(const std::vector<std::string>& arguments, std::string_view input) {
    backgroundRun run(new runningProgram);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return run;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    std::string binary = rootedProgram();
    std::wstring commandLine = wide(windowsCommandLine(binary, arguments));
    std::wstring application = wide(binary);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    // Both streams share one pipe, so a test can wait for text from either.
    startup.hStdError = outWrite;
    PROCESS_INFORMATION started{};
    BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &started);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    // Started even after a failed start: no write end is open then, so the reader ends at once and
    // a wait on Output returns.
    run->Output = readInBackground(outRead);
    if (!ok) {
        CloseHandle(inWrite);
        return run;
    }
    CloseHandle(started.hThread);
    run->Process = started.hProcess;
    DWORD n = 0;
    (void)WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
    CloseHandle(inWrite);
    return run;
}

bool readOutputUntil(runningProgram& run, std::string_view text) {
    if (!run.Output) return false;
    std::unique_lock<std::mutex> hold(run.Output->Lock);
    // Searches all the text so far each time, so a match split between two reads is found. The end
    // of the output also stops the wait, or a program that exits early would cost the full minute.
    bool found = run.Output->Changed.wait_for(hold, std::chrono::minutes(1), [&] {
        return run.Output->Text.find(text) != std::string::npos || run.Output->Ended;
    });
    run.Seen = run.Output->Text;
    // The wait may have stopped at the end of the output, so the text itself decides.
    return found && run.Output->Text.find(text) != std::string::npos;
}

const std::string& outputSoFar(const runningProgram& run) { return run.Seen; }

// Tests can ask this first, since stopRooted does nothing for the other kinds.
bool systemCanStop(stopKind kind) { return kind == stopKind::outright; }

void stopRooted(runningProgram& run, stopKind kind) {
    if (kind == stopKind::outright && run.Process != nullptr) TerminateProcess(run.Process, 1);
}

// May be called again: the first call collects the exit code, and later ones return the stored
// value. Without a process the answer is the initial 0.
std::uint32_t waitForRooted(runningProgram& run) {
    if (run.Reaped || run.Process == nullptr) return run.Status;
    endBefore(run.Process, std::chrono::steady_clock::now() + processLimit);
    DWORD code = 0;
    GetExitCodeProcess(run.Process, &code);
    run.Status = code;
    run.Reaped = true;
    return run.Status;
}

// The output ends only when every process that holds its write end has let go, so this also
// notices a child that outlives the program.
bool outputEndsWithin(runningProgram& run, std::chrono::seconds limit) {
    if (!run.Output) return false;
    std::unique_lock<std::mutex> hold(run.Output->Lock);
    bool ended = run.Output->Changed.wait_for(hold, limit, [&] { return run.Output->Ended; });
    run.Seen = run.Output->Text;
    return ended;
}

}  // namespace rooted::testing

namespace rooted::testing {

testShell systemShell() {
    wchar_t directory[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(directory, MAX_PATH + 1);
    std::filesystem::path shell = std::filesystem::path(std::wstring(directory, n)) / L"cmd.exe";
    // u8string gives UTF-8 whatever the code page is, but in char8_t, so the text is copied into a
    // std::string.
    auto text = shell.u8string();
    return {std::string(text.begin(), text.end()), "cmd", "/c"};
}

// The code of an access violation.
std::string crashCommand() { return "exit -1073741819"; }
// The same 32 bits as the negative number above: 4294967296 - 1073741819 = 3221225477, which is
// 0xC0000005.
std::uint32_t crashStatus() { return 0xC0000005u; }

// The batch file creates `marker` when it runs, which shows that it was run. The file name with
// its extension is returned, not the full path.
std::string writeMarkerScript(const std::filesystem::path& directory, const std::string& name,
                              const std::filesystem::path& marker) {
    std::filesystem::create_directories(directory);
    std::string file = name + ".bat";
    auto markerText = marker.u8string();
    std::string text = "@echo ran > \"" + std::string(markerText.begin(), markerText.end()) + "\"\r\n";
    // Binary mode keeps the line ends as written; text mode would put a second carriage return
    // before each newline.
    FILE* out = _wfopen((directory / file).c_str(), L"wb");
    if (out == nullptr) return file;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return file;
}

std::string copyInputCommand() { return "more"; }

std::string brokenPipeCommand() { return ""; }
std::uint32_t brokenPipeStatus() { return 0; }
// The first word lets a test wait until the command is running. The ping stands in for a sleep:
// 600 echoes about a second apart last some ten minutes, well beyond processLimit.
std::string longRunningCommand() { return "echo started& ping -n 600 127.0.0.1 >nul"; }
// The first ping runs in the background with its output not redirected, so it shares the shell's
// output; the second keeps the shell itself alive.
std::string programTreeCommand() {
    return "start /b ping -n 60 127.0.0.1& echo started& ping -n 60 127.0.0.1 >nul";
}

// Writes a script that looks for `trigger` about once a second and creates `marker` when it
// appears. The returned command starts the script without waiting for it.
std::string backgroundCommand(const std::filesystem::path& directory,
                              const std::filesystem::path& trigger,
                              const std::filesystem::path& marker) {
    std::filesystem::create_directories(directory);
    auto text = [](const std::filesystem::path& p) {
        auto u = p.u8string();
        return std::string(u.begin(), u.end());
    };
    // Gives up after about a minute, so that a failed test leaves nothing behind for long.
    std::string script = "@echo off\r\nset /a tries=0\r\n:wait\r\n"
                         "if exist \"" + text(trigger) + "\" goto done\r\n"
                         "set /a tries+=1\r\nif %tries% gtr 60 exit /b 1\r\n"
                         "ping -n 2 127.0.0.1 >nul\r\ngoto wait\r\n"
                         ":done\r\necho late> \"" + text(marker) + "\"\r\n";
    std::filesystem::path file = directory / "background.bat";
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (out != nullptr) {
        std::fwrite(script.data(), 1, script.size(), out);
        std::fclose(out);
    }
    // The script inherits this redirection, so nothing it prints mixes with the output of the
    // command that started it.
    return "start /b " + text(file) + " >nul 2>&1";
}

bool searchAddsExtensions() { return true; }

}  // namespace rooted::testing
