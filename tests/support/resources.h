// Reading the resources a program file carries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rooted::testing {

// The application manifest embedded in `program` (resource 1 of the manifest type); nothing when
// the file has none or the system's programs carry no resources.
std::optional<std::string> embeddedManifest(const std::filesystem::path& program);

}  // namespace rooted::testing
