// Program start and the program-search facts on Windows: CreateProcessW with an inherited-handle
// list holding only the null device and this process's standard output and error, the program
// held in a job that ends it if rooted ends first.
#include "platform/process.h"

#include <algorithm>
#include <vector>

#include "platform/windows/errors.h"
#include "platform/windows/start.h"
#include "platform/windows/system.h"

namespace rooted {

namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Opens a path for its attributes only, following links as a start would.
HANDLE openForIdentity(std::string_view path) {
    std::wstring wide = toWide(path);
    return CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The name of an entry: up to the first "=" after its first character, since the entries that
// hold each drive's current directory begin with one ("=C:=C:\\work").
std::wstring_view entryName(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

// Names compared as the system orders them: without regard to case by the system's upper-casing,
// code unit by code unit, with no locale.
int compareNames(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
}

std::wstring windowsDirectory() {
    wchar_t directory[MAX_PATH + 1];
    UINT n = GetSystemWindowsDirectoryW(directory, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(directory, n);
}

// Frees the block GetEnvironmentStringsW returned.
struct environmentStrings {
    wchar_t* Strings = GetEnvironmentStringsW();
    ~environmentStrings() {
        if (Strings != nullptr) FreeEnvironmentStringsW(Strings);
    }
};

struct attributeList {
    std::vector<char> Storage;
    LPPROC_THREAD_ATTRIBUTE_LIST List = nullptr;
    ~attributeList() {
        if (List != nullptr) DeleteProcThreadAttributeList(List);
    }
};

}  // namespace

pathFlavour systemPathFlavour() { return pathFlavour::windows; }

// Many programs (the socket library among them) cannot start without SYSTEMROOT. A process whose
// own environment lacks it has no value to copy, so the system's Windows directory, which is what
// it names, is used.
std::wstring environmentBlock(const wchar_t* strings, std::wstring_view windowsDirectory) {
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';) {
        std::size_t length = std::char_traits<wchar_t>::length(entry);
        entries.emplace_back(entry, length);
        entry += length + 1;
    }
    bool hasSystemRoot = std::any_of(entries.begin(), entries.end(), [](const std::wstring& e) {
        return compareNames(entryName(e), L"SYSTEMROOT") == CSTR_EQUAL;
    });
    if (!hasSystemRoot && !windowsDirectory.empty())
        entries.push_back(L"SYSTEMROOT=" + std::wstring(windowsDirectory));
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compareNames(entryName(a), entryName(b)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

result<startParameters> startParametersFor(const programStart& start, const wchar_t* strings,
                                           std::wstring_view windowsDirectory) {
    startParameters out;
    out.Application = toWide(start.Application);
    out.CommandLine = toWide(start.CommandLine);
    if (out.Application.find(L'\0') != std::wstring::npos ||
        out.CommandLine.find(L'\0') != std::wstring::npos)
        return fail(errorKind::invalidName, "program or argument holds a NUL character");
    // The final path's \\?\ form is no current directory for the command interpreter and many
    // other programs; the system documents the drive and share forms only.
    result<std::string> directory = currentDirectoryForm(start.DirectoryPath);
    if (!directory.ok()) return directory.Error;
    out.Directory = toWide(directory.Value);
    out.Environment = environmentBlock(strings, windowsDirectory);
    return out;
}

std::string commandInterpreter() {
    wchar_t directory[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(directory, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return fromWide(directory, n) + "\\cmd.exe";
}

candidateInfo probeCandidate(std::string_view path) {
    candidateInfo info;
    if (path.empty() || path.find('\0') != std::string_view::npos) return info;
    std::wstring wide = toWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return info;
    info.Exists = true;
    info.Directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.Regular = !info.Directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info.Executable = !info.Directory;
    return info;
}

bool sameFile(std::string_view a, std::string_view b) {
    ownedHandle first(fromHandle(openForIdentity(a)));
    ownedHandle second(fromHandle(openForIdentity(b)));
    if (!usable(toHandle(first.get())) || !usable(toHandle(second.get()))) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle(toHandle(first.get()), &ia) ||
        !GetFileInformationByHandle(toHandle(second.get()), &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<std::string> environmentVariable(std::string_view name) {
    std::wstring wide = toWide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wide.c_str(), buffer.data(),
                                          static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buffer.size()) return fromWide(buffer.data(), n);
        buffer.resize(n);
    }
}

std::string currentDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return ".";
        if (n < buffer.size()) return fromWide(buffer.data(), n);
        buffer.resize(n);
    }
}

result<std::uint32_t> runProgram(const programStart& start) {
    result<startParameters> parameters = [&] {
        environmentStrings strings;
        return startParametersFor(start, strings.Strings, windowsDirectory());
    }();
    if (!parameters.ok()) return parameters.Error;
    startParameters& p = parameters.Value;

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ownedHandle nullInput(fromHandle(CreateFileW(L"NUL", GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                 OPEN_EXISTING, 0, nullptr)));
    if (!usable(toHandle(nullInput.get()))) return lastError("open null device");
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);

    // Each handle may appear in the list only once, and a missing one not at all.
    std::vector<HANDLE> inherited{toHandle(nullInput.get())};
    for (HANDLE handle : {output, errors}) {
        if (!usable(handle) ||
            std::find(inherited.begin(), inherited.end(), handle) != inherited.end())
            continue;
        if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return lastError("make standard handle inheritable");
        inherited.push_back(handle);
    }

    attributeList attributes;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.Storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.Storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return lastError("prepare inherited handle list");
    attributes.List = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return lastError("set inherited handle list");

    // The program and everything it starts run in this job, which ends them all when its last
    // handle closes: rooted's own, when rooted is terminated before the program has ended.
    ownedHandle job(fromHandle(CreateJobObjectW(nullptr, nullptr)));
    if (!usable(toHandle(job.get()))) return lastError("create job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(toHandle(job.get()), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        return lastError("set job limits");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = toHandle(nullInput.get());
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = list;

    // Created suspended and resumed only once it is in the job, so it never runs outside it.
    PROCESS_INFORMATION started{};
    std::vector<wchar_t> mutableCommandLine(p.CommandLine.begin(), p.CommandLine.end());
    mutableCommandLine.push_back(L'\0');
    if (!CreateProcessW(p.Application.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                        p.Environment.data(), p.Directory.c_str(), &startup.StartupInfo, &started))
        return lastError("start program");
    ownedHandle process(fromHandle(started.hProcess));
    ownedHandle thread(fromHandle(started.hThread));
    if (!AssignProcessToJobObject(toHandle(job.get()), started.hProcess) ||
        ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
        error failure = lastError("place program in job");
        failure.Kind = errorKind::io;
        TerminateProcess(started.hProcess, 1);
        return failure;
    }

    if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0)
        return lastError("wait for program");
    // The program has ended: what it left running is left alone when rooted exits, as on Linux.
    // Were this to fail, only those leftovers would end with rooted; the status stands either way.
    limits.BasicLimitInformation.LimitFlags = 0;
    (void)SetInformationJobObject(toHandle(job.get()), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
    DWORD code = 0;
    if (!GetExitCodeProcess(started.hProcess, &code)) return lastError("read exit code");
    return static_cast<std::uint32_t>(code);
}

}  // namespace rooted
