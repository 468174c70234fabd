// Bind mounts on Linux, where the test runs with the right to make them.
#include "support/mount.h"

#include <sys/mount.h>

namespace rooted::testing {

bindMount::bindMount(const std::filesystem::path& source, const std::filesystem::path& target)
    : Target(target) {
    Made = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bindMount::~bindMount() {
    if (Made) ::umount2(Target.c_str(), MNT_DETACH);
}

}  // namespace rooted::testing
