// The test's own look at a directory on Linux: stat, then the inode generation or the birth time.
#include "support/fixture.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rooted::testing {

// Opens the directory once and asks everything of that descriptor, so device, inode and
// incarnation belong to one object even if the path is replaced meanwhile.
ownLook lookAt(const fs::path& directory) {
    ownLook look;
    int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return look;
    struct stat st;
    if (::fstat(descriptor, &st) == 0) {
        look.Ok = true;
        look.Dev = std::to_string(static_cast<unsigned long long>(st.st_dev));
        look.Ino = std::to_string(static_cast<unsigned long long>(st.st_ino));
        unsigned int generation = 0;
        struct statx sx;
        if (::ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0) {
            look.Incarnation = std::to_string(generation);
        } else if (errno == ENOTTY || errno == EOPNOTSUPP) {
            // These two errors mean the filesystem offers no generation. Without a birth time in
            // the returned mask either, Incarnation stays unset while Ok remains true.
            if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
                char text[48];
                std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(sx.stx_btime.tv_sec),
                              static_cast<unsigned>(sx.stx_btime.tv_nsec));
                // Nanoseconds are padded to nine digits: 5 s and 42 ns become "5.000000042".
                look.Incarnation = text;
            }
        } else {
            // Dev and Ino are already filled in here, so callers must check Ok first.
            look.Ok = false;
        }
    }
    ::close(descriptor);
    return look;
}

}  // namespace rooted::testing
