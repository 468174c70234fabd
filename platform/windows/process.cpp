// Program start and the program-search facts on Windows: CreateProcessW with an inherited-handle
// list holding only the null device and this process's standard output and error.
#include "platform/process.h"

#include <algorithm>

#include "platform/windows/errors.h"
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

bool nameIs(const wchar_t* entry, std::wstring_view name) {
    for (wchar_t expected : name) {
        wchar_t c = *entry++;
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != expected) return false;
    }
    return *entry == L'=';
}

// This process's environment block, with SYSTEMROOT added when it is missing: many programs (the
// socket library among them) cannot start without it. A process whose own environment lacks it
// has no value to copy, so the system's Windows directory, which is what it names, is used.
std::wstring environmentBlock() {
    std::wstring block;
    bool hasSystemRoot = false;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry != L'\0';) {
            std::size_t length = std::char_traits<wchar_t>::length(entry);
            if (nameIs(entry, L"SYSTEMROOT")) hasSystemRoot = true;
            block.append(entry, length + 1);
            entry += length + 1;
        }
        FreeEnvironmentStringsW(strings);
    }
    if (!hasSystemRoot) {
        wchar_t directory[MAX_PATH + 1];
        UINT n = GetSystemWindowsDirectoryW(directory, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH) {
            block += L"SYSTEMROOT=";
            block.append(directory, n);
            block += L'\0';
        }
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

struct attributeList {
    std::vector<char> Storage;
    LPPROC_THREAD_ATTRIBUTE_LIST List = nullptr;
    ~attributeList() {
        if (List != nullptr) DeleteProcThreadAttributeList(List);
    }
};

}  // namespace

pathFlavour systemPathFlavour() { return pathFlavour::windows; }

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
    std::wstring application = toWide(start.Application);
    std::wstring commandLine = toWide(start.CommandLine);
    std::wstring directory = toWide(start.DirectoryPath);
    if (application.find(L'\0') != std::wstring::npos || commandLine.find(L'\0') != std::wstring::npos)
        return fail("program or argument holds a NUL character");
    std::wstring environment = environmentBlock();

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

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = toHandle(nullInput.get());
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = list;

    PROCESS_INFORMATION started{};
    std::vector<wchar_t> mutableCommandLine(commandLine.begin(), commandLine.end());
    mutableCommandLine.push_back(L'\0');
    if (!CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), directory.c_str(), &startup.StartupInfo, &started))
        return lastError("start program");
    ownedHandle process(fromHandle(started.hProcess));
    ownedHandle thread(fromHandle(started.hThread));

    if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0)
        return lastError("wait for program");
    DWORD code = 0;
    if (!GetExitCodeProcess(started.hProcess, &code)) return lastError("read exit code");
    return static_cast<std::uint32_t>(code);
}

}  // namespace rooted
