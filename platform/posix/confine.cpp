// The second wall on Linux: no_new_privs, then Landlock limited to the approved roots, then a
// seccomp filter (libseccomp) that allows only the system calls the service makes.
#include "platform/confine.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <linux/fs.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/errors.h"

// Rights newer than the system headers; the values are the kernel's interface and never change.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
// The scopes of ABI 6 (Linux 6.12), as the kernel's include/uapi/linux/landlock.h defines them
// under "Scope flags" (https://docs.kernel.org/userspace-api/landlock.html#scope-flags): the
// domain's processes may then neither signal nor reach an abstract socket of a process outside.
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace rooted {

namespace {

// The ruleset as ABI 6 knows it; system headers before Linux 6.12 declare only its first field.
// The kernel copies only the size it is given and refuses a larger one unless the rest is zero.
struct rulesetAttr {
    std::uint64_t HandledAccessFs = 0;
    std::uint64_t HandledAccessNet = 0;
    std::uint64_t Scoped = 0;
};

// The C library has no wrappers for Landlock's three calls; these are the whole interface.
long landlockCreateRuleset(const rulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

long landlockAddRule(int ruleset, const landlock_path_beneath_attr* rule) {
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, rule, 0);
}

long landlockRestrictSelf(int ruleset) { return ::syscall(SYS_landlock_restrict_self, ruleset, 0); }

// Every filesystem right the ABI knows: a right left unhandled would stay allowed everywhere.
std::uint64_t handledRights(int abi) {
    std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: execute .. make symlink
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

// What the operations need beneath a root: read files, list directories, write and truncate
// files, make files and directories. Nothing is removed, renamed, linked or executed.
std::uint64_t rootRights(int abi) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                           LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_DIR;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

error restrictToRoots(int abi, std::span<const nativeHandle> roots) {
    rulesetAttr attr;
    attr.HandledAccessFs = handledRights(abi);
    // Defence behind the filter: should a signal or a socket get past it, the kernel still
    // refuses to signal, or connect to an abstract socket of, any process outside the service.
    std::size_t size = sizeof attr.HandledAccessFs;
    if (abi >= 6) {
        attr.Scoped = LANDLOCK_SCOPE_SIGNAL | LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
        size = sizeof attr;
    }
    long created = landlockCreateRuleset(&attr, size, 0);
    if (created < 0) return systemError("landlock ruleset", errno);
    ownedHandle ruleset(created);
    for (nativeHandle root : roots) {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rootRights(abi);
        rule.parent_fd = static_cast<int>(root);
        if (landlockAddRule(static_cast<int>(ruleset.get()), &rule) != 0) return systemError("landlock rule", errno);
    }
    if (landlockRestrictSelf(static_cast<int>(ruleset.get())) != 0) return systemError("landlock restrict", errno);
    return {};
}

// The system calls of the service loop after `init`, and those the C library, the C++ runtime
// and the sanitizers of the test builds make on its behalf (memory, signals for abort and for
// reports, thread exit). No exec, socket, ptrace, mount, clone, rename or unlink. fcntl, mmap,
// mprotect and tgkill are allowed only with the arguments below.
constexpr int allowedCalls[] = {
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(lseek),
    SCMP_SYS(poll), SCMP_SYS(ppoll),
    SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(newfstatat),
    SCMP_SYS(statx), SCMP_SYS(getdents64), SCMP_SYS(readlinkat), SCMP_SYS(readlink),
    SCMP_SYS(mkdirat), SCMP_SYS(ftruncate),
    SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap),
    SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(getpid), SCMP_SYS(gettid),
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(exit), SCMP_SYS(exit_group),
};

// The fcntl commands left to the C library after `init`: reading and setting descriptor and
// status flags. Owners, signals and leases, with which the kernel would signal another process on
// I/O, are refused, and so is setting O_ASYNC.
constexpr unsigned allowedFcntlCommands[] = {F_GETFD, F_SETFD, F_GETFL};

// The sanitizers of the test builds check whether memory is readable by writing it into a pipe
// of their own; an optimised build has no such runtime and allows none of this.
#if defined(__SANITIZE_ADDRESS__)
#define ROOTED_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ROOTED_SANITIZED 1
#endif
#endif
#if defined(ROOTED_SANITIZED)
constexpr int sanitizerCalls[] = {SCMP_SYS(pipe), SCMP_SYS(pipe2)};
#else
constexpr int sanitizerCalls[] = {-1};
#endif

// Whether the kernel has seccomp at all; without CONFIG_SECCOMP this query fails with EINVAL.
bool kernelHasSeccomp() { return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0 || errno != EINVAL; }

struct filterOwner {
    scmp_filter_ctx Context;
    ~filterOwner() { seccomp_release(Context); }
};

error addRule(scmp_filter_ctx filter, int call, std::initializer_list<scmp_arg_cmp> arguments) {
    int e = seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, static_cast<unsigned>(arguments.size()),
                                   arguments.begin());
    return e == 0 ? error{} : systemError("system call filter", -e);
}

// An argument the kernel takes as a 32-bit int: only its low half is compared, as the kernel reads it.
scmp_arg_cmp intEquals(unsigned argument, unsigned value) {
    return {argument, SCMP_CMP_MASKED_EQ, 0xffffffffu, value};
}

scmp_arg_cmp bitsClear(unsigned argument, scmp_datum_t bits) { return {argument, SCMP_CMP_MASKED_EQ, bits, 0}; }

error installSystemCallFilter() {
    // A refused call fails with EPERM and becomes an ordinary failure with a code; nothing is killed.
    filterOwner filter{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
    if (filter.Context == nullptr) return fail(errorKind::io, "system call filter");
    if (int e = seccomp_attr_set(filter.Context, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)); e != 0)
        return systemError("system call filter", -e);
    for (int call : allowedCalls)
        if (error e = addRule(filter.Context, call, {})) return e;
    for (int call : sanitizerCalls)
        if (call >= 0)
            if (error e = addRule(filter.Context, call, {})) return e;
    for (unsigned command : allowedFcntlCommands)
        if (error e = addRule(filter.Context, SCMP_SYS(fcntl), {intEquals(1, command)})) return e;
    if (error e = addRule(filter.Context, SCMP_SYS(fcntl), {intEquals(1, F_SETFL), bitsClear(2, O_ASYNC)})) return e;
    // No code is made after `init`: memory is never made executable, as on Windows.
    if (error e = addRule(filter.Context, SCMP_SYS(mmap), {bitsClear(2, PROT_EXEC)})) return e;
    if (error e = addRule(filter.Context, SCMP_SYS(mprotect), {bitsClear(2, PROT_EXEC)})) return e;
    // The identity digest asks for the inode generation; no other ioctl request is let through.
    // The kernel reads the request number as 32 bits.
    const scmp_arg_cmp generationOnly{1, SCMP_CMP_MASKED_EQ, 0xffffffffu, FS_IOC_GETVERSION & 0xffffffffu};
    if (error e = addRule(filter.Context, SCMP_SYS(ioctl), {generationOnly})) return e;
    // abort() signals its own thread; no other process may be signalled.
    const scmp_arg_cmp ownProcess{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()), 0};
    if (error e = addRule(filter.Context, SCMP_SYS(tgkill), {ownProcess})) return e;
    if (int e = seccomp_load(filter.Context); e != 0) return systemError("system call filter", -e);
    return {};
}

