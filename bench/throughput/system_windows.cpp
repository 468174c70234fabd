// The throughput driver on Windows: the program runs behind two anonymous pipes, and the floor
// makes its calls through the platform primitives (one NT call each) with no resolution around.
#include "bench/throughput/system.h"

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "tests/support/element.h"

namespace rooted::bench {

namespace {

// Works in two passes: the first call only counts the UTF-16 units, the second fills a string of
// that size. The length is passed explicitly, so no terminator is counted; empty text gives a
// count of 0 and an empty string.
std::wstring wide(std::string_view text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// A path of the Linux host (as the build system names the program) seen through Wine's Z: drive.
std::wstring programPath(const std::string& program) {
    // An absolute "/tmp/prog" becomes "Z:\tmp\prog"; a relative path gets no drive and only has
    // its slashes turned.
    std::string path = program;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return wide(path);
}

// WriteFile may take fewer bytes than offered, so the view shrinks by what was really written
// until nothing is left. Pieces of at most 1 MiB keep the size within a DWORD: 2.5 MiB is offered
// as 1, 1 and 0.5. False means a write failed, as it does once the reading end is closed.
bool writePipe(HANDLE pipe, std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        DWORD chunk = DWORD(std::min<std::size_t>(data.size(), 1 << 20));
        if (!WriteFile(pipe, data.data(), chunk, &written, nullptr)) return false;
        data.remove_prefix(written);
    }
    return true;
}

// A FILETIME counts units of 100 nanoseconds in two 32-bit halves, so a joined value of 25,000,000
// is 2.5 seconds.
double seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return double(v.QuadPart) / 1e7;
}

}  // namespace

bool goalsApply() { return false; }

bool protocolFloorApplies() { return false; }

// Wine answers every pipe transfer through wineserver, so requests go in ahead only, and the
// protocol floor is measured on Linux alone.
serviceRun runProtocolFloor(const floorTask&, std::string_view, std::string_view, std::uint64_t, std::string_view,
                            std::string_view, pacing, bool) {
    serviceRun run;
    run.Problem = "the protocol floor is measured on Linux only";
    return run;
}

// Any pace but ahead is refused before a pipe or process exists, so that return has nothing to
// release.
serviceRun runProgram(const std::string& program, std::string_view header, std::string_view body,
                      std::uint64_t count, pacing pace, std::string* kept) {
    serviceRun run;
    if (pace != pacing::ahead) {
        run.Problem = "one request in flight is measured on Linux only";
        return run;
    }
    // The TRUE makes both ends of each pipe inheritable; the ends that stay here lose that again
    // below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 1 << 16) || !CreatePipe(&outRead, &outWrite, &inherit, 1 << 16)) {
        run.Problem = "pipe failed";
        return run;
    }
    // If the child inherited the writing end of its own input, closing inWrite here would never
    // show it an end of input, and the final wait could hang.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inRead;
    start.hStdOutput = outWrite;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring path = programPath(program);
    // The quotes keep a path with spaces as one argument. CreateProcessW may write into its
    // command line, so it needs this mutable string rather than a literal.
    std::wstring commandLine = L"\"" + path + L"\"";
    PROCESS_INFORMATION process{};
    // The clock starts before the process is created, so its startup counts towards the wall time.
    auto started = std::chrono::steady_clock::now();
    BOOL ok = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &start, &process);
    // These copies belong to the child. While outWrite stayed open here, the reads below would
    // never see the end of the output, even after the child exits.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!ok) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        run.Problem = "cannot start " + program;
        return run;
    }
    CloseHandle(process.hThread);

    // As on Linux: input written on its own thread, kept open until every response is in.
    std::thread writer([&] {
        // Writing and reading must overlap: if one thread wrote everything first, the child could
        // block on a full output pipe and stop taking input. The first failed write ends the
        // sending.
        if (writePipe(inWrite, header))
            for (std::uint64_t i = 0; i < count; ++i)
                if (!writePipe(inWrite, body)) break;
    });
    responseCounter counter;
    static char buffer[1 << 20];
    // One line more than the number of bodies: a count of 1000 waits for 1001. A failed read, such
    // as the child closing its output, ends the loop sooner.
    const std::uint64_t expected = count + 1;
    DWORD got = 0;
    while (counter.Lines < expected && ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        counter.feed(buffer, got);
        if (kept) kept->append(buffer, got);
    }
    // The writer uses inWrite by reference, so it must finish before that handle is closed.
    writer.join();
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) run.PeakBytes = memory.PeakWorkingSetSize;
    // Closing the last writing end is what tells the child that its input is over.
    CloseHandle(inWrite);
    // Whatever the child still prints is drained until its end closes; left unread, it could fill
    // the pipe and keep the child from exiting.
    while (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        counter.feed(buffer, got);
        if (kept) kept->append(buffer, got);
    }
    CloseHandle(outRead);

    // Only after the exit are the processor times final and the exit code more than STILL_ACTIVE.
    WaitForSingleObject(process.hProcess, INFINITE);
    run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user))
        run.CpuSeconds = seconds(kernel) + seconds(user);
    // Starting from 1 makes a failed GetExitCodeProcess count as a failed run.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    run.Responses = counter.Lines;
    run.Errors = counter.Errors;
    run.Ok = status == 0;
    if (!run.Ok) run.Problem = "program did not exit with status 0";
    return run;
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return seconds(kernel) + seconds(user);
}

