// Making a junction (a directory mount point) on a system that has them.
#pragma once

#include <filesystem>

namespace rooted::testing {

// Creates `link` as a junction to the absolute directory `target`; false where the system has no
// junctions or does not report the result as a reparse point (Wine accepts and drops them).
bool makeJunction(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace rooted::testing