// 0 where the kernel has no Landlock: not built in (ENOSYS) or left out at boot (EOPNOTSUPP). Any
// other refusal of the question, such as EPERM from a container's own filter, says nothing about
// the kernel and is a failure: the service must not run without the wall on a guess.
result<int> offeredLandlockAbi() {
    long abi = landlockCreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi > 0) return static_cast<int>(abi);
    if (errno == ENOSYS || errno == EOPNOTSUPP) return 0;
    return systemError("landlock version", errno);
}

}  // namespace

int kernelLandlockAbi() {
    auto abi = offeredLandlockAbi();
    return abi.ok() ? abi.Value : 0;
}

result<confinement> confineToRoots(std::span<const nativeHandle> roots) {
    confinement done;
    // Landlock and an unprivileged seccomp filter both require it; it also means nothing this
    // process could still start would gain privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return systemError("no_new_privs", errno);
    auto abi = offeredLandlockAbi();
    if (!abi.ok()) return abi.Error;
    if (abi.Value > 0) {
        if (error e = restrictToRoots(abi.Value, roots)) return e;
        done.LandlockAbi = abi.Value;
    }
    if (kernelHasSeccomp()) {
        if (error e = installSystemCallFilter()) return e;
        done.SystemCallFilter = true;
    }
    return done;
}

}  // namespace rooted
