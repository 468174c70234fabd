// Starting the real program on Windows: CreateProcessW with three pipes, each served by a thread.
#include "support/run_program.h"
#include "support/attack.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "launch/command_line.h"
#include "text/utf8.h"

namespace rooted::testing {

namespace {

std::wstring wide(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// The build passes a Linux path; Wine's drive Z: maps /.
std::string windowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = std::string("Z:").append(path);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void drain(HANDLE from, std::string& into) {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

// This process's environment with the changes applied; names compare without regard to case.
std::wstring environmentWith(const std::vector<environmentChange>& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(strings);
    }
    for (const environmentChange& change : changes) {
        std::wstring prefix = wide(change.Name) + L"=";
        std::erase_if(entries, [&](const std::wstring& e) {
            return e.size() >= prefix.size() &&
                   CompareStringOrdinal(e.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                        static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
        });
        if (change.Value) entries.push_back(prefix + wide(*change.Value));
    }
    std::wstring block;
    for (const std::wstring& e : entries) block += e + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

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
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return run;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (outputReaderGone) {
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
        CloseHandle(errRead);
        errRead = nullptr;
    }
    startup.hStdError = errors == errorStream::separate || errors == errorStream::readerGone ? errWrite
                        : errors == errorStream::merged ? outWrite
                                                        : INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION started{};
    BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, environment.data(),
                             directory.empty() ? nullptr : directory.c_str(), &startup, &started);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        CloseHandle(inWrite);
        if (outRead) CloseHandle(outRead);
        if (errRead) CloseHandle(errRead);
        return run;
    }
    run.Started = true;
    // A program that waits for more input than it was given must fail the test, not hang it.
    std::thread watchdog([&] {
        if (end == inputEnd::keptOpen && WaitForSingleObject(started.hProcess, 60000) == WAIT_TIMEOUT)
            TerminateProcess(started.hProcess, 137);
    });
    std::thread writer([&] {
        std::string_view rest = input;
        DWORD n = 0;
        while (!rest.empty() &&
               WriteFile(inWrite, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 65536)),
                         &n, nullptr))
            rest.remove_prefix(n);
        if (end == inputEnd::keptOpen) WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(inWrite);
    });
    std::thread errorReader([&] {
        if (errRead) drain(errRead, run.Errors);
    });
    if (outRead) drain(outRead, run.Output);
    errorReader.join();
    WaitForSingleObject(started.hProcess, INFINITE);
    watchdog.join();
    // A program that stopped reading leaves the writer blocked until the pipe's reader is gone.
    writer.join();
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
    return runWith(arguments, input, changes, workingDirectory, errors, end, false);
}

programRun runRootedWithOutputClosed(std::string_view input) {
    return runWith({}, input, {}, {}, errorStream::separate, inputEnd::closed, true);
}

// Anonymous pipes here block; a caller would have to switch them to the legacy non-blocking mode.
programRun runRootedOnNonBlockingPipes(std::string_view, std::string_view) { return {}; }

}  // namespace rooted::testing

namespace rooted::testing {

testShell systemShell() {
    wchar_t directory[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(directory, MAX_PATH + 1);
    std::filesystem::path shell = std::filesystem::path(std::wstring(directory, n)) / L"cmd.exe";
    auto text = shell.u8string();
    return {std::string(text.begin(), text.end()), "cmd", "/c"};
}

// The code of an access violation.
std::string crashCommand() { return "exit -1073741819"; }
std::uint32_t crashStatus() { return 0xC0000005u; }

std::string writeMarkerScript(const std::filesystem::path& directory, const std::string& name,
                              const std::filesystem::path& marker) {
    std::filesystem::create_directories(directory);
    std::string file = name + ".bat";
    auto markerText = marker.u8string();
    std::string text = "@echo ran > \"" + std::string(markerText.begin(), markerText.end()) + "\"\r\n";
    FILE* out = _wfopen((directory / file).c_str(), L"wb");
    if (out == nullptr) return file;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return file;
}

std::string copyInputCommand() { return "more"; }

std::string brokenPipeCommand() { return ""; }
std::uint32_t brokenPipeStatus() { return 0; }

bool searchAddsExtensions() { return true; }

}  // namespace rooted::testing
