// Linux has no share modes, so no file can be held against other opens.
#include "support/sharing.h"

namespace rooted::testing {

ownedHandle holdUnshared(const std::filesystem::path&, bool) { return {}; }

}  // namespace rooted::testing
