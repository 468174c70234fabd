// The ways Linux opens the elements of a name: openat2, and the fallback without it.
#include "support/backend.h"

#include "platform/files.h"

namespace rooted::testing {

#if defined(ROOTED_TEST_SEAMS)
std::vector<openBackend> openBackends() { return {{"system", false}, {"withoutOpenat2", true}}; }

void useOpenBackend(const openBackend& backend) { hideOpenat2ForTests(backend.WithoutOpenat2); }
#else
// An optimised build has no switch to reach the fallback with.
std::vector<openBackend> openBackends() { return {{"system", false}}; }

void useOpenBackend(const openBackend&) {}
#endif

}  // namespace rooted::testing
