// The second wall: what the service asks the system to enforce once `init` has opened its roots,
// so that a fault in our own checks still cannot reach outside them.
#pragma once

#include <span>

#include "platform/handle.h"
#include "core/result.h"

namespace rooted {

// What confinement put in place. A layer the system does not offer is reported as absent, never
// as a failure, so the service runs on such systems with the first wall alone.
struct confinement {
    int LandlockAbi = 0;            // Linux: the Landlock ABI used; 0 when the kernel offers none
    bool SystemCallFilter = false;  // Linux: the seccomp filter is installed
    int PoliciesApplied = 0;        // Windows: mitigation policies that read back in force
    int PoliciesUnsupported = 0;    // Windows: policies not in force (refused, unknown or ignored)
    bool NoNewProcesses = false;    // Windows: starting a process is refused, by policy or job
    bool OneProcessJob = false;     // Windows: by a job that allows one active process
};

// Restricts the calling thread, and every thread or process it starts later, to the operations
// the service performs beneath `roots` (directory handles the service opened). Called while the
// thread is the process's only one, it confines the whole process; the Linux restrictions cannot
// be lifted again. Fails only when a layer the system offers could not be put in place.
result<confinement> confineToRoots(std::span<const nativeHandle> roots);

// The Landlock ABI the kernel offers; 0 where it offers none (always on Windows).
int kernelLandlockAbi();

}  // namespace rooted
