// The filesystem primitives on Linux: openat relative to a directory descriptor, never following a
// link and never blocking on a FIFO or device.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/errors.h"

namespace rooted {

namespace {

int fd(nativeHandle handle) { return static_cast<int>(handle); }

objectInfo infoFromMode(mode_t mode, off_t size) {
    objectInfo info;
    info.Directory = S_ISDIR(mode);
    info.Symlink = S_ISLNK(mode);
    info.Socket = S_ISSOCK(mode);
    info.Pipe = S_ISFIFO(mode);
    info.Device = S_ISCHR(mode) || S_ISBLK(mode);
    if (!info.Device && !info.Pipe && !info.Socket && size > 0) info.Size = static_cast<std::uint64_t>(size);
    return info;
}

fileIdentity identityFromStat(const struct stat& st) {
    return fileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// An element name as a C string; checked elements hold no NUL byte.
struct cName {
    char Text[NAME_MAX + 1];
    bool Fits = false;
    explicit cName(std::string_view name) {
        if (name.size() > NAME_MAX) return;
        std::memcpy(Text, name.data(), name.size());
        Text[name.size()] = '\0';
        Fits = true;
    }
};

// After an open refused with ELOOP or ENOTDIR, tells whether the element is a link and what kind.
// When it is not a link (or changed meanwhile), the original failure stands.
result<openedElement> classifyLink(int parent, const char* name, int openErrno, const char* what) {
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(parent, name, target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return systemError(what, openErrno);
    openedElement opened;
    if (n == 0 || target[0] == '/') {
        opened.Link = linkKind::escape;
    } else {
        opened.Link = linkKind::relativeLink;
        opened.Target.assign(target, static_cast<std::size_t>(n));
    }
    return opened;
}

// Whether the kernel offers openat2 to this process: it does not before Linux 5.6, and a system-
// call filter may answer it with ENOSYS or EPERM. Asked once, on an open that cannot fail otherwise.
bool kernelHasOpenat2() {
    static const bool available = [] {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        long probe = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (probe < 0) return false;
        ::close(static_cast<int>(probe));
        return true;
    }();
    return available;
}

#if defined(ROOTED_TEST_SEAMS)
#if defined(NDEBUG)
#error "ROOTED_TEST_SEAMS is for debug test builds only"
#endif
bool openat2Hidden = false;  // TEST-ONLY: set by hideOpenat2ForTests
#else
constexpr bool openat2Hidden = false;
#endif

bool useOpenat2() { return !openat2Hidden && kernelHasOpenat2(); }

// The mount an open object lies on: its mount id where the kernel reports one (Linux 5.8 and
// later), otherwise its device alone, which tells another filesystem apart but not a bind mount
// of a directory of the same one.
struct mountKey {
    bool HasId = false;
    std::uint64_t Id = 0;
    dev_t Dev = 0;
};

bool mountOf(int descriptor, mountKey& key) {
    struct statx sx;
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) == 0) {
        key.HasId = (sx.stx_mask & STATX_MNT_ID) != 0;
        key.Id = sx.stx_mnt_id;
        key.Dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return false;
    key.Dev = st.st_dev;
    return true;
}

// Whether the element just opened lies on its parent's mount. The open itself crossed into
// whatever is mounted on the element, so the mounts of the two are compared.
bool onParentMount(int parent, int opened) {
    mountKey above, below;
    if (!mountOf(parent, above) || !mountOf(opened, below)) return false;
    if (above.HasId && below.HasId) return above.Id == below.Id;
    return above.Dev == below.Dev;
}

// Opens one element without crossing into another mount: a mount point, a bind mount included,
// can lead anywhere, so it is refused like a junction (EXDEV). Only the walk from "/" down to an
// approved root may cross mounts. Where openat2 is missing, openat opens the element and the
// mounts of the element and its parent are compared afterwards.
int openOneElement(int parent, const char* name, int flags, mode_t permissions, bool crossMounts) {
    if (!useOpenat2()) {
        int opened = ::openat(parent, name, flags, permissions);
        if (opened < 0 || crossMounts || onParentMount(parent, opened)) return opened;
        ::close(opened);
        errno = EXDEV;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? permissions : 0;
    // One element, opened with O_NOFOLLOW, can neither climb nor follow a link of any kind, so
    // the mount check is the only one the kernel is asked to add.
    how.resolve = crossMounts ? 0 : RESOLVE_NO_XDEV;
    return static_cast<int>(::syscall(SYS_openat2, parent, name, &how, sizeof how));
}

// Whether the directory `name` beneath `parent` is the root of a mount, a bind mount included,
// as the kernel reports it (Linux 5.8 and later; earlier kernels report no mount roots here). One
// statx of the entry, without following a link or triggering an automount.
bool isMountRoot(int parent, const char* name) {
    struct statx sx;
    if (::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0, &sx) != 0)
        return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace

result<openedElement> openElement(nativeHandle parent, const checkedElement& name, openMode mode,
                                  bool mustBeDirectory, unsigned permissions) {
    cName c(name.text());
    if (!c.Fits) return systemError("name too long", ENAMETOOLONG);
    int flags = O_CLOEXEC | O_NOFOLLOW;
    const char* what = "open";
    switch (mode) {
    case openMode::directory:
    case openMode::ancestorDirectory:
        // O_PATH needs only search permission and cannot start any device or FIFO side effect.
        flags |= O_PATH | O_DIRECTORY;
        break;
    case openMode::read:
        // O_DIRECTORY refuses anything else before it is opened; without it a FIFO or device is
        // opened, never blocking, and refused afterwards by its type.
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY | (mustBeDirectory ? O_DIRECTORY : 0);
        break;
    case openMode::identify:
        // O_DIRECTORY refuses anything else before it is opened; what is neither a directory nor
        // a link is opened again below with O_PATH, which opens nothing for reading, so no FIFO
        // writer is released and no driver's open runs. A directory is opened for reading, so the
        // second wall's reading rights still decide whether it may be opened at all.
        flags |= O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY;
        break;
    case openMode::lookup:
        flags |= O_PATH;
        break;
    case openMode::writeOpen:
        if (mustBeDirectory) return fail(errorKind::wrongType, "write to a directory name");
        flags |= O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY;
        break;
    case openMode::writeCreate:
        if (mustBeDirectory) return fail(errorKind::wrongType, "write to a directory name");
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY;
        break;
    }
    int opened;
    do {
        opened = openOneElement(fd(parent), c.Text, flags, static_cast<mode_t>(permissions),
                                mode == openMode::ancestorDirectory);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        int code = errno;
        if ((code != ELOOP && code != ENOTDIR) || mode == openMode::lookup || mode == openMode::writeCreate)
            return systemError(what, code);
        auto link = classifyLink(fd(parent), c.Text, code, what);
        if (link.ok() || mode != openMode::identify || mustBeDirectory || code != ENOTDIR) return link;
        // Neither a directory nor a link: the object itself, for its type. Should a link have been
        // swapped in meanwhile, it is the link that is opened, never what it leads to.
        do {
            opened = openOneElement(fd(parent), c.Text, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, false);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) return systemError(what, errno);
    }
    result<openedElement> out;
    out.Value.Handle = ownedHandle(opened);
    return out;
}

result<objectInfo> describeElement(nativeHandle parent, const checkedElement& name) {
    cName c(name.text());
    if (!c.Fits) return systemError("name too long", ENAMETOOLONG);
    struct stat st;
    if (::fstatat(fd(parent), c.Text, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return systemError("stat", errno);
    return infoFromMode(st.st_mode, st.st_size);
}

result<ownedHandle> openAbsoluteDirectory(std::string_view path) {
    if (path.empty()) return fail(errorKind::notFound, "empty path");
    if (path.find('\0') != std::string_view::npos) return fail(errorKind::invalidName, "invalid path");
    // A path the system could take at all is made a C string on the stack; a longer one is copied
    // whole only so that the system refuses it itself.
    char shortText[PATH_MAX];
    std::string longText;
    const char* text = shortText;
    if (path.size() < sizeof shortText) {
        std::memcpy(shortText, path.data(), path.size());
        shortText[path.size()] = '\0';
    } else {
        longText.assign(path);
        text = longText.c_str();
    }
    // O_DIRECTORY refuses anything else before it is opened, so no FIFO or device is started, and
    // reading rights are checked here as on Windows.
    int opened = ::open(text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened >= 0) return ownedHandle(opened);
    int code = errno;
    // ENOTDIR stands for a non-directory anywhere on the path; only the last one is "not a
    // directory". This look is made on the failure path alone.
    struct stat st;
    if (code == ENOTDIR && ::stat(text, &st) == 0 && !S_ISDIR(st.st_mode)) return fail(errorKind::wrongType, "not a directory");
    return systemError("open approved root", code);
}

result<objectInfo> queryInfo(nativeHandle handle) {
    struct stat st;
    if (::fstat(fd(handle), &st) != 0) return systemError("stat", errno);
    return infoFromMode(st.st_mode, st.st_size);
}

result<fileIdentity> queryIdentity(nativeHandle handle) {
    struct stat st;
    if (::fstat(fd(handle), &st) != 0) return systemError("stat", errno);
    return identityFromStat(st);
}

namespace {

// File systems, by device number, seen to keep no inode generation, so that their directories
// are not asked for it again: the answer belongs to the file system, and each root the service
// holds keeps its file system, and so its device number, for the life of the process. Were a
// number ever handed to another file system, its directories would be told apart by birth time
// instead, and a digest taken the other way would fail to match rather than match wrongly.
constexpr std::size_t generationlessSlots = 8;
std::atomic<std::uint64_t> generationless[generationlessSlots];  // device number + 1; 0 is free

bool knownGenerationless(std::uint64_t dev) {
    for (const auto& slot : generationless) {
        const std::uint64_t held = slot.load(std::memory_order_relaxed);
        if (held == 0) return false;
        if (held == dev + 1) return true;
    }
    return false;
}

void noteGenerationless(std::uint64_t dev) {
    for (auto& slot : generationless) {
        std::uint64_t held = 0;
        if (slot.compare_exchange_strong(held, dev + 1, std::memory_order_relaxed) || held == dev + 1) return;
    }
}

result<incarnationText> incarnation(int handle, std::uint64_t dev, const struct statx& sx) {
    incarnationText text;
    char* const end = text.Text + sizeof text.Text;
    if (!knownGenerationless(dev)) {
        // The kernel writes an int, whatever size the request number names.
        int generation = 0;
        if (::ioctl(handle, FS_IOC_GETVERSION, &generation) == 0) {
            const char* at = std::to_chars(text.Text, end, static_cast<std::uint32_t>(generation)).ptr;
            text.Size = static_cast<std::uint8_t>(at - text.Text);
            return text;
        }
        // Only a file system that has no such query falls back; any other failure must not turn
        // into another digest for the same directory.
        if (int code = errno; code != ENOTTY && code != EOPNOTSUPP && code != EINVAL && code != ENOSYS)
            return systemError("inode generation", code);
        noteGenerationless(dev);
    }
    if (!(sx.stx_mask & STATX_BTIME)) return text;
    char* at = std::to_chars(text.Text, end, static_cast<std::uint64_t>(sx.stx_btime.tv_sec)).ptr;
    *at = '.';
    for (unsigned n = sx.stx_btime.tv_nsec, i = 9; i > 0; --i, n /= 10) at[i] = char('0' + n % 10);
    text.Size = static_cast<std::uint8_t>(at + 10 - text.Text);
    return text;
}

}  // namespace

result<objectFacts> queryInfoAndIdentity(nativeHandle handle) {
    // One statx gives the type, the identity and the birth time together.
    struct statx sx;
    constexpr unsigned wanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BTIME;
    if (::statx(fd(handle), "", AT_EMPTY_PATH, wanted, &sx) != 0) return systemError("stat", errno);
    if ((sx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO)) return systemError("stat", EOPNOTSUPP);
    const std::uint64_t dev = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    objectFacts facts{infoFromMode(static_cast<mode_t>(sx.stx_mode), static_cast<off_t>(sx.stx_size)),
                      fileIdentity{dev, sx.stx_ino}, incarnationText{}};
    // Only a directory is asked: a device's own driver would answer the generation query for it.
    if (facts.Info.Directory) facts.Incarnation = incarnation(fd(handle), dev, sx);
    return facts;
}

error createDirectory(nativeHandle parent, const checkedElement& name, unsigned permissions) {
    cName c(name.text());
    if (!c.Fits) return systemError("name too long", ENAMETOOLONG);
    if (::mkdirat(fd(parent), c.Text, static_cast<mode_t>(permissions)) != 0) return systemError("mkdir", errno);
    return {};
}

result<std::size_t> listDirectory(nativeHandle directory, std::size_t maxEntries, entryVisitor visit) {
    std::size_t passed = 0;
    alignas(8) char buffer[32768];
    while (passed < maxEntries) {
        long n = ::syscall(SYS_getdents64, fd(directory), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("list directory", errno);
        }
        if (n == 0) break;
        for (long at = 0; at < n && passed < maxEntries;) {
            // struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
            const char* record = buffer + at;
            unsigned short length;
            std::memcpy(&length, record + 16, sizeof length);
            unsigned char type = static_cast<unsigned char>(record[18]);
            const char* name = record + 19;
            at += length;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            // The name ends at its NUL byte; what pads the record after it may be anything. Each
            // record is padded to eight bytes after that NUL, so it lies in the last eight.
            const char* nameEnd = record + (length > 27 ? length - 8u : 19u);
            while (nameEnd < record + length && *nameEnd != '\0') ++nameEnd;
            const std::size_t nameLength = static_cast<std::size_t>(nameEnd - name);
            mode_t mode = 0;
            bool mountRoot = false;
            switch (type) {
            case DT_DIR:
                mode = S_IFDIR;
                mountRoot = isMountRoot(fd(directory), name);
                break;
            case DT_REG: mode = S_IFREG; break;
            case DT_LNK: mode = S_IFLNK; break;
            case DT_FIFO: mode = S_IFIFO; break;
            case DT_SOCK: mode = S_IFSOCK; break;
            case DT_CHR: mode = S_IFCHR; break;
            case DT_BLK: mode = S_IFBLK; break;
            default: {
                struct stat st;
                // Filesystems that do not report types are asked per entry, without following.
                if (::fstatat(fd(directory), name, &st, AT_SYMLINK_NOFOLLOW) == 0) mode = st.st_mode;
                else mode = S_IFSOCK;  // vanished meanwhile: reported as "other"
                mountRoot = S_ISDIR(mode) && isMountRoot(fd(directory), name);
                break;
            }
            }
            objectInfo info = infoFromMode(mode, 0);
            if (mountRoot) {
                // Resolution refuses it as an escape, so it is listed as the irregular object it is.
                info.Directory = false;
                info.Irregular = true;
            }
            visit(std::string_view(name, nameLength), info);
            ++passed;
        }
    }
    return passed;
}

result<std::size_t> readFromStart(nativeHandle file, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        ssize_t n = ::pread(fd(file), buffer + total, size - total, static_cast<off_t>(total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {total, systemError("read", errno)};
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

result<std::size_t> writeAll(nativeHandle file, std::string_view data) {
    std::size_t total = 0;
    while (total < data.size()) {
        ssize_t n = ::write(fd(file), data.data() + total, data.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {total, systemError("write", errno)};
        }
        total += static_cast<std::size_t>(n);
    }
    return total;
}

error truncateToZero(nativeHandle file) {
    if (::ftruncate(fd(file), 0) != 0) return systemError("truncate", errno);
    return {};
}

#if defined(ROOTED_TEST_SEAMS)
void hideOpenat2ForTests(bool hidden) { openat2Hidden = hidden; }
#endif

result<std::string> finalPath(nativeHandle handle) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd(handle));
    std::string path(PATH_MAX, '\0');
    ssize_t n = ::readlink(link, path.data(), path.size());
    if (n < 0) return systemError("final path", errno);
    if (static_cast<std::size_t>(n) >= path.size()) return systemError("final path", ENAMETOOLONG);
    path.resize(static_cast<std::size_t>(n));
    return path;
}

}  // namespace rooted
