// Linux programs carry no resources.
#include "support/resources.h"

namespace rooted::testing {

std::optional<std::string> embeddedManifest(const std::filesystem::path&) { return std::nullopt; }

}  // namespace rooted::testing
