// The calls the Windows second wall makes, as a table, so that a test can stand in for a system
// that accepts a policy and then does not hold it.
#pragma once

#include "platform/confine.h"
#include "platform/windows/system.h"

namespace rooted {

struct mitigationCalls {
    BOOL(WINAPI* SetPolicy)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T) = nullptr;
    BOOL(WINAPI* GetPolicy)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T) = nullptr;
    // Places this process in a job that allows one active process, and says whether the limit
    // reads back in force with the process in that job.
    bool (*LimitToOneProcess)() = nullptr;
};

// The system's own: the policy calls looked up by name in kernel32 (null where it has none).
mitigationCalls systemMitigationCalls();

// Asks for each policy, counts only those that read back in force, and where the child-process
// policy is not in force falls back to the one-process job.
confinement applyMitigations(const mitigationCalls& calls);

}  // namespace rooted
