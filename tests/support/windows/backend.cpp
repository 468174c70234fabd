// Windows opens the elements of a name one way only.
#include "support/backend.h"

namespace rooted::testing {

std::vector<openBackend> openBackends() { return {{"system", false}}; }

void useOpenBackend(const openBackend&) {}

}  // namespace rooted::testing
