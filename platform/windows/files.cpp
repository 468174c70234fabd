// The filesystem primitives on Windows: each element is opened through the NT layer relative to
// its parent's handle, with reparse points reported to the caller instead of followed.
#include "platform/files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windows/errors.h"
#include "platform/windows/nt_layer.h"

namespace rooted {

namespace {

using ntCreateFileFn = decltype(ntLayer::NtCreateFile);
using ntQueryDirectoryFileFn = decltype(ntLayer::NtQueryDirectoryFile);
using getFinalPathFn = decltype(ntLayer::GetFinalPathNameByHandleW);

const ntLayer* installed = nullptr;

// Documented NT values that the SDK keeps in the driver kit's headers.
constexpr ULONG objDontReparse = 0x00001000;
// An open that meets another process's opportunistic lock completes at once with the success
// code STATUS_OPLOCK_BREAK_IN_PROGRESS instead of waiting for the lock's holder to let go.
constexpr ULONG fileCompleteIfOplocked = 0x00000100;
constexpr NTSTATUS statusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);
constexpr auto fileFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(2);


constexpr ULONG shareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct ntOpenRequest {
    ACCESS_MASK Access = 0;
    ULONG Attributes = 0;  // for a file the open creates
    ULONG Disposition = FILE_OPEN;
    ULONG Options = 0;
};

std::uint32_t code(NTSTATUS status) { return static_cast<std::uint32_t>(status); }

// Opens `name` relative to `parent`, case-insensitively and with OBJ_DONT_REPARSE so that the
// system stops at any reparse point instead of following it. The empty name opens `parent` itself.
NTSTATUS ntOpen(nativeHandle parent, const std::wstring& name, const ntOpenRequest& request,
                HANDLE& opened) {
    ntCreateFileFn create = nt().NtCreateFile;
    if (create == nullptr) return STATUS_PROCEDURE_NOT_FOUND;
    if (name.size() * sizeof(wchar_t) > 0xFFFE) return STATUS_OBJECT_NAME_INVALID;
    UNICODE_STRING text;
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE | objDontReparse,
                               toHandle(parent), nullptr);
    IO_STATUS_BLOCK io{};
    opened = nullptr;
    return create(&opened, request.Access, &object, &io, nullptr, request.Attributes,
                  shareReadWrite, request.Disposition,
                  request.Options | FILE_SYNCHRONOUS_IO_NONALERT | fileCompleteIfOplocked, nullptr, 0);
}

bool stoppedAtReparsePoint(NTSTATUS status) {
    return status == statusReparsePointEncountered || status == STATUS_STOPPED_ON_SYMLINK ||
           status == STATUS_IO_REPARSE_TAG_NOT_HANDLED;
}

