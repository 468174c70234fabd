// Verification of the launch directory: beneath the approved root, with the expected identity,
// and reached from its volume root through no link, junction or mount point.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "boundary/walk.h"
#include "platform/handle.h"
#include "core/result.h"
#include "protocol/records.h"

namespace rooted {

struct verifiedDirectory {
    ownedHandle Directory;  // the launch directory
    std::string FinalPath;  // its final path, as the system reported it
    // The approved root and every directory of the walk, held open until the program has
    // started; on Windows they are open without delete sharing, so none can be renamed away.
    std::vector<ownedHandle> Held;
};

// Verifies the launch directory named by a request of the right shape (one root in `Roots`, an
// accepted `Path`). Fails with the failure of the open or query that failed, or with "project
// identity changed", "expected a directory", "reparse ancestor refused" or "directory changed".
result<verifiedDirectory> verifyLaunchDirectory(const request& launch);

}  // namespace rooted
