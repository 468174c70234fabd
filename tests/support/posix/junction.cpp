// Linux has no junctions.
#include "support/junction.h"

namespace rooted::testing {

bool makeJunction(const std::filesystem::path&, const std::filesystem::path&) { return false; }

}  // namespace rooted::testing
