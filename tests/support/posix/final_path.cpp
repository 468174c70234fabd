// A hook after the next final path: the program asks readlink of /proc/self/fd/N for it, so the
// test program puts its own readlink in front of the C library's.
#include "support/fixture.h"

#include <dlfcn.h>
#include <string_view>
#include <unistd.h>

namespace rooted::testing {

namespace {
std::function<void()>& pendingChange() {
    static std::function<void()> change;
    return change;
}
}  // namespace

bool afterNextFinalPath(std::function<void()> change) {
    pendingChange() = std::move(change);
    return true;
}

}  // namespace rooted::testing

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) {
    using readlinkCall = ssize_t (*)(const char*, char*, size_t);
    static const auto next = reinterpret_cast<readlinkCall>(::dlsym(RTLD_NEXT, "readlink"));
    ssize_t n = next(path, buffer, size);
    auto& change = rooted::testing::pendingChange();
    if (change && std::string_view(path).starts_with("/proc/self/fd/")) {
        auto run = std::move(change);
        change = nullptr;
        run();
    }
    return n;
}