ntOpenRequest requestFor(openMode mode, bool mustBeDirectory, unsigned permissions) {
    ntOpenRequest r;
    ULONG directoryOption = mustBeDirectory ? FILE_DIRECTORY_FILE : 0;
    // A new file is read-only only when the owner may not write it.
    ULONG newFileAttributes = (permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    switch (mode) {
    case openMode::directory:
    case openMode::ancestorDirectory:  // a mount point is a reparse point here, refused either way
        r.Access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        r.Options = FILE_DIRECTORY_FILE;
        break;
    case openMode::read:
    case openMode::identify:
        r.Access = FILE_GENERIC_READ;
        r.Options = directoryOption;
        break;
    case openMode::lookup:
        // Attributes only: such an open neither breaks an opportunistic lock nor meets a share mode.
        r.Access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        r.Options = FILE_OPEN_REPARSE_POINT | directoryOption;
        break;
    case openMode::writeOpen:
        // Read access as well, so that a file another process holds without read sharing fails
        // here as a sharing violation, as every other open of it for this program would.
        r.Access = FILE_GENERIC_WRITE | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
        r.Attributes = newFileAttributes;
        r.Disposition = FILE_OPEN_IF;
        r.Options = FILE_NON_DIRECTORY_FILE;
        break;
    case openMode::writeCreate:
        r.Access = FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        r.Attributes = newFileAttributes;
        r.Disposition = FILE_CREATE;
        r.Options = FILE_NON_DIRECTORY_FILE;
        break;
    }
    return r;
}

// Reads the reparse point at `name` and says what it means for name resolution.
result<openedElement> describeReparsePoint(nativeHandle parent, const std::wstring& name) {
    ntOpenRequest look;
    look.Access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    look.Options = FILE_OPEN_REPARSE_POINT;
    HANDLE raw = nullptr;
    NTSTATUS s = ntOpen(parent, name, look, raw);
    if (s < 0) return systemError("open reparse point", code(s));
    ownedHandle point(fromHandle(raw));

    std::vector<ULONGLONG> storage(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(ULONGLONG));
    DWORD got = 0;
    if (!nt().DeviceIoControl(raw, FSCTL_GET_REPARSE_POINT, nullptr, 0, storage.data(),
                              static_cast<DWORD>(storage.size() * sizeof(ULONGLONG)), &got, nullptr))
        return lastError("read reparse point");
    result<reparseLink> link = classifyReparseData(std::string_view(reinterpret_cast<const char*>(storage.data()), got));
    if (!link.ok()) return link.Error;
    return stoppedAt(link.Value);
}

}  // namespace

const ntLayer& systemNtLayer() {
    // Looked up by name once, so the program needs no import library for ntdll.
    static const ntLayer layer{
        systemFunction<ntCreateFileFn>(L"ntdll.dll", "NtCreateFile"),
        systemFunction<ntQueryDirectoryFileFn>(L"ntdll.dll", "NtQueryDirectoryFile"),
        ::DeviceIoControl,
        ::CreateFileW,
        ::GetFileInformationByHandleEx,
        ::GetFileInformationByHandle,
        ::SetFileInformationByHandle,
        ::GetFileType,
        ::ReadFile,
        ::WriteFile,
        systemFunction<getFinalPathFn>(L"kernel32.dll", "GetFinalPathNameByHandleW"),
        ::CloseHandle,
    };
    return layer;
}

const ntLayer& nt() { return installed != nullptr ? *installed : systemNtLayer(); }

void installNtLayer(const ntLayer& layer) { installed = &layer; }

result<openedElement> openElement(nativeHandle parent, const checkedElement& name, openMode mode,
                                  bool mustBeDirectory, unsigned permissions) {
    bool writing = mode == openMode::writeOpen || mode == openMode::writeCreate;
    if (writing && mustBeDirectory) return fail(errorKind::wrongType, "invalid argument");
    // The NT layer rejects "." but opens the parent itself for the empty name.
    std::wstring wide = name.isSelf() ? std::wstring() : toWide(name.text());
    HANDLE raw = nullptr;
    NTSTATUS s = ntOpen(parent, wide, requestFor(mode, mustBeDirectory, permissions), raw);
    if (s >= 0) {
        openedElement element;
        element.Handle = ownedHandle(fromHandle(raw));
        return element;
    }
    if (stoppedAtReparsePoint(s)) {
        // Exclusive creation never follows the last element: whatever stopped it exists.
        if (mode == openMode::writeCreate) return fail(errorKind::exists, "already exists");
        return describeReparsePoint(parent, wide);
    }
    if (s == STATUS_FILE_IS_A_DIRECTORY) return systemError("is a directory", code(s));
    return systemError("open failed", code(s));
}

result<objectInfo> describeElement(nativeHandle parent, const checkedElement& name) {
    ntOpenRequest look;
    look.Access = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    look.Options = FILE_OPEN_REPARSE_POINT;
    HANDLE raw = nullptr;
    NTSTATUS s = ntOpen(parent, name.isSelf() ? std::wstring() : toWide(name.text()), look, raw);
    if (s < 0) return systemError("open failed", code(s));
    ownedHandle element(fromHandle(raw));
    return queryInfo(element.get());
}

