// An NT layer that answers from the scripted tree as NTFS does, installed beneath the real Windows
// primitives: an open follows a link, junction or mount point unless OBJ_DONT_REPARSE stops it
// with STATUS_REPARSE_POINT_ENCOUNTERED, or opens the reparse point itself under
// FILE_OPEN_REPARSE_POINT, which is also the only open whose handle gives the reparse data back.
// Names match without regard to case only under OBJ_CASE_INSENSITIVE. Handles it did not make
// go to the system.
#include "platform/windows/nt_layer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake/model.h"
#include "text/utf8.h"

namespace rooted {

using namespace fakeModel;

namespace {

// Answers file system calls from the nodes and handle records kept in state(). An open walks the
// tree to a node and makes a handle on it with openOn, and later calls find the node again through
// that handle. Most functions pass a handle they do not know to the real system call, but
// NtCreateFile, the directory listing and the final-path query return an error instead. The table
// of functions is installed during static initialisation.
constexpr ULONG objDontReparse = 0x00001000;
constexpr NTSTATUS statusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);
constexpr auto fileFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(2);
// An open that asks for none of these rights, such as one for attributes alone, succeeds even on a
// file held by another process.
constexpr ACCESS_MASK dataAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK writeAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;

nativeHandle asNative(HANDLE handle) { return reinterpret_cast<nativeHandle>(handle); }
HANDLE asHandle(nativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
node* ours(HANDLE handle) { return nodeOf(asNative(handle)); }

// The length counts UTF-16 units, not bytes, so callers holding a byte length must divide it
// first.
std::string narrow(const wchar_t* text, std::size_t units) {
    return utf16ToUtf8(std::u16string(text, text + units));
}

// Empty elements are kept: "a\" gives "a" and "", because the loop still runs when start equals
// the size. A trailing separator after a file therefore fails as a step beneath a non-directory.
std::vector<std::string> elementsOf(const std::string& name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        out.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The child of `dir` named `name`, exactly or without regard to case.
std::size_t childOf(const node& dir, const std::string& name, bool caseInsensitive, bool& found) {
    // Children are keyed by folded name, so the lookup itself ignores case, and an exact match is
    // then checked against the stored spelling.
    auto child = dir.Children.find(fold(name));
    found = child != dir.Children.end() &&
            (caseInsensitive || state().Nodes[child->second].Name == name);
    // The 0 given for a miss carries no meaning; callers must test found first.
    return found ? child->second : 0;
}

NTSTATUS NTAPI fakeNtCreateFile(PHANDLE opened, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                                PIO_STATUS_BLOCK io, PLARGE_INTEGER, ULONG fileAttributes, ULONG,
                                ULONG disposition, ULONG options, PVOID, ULONG) {
    *opened = nullptr;
    // Names are resolved only relative to a handle of the fake, so a null RootDirectory is
    // expected to fail here.
    openHandle* from = handleOf(asNative(object->RootDirectory));
    if (from == nullptr) return STATUS_INVALID_HANDLE;
    const bool caseInsensitive = (object->Attributes & OBJ_CASE_INSENSITIVE) != 0;
    const bool dontReparse = (object->Attributes & objDontReparse) != 0;
    const bool openReparsePoint = (options & FILE_OPEN_REPARSE_POINT) != 0;
    std::string name = narrow(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
    if (name == "." || name == "..") return STATUS_OBJECT_NAME_INVALID;

    std::size_t at = from->Node;
    // An empty name gives no elements, so the loop is skipped and the open yields a new handle on
    // the starting object itself.
    std::vector<std::string> elements = name.empty() ? std::vector<std::string>{} : elementsOf(name);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const bool last = i + 1 == elements.size();
        // For notes.txt\x the first pass reaches the file and the second stops here, since a file
        // has no children.
        if (!isDirectoryNode(state().Nodes[at])) return STATUS_OBJECT_PATH_NOT_FOUND;
        bool found = false;
        std::size_t child = childOf(state().Nodes[at], elements[i], caseInsensitive, found);
        if (!found) {
            // A gap in the middle of the name is a path error; only a missing last element may be
            // created or reported as a missing name.
            if (!last) return STATUS_OBJECT_PATH_NOT_FOUND;
            if (disposition != FILE_CREATE && disposition != FILE_OPEN_IF) return STATUS_OBJECT_NAME_NOT_FOUND;
            node created;
            created.Kind = (options & FILE_DIRECTORY_FILE) ? kind::directory : kind::file;
            // The new object is returned before the read-only check further down, so its creator
            // can still write through this first handle.
            created.ReadOnly = (fileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
            *opened = asHandle(openOn(addChild(at, elements[i], std::move(created))));
            io->Information = FILE_CREATED;
            return STATUS_SUCCESS;
        }
        // This comes before the reparse checks, so exclusive creation on an existing link collides
        // with the link and does not follow it.
        if (last && disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
        at = child;
        const node& reached = state().Nodes[at];
        // FILE_OPEN_REPARSE_POINT spares only the last element. In rel\b the link rel is in the
        // middle, so it is still followed or stopped.
        if (!stopsOpen(reached) || (last && openReparsePoint)) continue;
        if (dontReparse) return statusReparsePointEncountered;
        // Followed by the system itself; only links, junctions and mount points have a meaning.
        if (!isLink(reached)) return STATUS_IO_REPARSE_TAG_NOT_HANDLED;
        located target = follow(at, 0);
        if (!target.Found) return STATUS_OBJECT_NAME_NOT_FOUND;
        // The remaining elements are looked up beneath the target, which may lie outside the
        // starting directory; only OBJ_DONT_REPARSE prevents that.
        at = target.Node;
    }
    const node& n = state().Nodes[at];
    const bool directory = isDirectoryNode(n);
    // These checks judge the object finally reached, so after a followed link they apply to its
    // target.
    if ((options & FILE_DIRECTORY_FILE) && !directory) return STATUS_NOT_A_DIRECTORY;
    if ((options & FILE_NON_DIRECTORY_FILE) && directory) return STATUS_FILE_IS_A_DIRECTORY;
    if (!directory && n.Held && (access & dataAccess)) return STATUS_SHARING_VIOLATION;
    if (!directory && n.ReadOnly && (access & writeAccess)) return STATUS_ACCESS_DENIED;
    *opened = asHandle(openOn(at));
    io->Information = FILE_OPENED;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI fakeNtQueryDirectoryFile(HANDLE handle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK io,
                                        PVOID buffer, ULONG length, FILE_INFORMATION_CLASS infoClass,
                                        BOOLEAN, PUNICODE_STRING, BOOLEAN restart) {
    // Listed is the handle's place in the listing and carries over from call to call, so a caller
    // repeats the query until STATUS_NO_MORE_FILES.
    openHandle* h = handleOf(asNative(handle));
    if (h == nullptr) return STATUS_INVALID_HANDLE;
    if (infoClass != fileFullDirectoryInformation) return STATUS_INVALID_INFO_CLASS;
    const node& dir = state().Nodes[h->Node];
    if (!isDirectoryNode(dir)) return STATUS_INVALID_PARAMETER;
    if (restart) h->Listed = 0;
    struct entry {
        std::u16string Name;
        const node* Object;
    };
    // The list is rebuilt at each call with the two dot entries first, so the saved place fits
    // only while the directory's children stay the same.
    std::vector<entry> entries{{u".", &dir}, {u"..", &state().Nodes[dir.Parent]}};
    for (const auto& [folded, id] : dir.Children)
        entries.push_back({utf8ToUtf16(state().Nodes[id].Name), &state().Nodes[id]});
    if (h->Listed >= entries.size()) return STATUS_NO_MORE_FILES;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t used = 0;
    fullDirInformation* previous = nullptr;
    while (h->Listed < entries.size()) {
        const entry& e = entries[h->Listed];
        // Rounds up to a multiple of 8 to keep the next record aligned: 74 bytes become 80, and 80
        // stay 80.
        std::size_t size = (offsetof(fullDirInformation, FileName) + e.Name.size() * 2 + 7) & ~std::size_t{7};
        // An entry that does not fit is left uncounted, so the next call begins with it.
        if (used + size > length) break;
        auto* out = reinterpret_cast<fullDirInformation*>(bytes + used);
        std::memset(out, 0, size);
        out->FileAttributes = attributesOf(*e.Object);
        // For a reparse point, NTFS listings carry the tag in the EaSize field.
        out->EaSize = tagOf(*e.Object);
        out->EndOfFile.QuadPart = static_cast<LONGLONG>(e.Object->Contents.size());
        out->FileNameLength = static_cast<ULONG>(e.Name.size() * 2);
        std::memcpy(out->FileName, e.Name.data(), e.Name.size() * 2);
        // Each record is linked only once its successor is written, so the last keeps the zero
        // from memset, which marks the end.
        if (previous != nullptr) previous->NextEntryOffset = static_cast<ULONG>(reinterpret_cast<unsigned char*>(out) - reinterpret_cast<unsigned char*>(previous));
        previous = out;
        used += size;
        ++h->Listed;
    }
    // Not even one entry fitted. Listed has not moved, so a retry with a larger buffer loses
    // nothing.
    if (used == 0) return STATUS_BUFFER_OVERFLOW;
    io->Information = used;
    io->Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

// Returning FALSE lets a caller set the error and leave in one statement; in the final-path
// function it serves as the length 0 that means failure.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL WINAPI fakeDeviceIoControl(HANDLE handle, DWORD control, LPVOID in, DWORD inSize, LPVOID out,
                                DWORD outSize, LPDWORD got, LPOVERLAPPED overlapped) {
    const node* n = ours(handle);
    if (n == nullptr) return ::DeviceIoControl(handle, control, in, inSize, out, outSize, got, overlapped);
    if (control != FSCTL_GET_REPARSE_POINT) return fail(ERROR_INVALID_FUNCTION);
    // A handle opened through a followed link refers to the target, so the link's data is
    // available only from a handle on the link itself.
    if (!(attributesOf(*n) & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(ERROR_NOT_A_REPARSE_POINT);
    std::string data = reparseBytes(*n);
    if (data.size() > outSize) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, data.data(), data.size());
    *got = static_cast<DWORD>(data.size());
    return TRUE;
}

HANDLE WINAPI fakeCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    std::string text = narrow(path, std::wcslen(path));
    // Paths beneath the scripted volumes only; anything else is the system's.
    if (text.size() < 2 || (text[1] != ':' && text.rfind("\\\\", 0) != 0))
        return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
    // For a scripted path the access, sharing, disposition and flags are ignored: nothing is
    // created, and a miss gives ERROR_PATH_NOT_FOUND whichever element was missing.
    located at = walk(text, true);
    if (!at.Found) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return asHandle(openOn(at.Node));
}

BOOL WINAPI fakeGetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                             LPVOID out, DWORD size) {
    const node* n = ours(handle);
    if (n == nullptr) return ::GetFileInformationByHandleEx(handle, infoClass, out, size);
    // Fields not set below read as zero, including the upper half of the file identifier.
    std::memset(out, 0, size);
    switch (infoClass) {
    case FileBasicInfo:
        static_cast<FILE_BASIC_INFO*>(out)->FileAttributes = attributesOf(*n);
        return TRUE;
    case FileStandardInfo: {
        auto* standard = static_cast<FILE_STANDARD_INFO*>(out);
        standard->EndOfFile.QuadPart = static_cast<LONGLONG>(n->Contents.size());
        standard->Directory = isDirectoryNode(*n);
        standard->NumberOfLinks = 1;
        return TRUE;
    }
    case FileAttributeTagInfo: {
        auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out);
        tag->FileAttributes = attributesOf(*n);
        tag->ReparseTag = tagOf(*n);
        return TRUE;
    }
    case FileIdInfo: {
        auto* id = static_cast<FILE_ID_INFO*>(out);
        // The added high bit makes this 64-bit serial differ from the 32-bit one that
        // fakeGetFileInformationByHandle reports, so the two cannot be used interchangeably.
        id->VolumeSerialNumber = 0x0100000000000000ull | n->Serial;
        // Writes the id into the first eight bytes, lowest byte first. It comes from FullId and
        // not from Index, so two objects can share an index and still differ here.
        for (std::size_t i = 0; i < 8; ++i)
            id->FileId.Identifier[i] = static_cast<BYTE>(n->FullId >> (8 * i));
        return TRUE;
    }
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL WINAPI fakeGetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION out) {
    const node* n = ours(handle);
    if (n == nullptr) return ::GetFileInformationByHandle(handle, out);
    *out = {};
    out->dwFileAttributes = attributesOf(*n);
    out->dwVolumeSerialNumber = n->Serial;
    // The index is split into halves: 0x0000000100000002 gives 1 here and 2 in the low part.
    out->nFileIndexHigh = static_cast<DWORD>(n->Index >> 32);
    out->nFileIndexLow = static_cast<DWORD>(n->Index);
    out->nFileSizeLow = static_cast<DWORD>(n->Contents.size());
    out->nNumberOfLinks = 1;
    return TRUE;
}

BOOL WINAPI fakeSetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID in,
                                           DWORD size) {
    node* n = ours(handle);
    if (n == nullptr) return ::SetFileInformationByHandle(handle, infoClass, in, size);
    if (infoClass != FileEndOfFileInfo) return fail(ERROR_INVALID_PARAMETER);
    // Growing the file fills it with zero bytes, and the handle's write position does not move.
    n->Contents.resize(static_cast<std::size_t>(static_cast<FILE_END_OF_FILE_INFO*>(in)->EndOfFile.QuadPart));
    return TRUE;
}

DWORD WINAPI fakeGetFileType(HANDLE handle) {
    if (ours(handle) == nullptr) return ::GetFileType(handle);
    // Clears any stale code, so a caller that reads the last error after this call sees success.
    SetLastError(NO_ERROR);
    return FILE_TYPE_DISK;
}

BOOL WINAPI fakeReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at) {
    const node* n = ours(handle);
    if (n == nullptr) return ::ReadFile(handle, buffer, size, got, at);
    // The offset comes from the OVERLAPPED alone, and without one the read starts at 0. Position
    // belongs to writes.
    std::uint64_t offset = at ? (std::uint64_t{at->OffsetHigh} << 32) | at->Offset : 0;
    // Reading at the exact end, or from an empty file, fails with ERROR_HANDLE_EOF and a count of
    // 0.
    if (offset >= n->Contents.size()) {
        *got = 0;
        return fail(ERROR_HANDLE_EOF);
    }
    // Of the five bytes in notes.txt, a read of 4 at offset 3 returns 2.
    std::size_t count = std::min<std::size_t>(size, n->Contents.size() - offset);
    std::memcpy(buffer, n->Contents.data() + offset, count);
    *got = static_cast<DWORD>(count);
    return TRUE;
}

BOOL WINAPI fakeWriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    openHandle* h = handleOf(asNative(handle));
    if (h == nullptr) return ::WriteFile(handle, data, size, written, at);
    std::string& contents = state().Nodes[h->Node].Contents;
    // Extends the contents before replacing: writing 3 bytes at position 4 of a 5-byte file makes
    // it 7 long. Bytes beyond the written range are kept.
    if (contents.size() < h->Position + size) contents.resize(h->Position + size);
    contents.replace(h->Position, size, static_cast<const char*>(data), size);
    h->Position += size;
    *written = size;
    return TRUE;
}

DWORD WINAPI fakeGetFinalPathNameByHandleW(HANDLE handle, LPWSTR out, DWORD capacity, DWORD) {
    openHandle* h = handleOf(asNative(handle));
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    // Climbs to the volume, so a handle loses its path when its object or a directory above it has
    // been removed.
    for (std::size_t at = h->Node; state().Nodes[at].Kind != kind::volume; at = state().Nodes[at].Parent)
        if (!state().Nodes[at].Attached) return fail(ERROR_ACCESS_DENIED);
    std::string path = "\\\\?\\" + displayPath(h->Node);
    if (state().Nodes[h->Node].Kind == kind::volume) path += "\\";
    std::u16string wide = utf8ToUtf16(path);
    // The terminator needs room too: 18 units in a buffer of 18 are refused, and 19 is returned as
    // the size to ask for. The armed change stays pending.
    if (wide.size() >= capacity) return static_cast<DWORD>(wide.size() + 1);
    std::memcpy(out, wide.data(), wide.size() * 2);
    out[wide.size()] = L'\0';
    // The answer is already copied out, so it describes the tree before the change. The exchange
    // clears the hook first, so the change runs once even if it asks for a final path itself.
    if (auto change = std::exchange(state().AfterFinalPath, nullptr)) change();
    return static_cast<DWORD>(wide.size());
}

BOOL WINAPI fakeCloseHandle(HANDLE handle) {
    openHandle* h = handleOf(asNative(handle));
    if (h == nullptr) return ::CloseHandle(handle);
    // Only the flag is dropped; the node and its contents are untouched.
    h->Open = false;
    return TRUE;
}

// The initialiser is positional, so the functions must stand in the order of ntLayer's members.
const ntLayer fakeLayer{
    fakeNtCreateFile,
    fakeNtQueryDirectoryFile,
    fakeDeviceIoControl,
    fakeCreateFileW,
    fakeGetFileInformationByHandleEx,
    fakeGetFileInformationByHandle,
    fakeSetFileInformationByHandle,
    fakeGetFileType,
    fakeReadFile,
    fakeWriteFile,
    fakeGetFinalPathNameByHandleW,
    fakeCloseHandle,
};

// In place before any test runs.
const bool installed = (installNtLayer(fakeLayer), true);

}  // namespace

}  // namespace rooted
