// The Windows build asks GetFinalPathNameByHandleW, which the tests have no hook in front of.
#include "support/fixture.h"

namespace rooted::testing {

bool afterNextFinalPath(std::function<void()>) { return false; }

}  // namespace rooted::testing
