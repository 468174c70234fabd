// Holding a file open without sharing it, on a system that has share modes.
#pragma once

#include <filesystem>

#include "platform/handle.h"

namespace rooted::testing {

// Opens the existing file for reading and writing and shares it with no other open, or, with
// `shareWriting`, only with opens for writing. An invalid handle on a system without share modes.
ownedHandle holdUnshared(const std::filesystem::path& path, bool shareWriting = false);

}  // namespace rooted::testing
