// Holding a file open without sharing it, through CreateFileW's share mode.
#include "support/sharing.h"

#include <windows.h>

namespace rooted::testing {

ownedHandle holdUnshared(const std::filesystem::path& path, bool shareWriting) {
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shareWriting ? FILE_SHARE_WRITE : 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return ownedHandle(reinterpret_cast<nativeHandle>(held));
}

}  // namespace rooted::testing
