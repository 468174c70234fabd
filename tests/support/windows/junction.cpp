// Junctions on Windows: an empty directory given a mount-point reparse point.
#include "support/junction.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace rooted::testing {

namespace {

// The mount-point layout of the reparse data buffer (the header is not in the SDK's user headers).
struct mountPointHeader {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    // Both offsets count bytes from the end of this header, where the names begin, and not from
    // the start of the buffer.
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
};

}  // namespace

// Creates `link` as a new directory and then turns it into a junction. A `link` that already
// exists gives false, as create_directory reports false for it too.
bool makeJunction(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ignored;
    if (!std::filesystem::create_directory(link, ignored)) return false;
    // CreateFileW opens a directory only with the backup flag; the reparse flag opens `link`
    // itself instead of following it.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::wstring print = target.wstring();
    // The substitute name is the one the system follows, so it takes the NT prefix; the print name
    // is for display.
    std::wstring substitute = L"\\??\\" + print;
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = print.size() * sizeof(wchar_t);
    // Both names, each followed by a NUL, after the fixed fields.
    std::vector<char> buffer(sizeof(mountPointHeader) + substituteBytes + printBytes + 2 * sizeof(wchar_t));
    mountPointHeader header{};
    header.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // The length leaves out the first 8 bytes: tag, length and reserved word. For the target C:\a
    // the buffer holds 16 + 16 + 8 + 4 = 44 bytes, so 36 is stored.
    header.ReparseDataLength = static_cast<WORD>(buffer.size() - 8);
    header.SubstituteNameLength = static_cast<WORD>(substituteBytes);
    // Skips the substitute name and its NUL, 16 + 2 = 18 in that example.
    header.PrintNameOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
    header.PrintNameLength = static_cast<WORD>(printBytes);
    std::memcpy(buffer.data(), &header, sizeof header);
    // The vector starts out zeroed, so the NUL after each name is already in place.
    std::memcpy(buffer.data() + sizeof header, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + sizeof header + header.PrintNameOffset, print.data(), printBytes);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    if (!ok) return false;
    DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace rooted::testing
