// The ways this platform can open the elements of a name, so one table of resolver cases runs
// through each: on Linux openat2 and, in debug builds, the openat fallback used where the kernel
// has no openat2; on Windows the one NT open.
#pragma once

#include <ostream>
#include <vector>

namespace rooted::testing {

struct openBackend {
    const char* Name;  // a test name's suffix
    bool WithoutOpenat2 = false;
};

// GoogleTest names a backend by this when a case of it fails.
inline void PrintTo(const openBackend& backend, std::ostream* out) { *out << backend.Name; }

std::vector<openBackend> openBackends();

// The primitives use `backend` until the next call; the first of openBackends() is the default.
void useOpenBackend(const openBackend& backend);

}  // namespace rooted::testing
