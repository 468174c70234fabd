// Bind mounts do not exist on Windows; its mount points are reparse points, tested as junctions.
#include "support/mount.h"

namespace rooted::testing {

bindMount::bindMount(const std::filesystem::path&, const std::filesystem::path& target) : Target(target) {}

bindMount::~bindMount() = default;

}  // namespace rooted::testing
