// The walk down a final path from its volume root, the resolver's check of a path the system
// itself reported.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/handle.h"

namespace rooted {

// Walks `path`, a final path the system reported, down from its volume root one element at a
// time, each opened beneath the one before as the system names it, never through a link or
// reparse point, and each step's final path the one expected. Every directory opened goes to
// `held`; the value is the last one's handle. Fails with the failure of an open, or with "reparse
// ancestor refused".
result<nativeHandle> walkFinalPath(std::string_view path, std::vector<ownedHandle>& held);

}  // namespace rooted