result<ownedHandle> openAbsoluteDirectory(std::string_view path) {
    if (path.empty()) return fail(errorKind::notFound, "empty path");
    // The system would stop reading at a NUL byte and open some other path.
    if (path.find('\0') != std::string_view::npos) return fail(errorKind::invalidName, "invalid path");
    std::wstring wide = toWide(path);
    // Not inheritable: no security attributes. Backup semantics are what open a directory.
    HANDLE raw = nt().CreateFileW(wide.c_str(), GENERIC_READ, shareReadWrite, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return lastError("open directory failed");
    ownedHandle directory(fromHandle(raw));
    FILE_BASIC_INFO basic{};
    if (!nt().GetFileInformationByHandleEx(raw, FileBasicInfo, &basic, sizeof basic))
        return lastError("query directory failed");
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(errorKind::wrongType, "not a directory");
    return directory;
}

result<objectInfo> queryInfo(nativeHandle handle) {
    HANDLE raw = toHandle(handle);
    DWORD type = nt().GetFileType(raw);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return lastError("query type failed");
    objectInfo info;
    if (type == FILE_TYPE_CHAR) {
        info.Device = true;
        return info;
    }
    if (type == FILE_TYPE_PIPE) {
        info.Pipe = true;
        return info;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!nt().GetFileInformationByHandleEx(raw, FileAttributeTagInfo, &tag, sizeof tag))
        return lastError("query attributes failed");
    FILE_STANDARD_INFO standard{};
    if (!nt().GetFileInformationByHandleEx(raw, FileStandardInfo, &standard, sizeof standard))
        return lastError("query attributes failed");
    info = typeMarks(tag.FileAttributes, tag.ReparseTag);
    info.Size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    return info;
}

result<fileIdentity> queryIdentity(nativeHandle handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!nt().GetFileInformationByHandle(toHandle(handle), &information))
        return lastError("query identity failed");
    fileIdentity id;
    id.Dev = information.dwVolumeSerialNumber;
    id.Ino = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    // Older systems have no FileIdInfo, and a file system without 128-bit ids reports zero, which
    // means none; the 64-bit pair then stands alone.
    FILE_ID_INFO full{};
    if (nt().GetFileInformationByHandleEx(toHandle(handle), FileIdInfo, &full, sizeof full)) {
        std::memcpy(id.FileId.data(), full.FileId.Identifier, id.FileId.size());
        id.HasFileId = std::any_of(id.FileId.begin(), id.FileId.end(), [](unsigned char b) { return b != 0; });
        id.FileIdVolume = full.VolumeSerialNumber;
    }
    return id;
}

result<objectFacts> queryInfoAndIdentity(nativeHandle handle) {
    auto info = queryInfo(handle);
    if (!info.ok()) return info.Error;
    // The file index already tells a recreated directory apart on NTFS: no incarnation.
    return objectFacts{info.Value, queryIdentity(handle), incarnationText{}};
}

error createDirectory(nativeHandle parent, const checkedElement& name, unsigned) {
    // The directory a handle is open on exists; the permission bits have no meaning here.
    if (name.isSelf()) return fail(errorKind::exists, "already exists");
    ntOpenRequest request;
    request.Access = FILE_LIST_DIRECTORY | SYNCHRONIZE;
    request.Attributes = FILE_ATTRIBUTE_NORMAL;
    request.Disposition = FILE_CREATE;
    request.Options = FILE_DIRECTORY_FILE;
    HANDLE raw = nullptr;
    NTSTATUS s = ntOpen(parent, toWide(name.text()), request, raw);
    if (s >= 0) {
        nt().CloseHandle(raw);
        return {};
    }
    if (stoppedAtReparsePoint(s)) return fail(errorKind::exists, "already exists");
    return systemError("create directory failed", code(s));
}

