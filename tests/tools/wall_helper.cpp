// Test helper: starts a program as an ordinary user, or behind a filter that refuses Landlock.
//
//   rooted_wall_helper [--unprivileged] [--refuse-landlock=ERRNO] PROGRAM [ARGUMENT...]
//
// --unprivileged   when started as root, become the user "nobody" (no groups) first
// --refuse-landlock=ERRNO
//                  answer every Landlock call with ERRNO, as a container's own filter (EPERM)
//                  or a kernel without Landlock (ENOSYS, EOPNOTSUPP) does
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <seccomp.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int failed(const char* what) {
    std::fprintf(stderr, "rooted_wall_helper: %s: %s\n", what, std::strerror(errno));
    return 125;
}

bool becomeNobody() {
    if (::geteuid() != 0) return true;  // already an ordinary user
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::geteuid() != 0;
}

bool refuseLandlock(int code) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return false;
    bool done = true;
    for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
        done = done && seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<unsigned>(code)), call, 0) == 0;
    done = done && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    int next = 1;
    for (; next < argc; ++next) {
        std::string_view option = argv[next];
        if (option == "--unprivileged") {
            if (!becomeNobody()) return failed("becoming nobody");
        } else if (option.rfind("--refuse-landlock=", 0) == 0) {
            if (!refuseLandlock(std::atoi(argv[next] + option.find('=') + 1))) return failed("installing the filter");
        } else {
            break;
        }
    }
    if (next == argc) {
        std::fprintf(stderr, "usage: rooted_wall_helper [--unprivileged] [--refuse-landlock=ERRNO] PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    ::execv(argv[next], argv + next);
    return failed(argv[next]);
}