namespace {

// Opens the task's elements one at a time, the last in `mode`.
result<ownedHandle> openChain(nativeHandle root, const floorTask& task, openMode mode, unsigned permissions = 0) {
    // The parent handle must live until the child has been opened through it, so `held` is
    // replaced only after each successful open. For elements a, b, c, the first two are opened as
    // directories and c in `mode`; a link at any step fails the chain.
    ownedHandle held;
    nativeHandle directory = root;
    for (std::size_t i = 0; i < task.Elements.size(); ++i) {
        bool last = i + 1 == task.Elements.size();
        auto opened = openElement(directory, testKeys::make(task.Elements[i]), last ? mode : openMode::directory,
                                  false, permissions);
        if (!opened.ok() || opened.Value.Link != linkKind::none) return fail(errorKind::io, "floor open failed");
        held = std::move(opened.Value.Handle);
        directory = held.get();
    }
    return held;
}

// Returns bytes read, entries listed, bytes written, or 1 for an inspection; -1 marks any failure.
long long once(nativeHandle root, const floorTask& task, std::vector<char>& buffer) {
    switch (task.Kind) {
    case floorKind::readFile: {
        auto file = openChain(root, task, openMode::read);
        if (!file.ok() || !queryInfo(file.Value.get()).ok()) return -1;
        auto got = readFromStart(file.Value.get(), buffer.data(), task.ReadBudget);
        return got.ok() ? static_cast<long long>(got.Value) : -1;
    }
    case floorKind::listDirectory: {
        auto directory = openChain(root, task, openMode::read);
        if (!directory.ok()) return -1;
        auto listed = listDirectory(directory.Value.get(), 1001, [](std::string_view, const objectInfo&) {});
        return listed.ok() ? static_cast<long long>(listed.Value) : -1;
    }
    case floorKind::writeOverwrite: {
        auto file = openChain(root, task, openMode::writeOpen, 0600);
        // A true result from truncateToZero means failure, unlike the ok() tests beside it.
        if (!file.ok() || !queryInfo(file.Value.get()).ok() || truncateToZero(file.Value.get())) return -1;
        auto written = writeAll(file.Value.get(), task.Data);
        return written.ok() ? static_cast<long long>(written.Value) : -1;
    }
    case floorKind::inspectDirectory: {
        // This case opens the root afresh on each call and leaves the `root` argument unused.
        auto again = openAbsoluteDirectory(task.Root);
        if (!again.ok() || !queryIdentity(again.Value.get()).ok()) return -1;
        auto directory = openChain(again.Value.get(), task, openMode::read);
        if (!directory.ok() || !queryInfo(directory.Value.get()).ok() || !queryIdentity(directory.Value.get()).ok())
            return -1;
        return 1;
    }
    }
    return -1;
}

}  // namespace

// The root is opened once and shared by all calls. Ten listings of 50 entries return 500; one
// failure discards the sum.
long long runFloor(const floorTask& task, std::uint64_t count) {
    auto root = openAbsoluteDirectory(task.Root);
    if (!root.ok()) return -1;
    // At least one byte, so a zero budget still gives the read a real buffer.
    std::vector<char> buffer(std::max<std::size_t>(task.ReadBudget, 1));
    long long moved = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        long long n = once(root.Value.get(), task, buffer);
        if (n < 0) return -1;
        moved += n;
    }
    return moved;
}

// Wine answers a pipe round trip through wineserver, so its latencies would say nothing about
// Windows; the interactive figures are taken on Linux only.
roundTrips timeProgramRoundTrips(const std::string&, std::string_view, std::string_view, std::uint64_t) {
    roundTrips out;
    out.Problem = "interactive latency is measured on Linux only";
    return out;
}

roundTrips timeFloorRoundTrips(const floorTask&, std::string_view, std::string_view, std::uint64_t) {
    roundTrips out;
    out.Problem = "interactive latency is measured on Linux only";
    return out;
}

}  // namespace rooted::bench