result<std::size_t> listDirectory(nativeHandle directory, std::size_t maxEntries, entryVisitor visit) {
    HANDLE raw = toHandle(directory);
    FILE_STANDARD_INFO standard{};
    if (!nt().GetFileInformationByHandleEx(raw, FileStandardInfo, &standard, sizeof standard))
        return lastError("query directory failed");
    if (!standard.Directory) return fail(errorKind::notFound, "not a directory");
    ntQueryDirectoryFileFn query = nt().NtQueryDirectoryFile;
    if (query == nullptr) return fail(errorKind::io, "directory listing unavailable");

    std::size_t passed = 0;
    std::string name;  // reused for every entry's UTF-8 form
    // One bounded buffer per call: the listing never reads much past the entries it keeps.
    std::vector<ULONGLONG> storage(64 * 1024 / sizeof(ULONGLONG));
    const auto* bytes = reinterpret_cast<const unsigned char*>(storage.data());
    bool first = true;
    while (passed < maxEntries) {
        IO_STATUS_BLOCK io{};
        NTSTATUS s = query(raw, nullptr, nullptr, nullptr, &io, storage.data(),
                           static_cast<ULONG>(storage.size() * sizeof(ULONGLONG)),
                           fileFullDirectoryInformation, FALSE, nullptr, first ? TRUE : FALSE);
        if (s == STATUS_PENDING) {
            WaitForSingleObject(raw, INFINITE);
            s = io.Status;
        }
        if (s == STATUS_NO_MORE_FILES || (first && s == STATUS_NO_SUCH_FILE)) break;
        if (s < 0) return systemError("list directory failed", code(s));
        first = false;
        if (io.Information == 0) break;
        std::size_t offset = 0;
        for (;;) {
            const auto* entry = reinterpret_cast<const fullDirInformation*>(bytes + offset);
            std::size_t nameUnits = entry->FileNameLength / sizeof(wchar_t);
            std::wstring_view entryName(entry->FileName, nameUnits);
            if (entryName != L"." && entryName != L"..") {
                name = fromWide(entry->FileName, nameUnits);
                visit(name, typeMarks(entry->FileAttributes, entry->EaSize));
                if (++passed == maxEntries) break;
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    return passed;
}

result<std::size_t> readFromStart(nativeHandle file, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        // An explicit offset reads from the start whatever the file position is.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(total);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(total) >> 32);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
        DWORD got = 0;
        if (!nt().ReadFile(toHandle(file), buffer + total, chunk, &got, &at)) {
            DWORD failure = GetLastError();
            if (failure == ERROR_HANDLE_EOF) break;
            return {total, systemError("read failed", failure)};
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

result<std::size_t> writeAll(nativeHandle file, std::string_view data) {
    std::size_t total = 0;
    while (total < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - total, 1u << 30));
        DWORD written = 0;
        if (!nt().WriteFile(toHandle(file), data.data() + total, chunk, &written, nullptr))
            return {total, lastError("write failed")};
        if (written == 0) return {total, fail(errorKind::io, "write made no progress")};
        total += written;
    }
    return total;
}

error truncateToZero(nativeHandle file) {
    FILE_END_OF_FILE_INFO end{};
    if (!nt().SetFileInformationByHandle(toHandle(file), FileEndOfFileInfo, &end, sizeof end))
        return lastError("truncate failed");
    return {};
}

result<std::string> finalPath(nativeHandle handle) {
    getFinalPathFn getFinalPath = nt().GetFinalPathNameByHandleW;
    if (getFinalPath == nullptr) return fail(errorKind::io, "final path query unavailable");
    constexpr DWORD capacity = 32768;
    std::vector<wchar_t> buffer(capacity);
    DWORD n = getFinalPath(toHandle(handle), buffer.data(), capacity, 0);
    if (n == 0 || n >= capacity) return lastError("final path failed");
    return fromWide(buffer.data(), n);
}

}  // namespace rooted
