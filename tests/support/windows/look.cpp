// The test's own look at a directory on Windows: GetFileInformationByHandle, nothing more.
#include "support/fixture.h"

#include <windows.h>

namespace rooted::testing {

// Identifies the directory by its volume serial number and file index. Ok is set only when both
// the open and the query succeed.
ownLook lookAt(const fs::path& directory) {
    ownLook look;
    // Full sharing keeps this look from blocking other opens; a directory needs the backup flag.
    HANDLE opened = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return look;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(opened, &information)) {
        look.Ok = true;
        look.Dev = std::to_string(information.dwVolumeSerialNumber);
        // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
        look.Ino = std::to_string((static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                                  information.nFileIndexLow);
    }
    CloseHandle(opened);
    return look;
}

}  // namespace rooted::testing
