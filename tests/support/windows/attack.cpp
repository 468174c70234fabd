// The attack-test helpers on Windows: the handle count and a standard output with no reader.
#include "support/attack.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "launch/command_line.h"
#include "support/run_program.h"
#include "text/utf8.h"

namespace rooted::testing {

bool exchangeNames(const std::filesystem::path&, const std::filesystem::path&) { return false; }

bool canExchangeNames(const std::filesystem::path&) { return false; }

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

bool makeNamedPipe(const std::filesystem::path&) { return false; }

long openHandleCount() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
    return static_cast<long>(count);
}

programRun runRootedWithOutputClosed(std::string_view input) {
    programRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return run;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(outRead);  // the reader is gone before the first response
    HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);

    std::string binary = rootedProgram();
    std::u16string application16 = utf8ToUtf16(binary);
    std::u16string command16 = utf8ToUtf16(windowsCommandLine(binary, {}));
    std::wstring application(application16.begin(), application16.end());
    std::wstring commandLine(command16.begin(), command16.end());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = null;
    PROCESS_INFORMATION started{};
    BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &started);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!ok) {
        CloseHandle(inWrite);
        return run;
    }
    run.Started = true;
    std::thread writer([&] {
        std::string_view rest = input;
        DWORD n = 0;
        while (!rest.empty() &&
               WriteFile(inWrite, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 65536)), &n,
                         nullptr))
            rest.remove_prefix(n);
        CloseHandle(inWrite);
    });
    WaitForSingleObject(started.hProcess, INFINITE);
    writer.join();
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    run.Status = code;
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    return run;
}

programRun runRootedWithFileSizeLimit(std::string_view, std::uint64_t) { return {}; }

}  // namespace rooted::testing
