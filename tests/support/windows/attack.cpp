// The attack-test helpers on Windows: only the handle count has a counterpart here.
#include "support/attack.h"

#include <windows.h>

namespace rooted::testing {

bool exchangeNames(const std::filesystem::path&, const std::filesystem::path&) { return false; }

bool canExchangeNames(const std::filesystem::path&) { return false; }

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

bool makeNamedPipe(const std::filesystem::path&) { return false; }

void releaseNamedPipeWaiters(const std::filesystem::path&) {}

long openHandleCount() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
    return static_cast<long>(count);
}

// runRootedWithOutputClosed lives beside runRooted, whose start-up it shares.

programRun runRootedWithFileSizeLimit(std::string_view, std::uint64_t) { return {}; }

// Windows has no address-space limit of one process; a job's memory limit, the nearest, is not used.
programRun runRootedWithAddressSpaceLimit(const std::vector<std::string>&, std::string_view, std::uint64_t) {
    return {};
}

}  // namespace rooted::testing
