// The second wall on Windows: process mitigation policies for a process that, once its roots are
// open, loads no new code and starts no process. Each is asked for separately and counted only
// when it reads back in force; a system that does not hold one leaves it out, and none of them
// can fail the service.
#include "platform/windows/confine.h"

namespace rooted {

namespace {

using setPolicyFunction = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
using getPolicyFunction = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// One policy and its structure, which for each of these is a single DWORD of documented flags.
struct mitigation {
    PROCESS_MITIGATION_POLICY Policy;
    DWORD Flags;
};

// Dynamic code, ProhibitDynamicCode: no executable memory is made or changed.
// Extension points, DisableExtensionPoints: no legacy extension DLLs (AppInit DLLs, window hooks,
//   layered service providers, IMEs) are loaded.
// Image load, NoRemoteImages | NoLowMandatoryLabelImages | PreferSystem32Images: no image from a
//   remote share or written at low integrity; system DLLs are taken from System32 first.
// Child process, NoChildProcessCreation: no process is started.
constexpr mitigation mitigations[] = {
    {ProcessDynamicCodePolicy, 0x1},
    {ProcessExtensionPointDisablePolicy, 0x1},
    {ProcessImageLoadPolicy, 0x1 | 0x2 | 0x4},
    {ProcessChildProcessPolicy, 0x1},
};

// A system may accept a policy and not hold it (Wine accepts every one and answers the read-back
// without filling it in), so only the flags read back count.
bool inForce(const mitigationCalls& calls, const mitigation& m) {
    DWORD flags = m.Flags;
    if (calls.SetPolicy == nullptr || calls.GetPolicy == nullptr ||
        !calls.SetPolicy(m.Policy, &flags, sizeof flags))
        return false;
    DWORD held = 0;
    if (!calls.GetPolicy(GetCurrentProcess(), m.Policy, &held, sizeof held)) return false;
    return (held & m.Flags) == m.Flags;
}

// A job whose active-process limit is one holds this process alone: a process it starts would
// join the job and exceed the limit, so the start fails. The job lives on with the process after
// its last handle closes, and no one else holds a handle that could lift the limit.
bool limitToOneProcess() {
    ownedHandle job(fromHandle(CreateJobObjectW(nullptr, nullptr)));
    HANDLE raw = toHandle(job.get());
    if (raw == nullptr) return false;
    JOBOBJECT_BASIC_LIMIT_INFORMATION limit{};
    limit.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limit.ActiveProcessLimit = 1;
    if (!SetInformationJobObject(raw, JobObjectBasicLimitInformation, &limit, sizeof limit) ||
        !AssignProcessToJobObject(raw, GetCurrentProcess()))
        return false;
    JOBOBJECT_BASIC_LIMIT_INFORMATION held{};
    BOOL inJob = FALSE;
    return QueryInformationJobObject(raw, JobObjectBasicLimitInformation, &held, sizeof held, nullptr) &&
           (held.LimitFlags & JOB_OBJECT_LIMIT_ACTIVE_PROCESS) != 0 && held.ActiveProcessLimit == 1 &&
           IsProcessInJob(GetCurrentProcess(), raw, &inJob) && inJob;
}

}  // namespace

mitigationCalls systemMitigationCalls() {
    mitigationCalls calls;
    // Looked up by name: systems before Windows 8 have no such calls and keep the first wall alone.
    calls.SetPolicy = systemFunction<setPolicyFunction>(L"kernel32.dll", "SetProcessMitigationPolicy");
    calls.GetPolicy = systemFunction<getPolicyFunction>(L"kernel32.dll", "GetProcessMitigationPolicy");
    calls.LimitToOneProcess = limitToOneProcess;
    return calls;
}

confinement applyMitigations(const mitigationCalls& calls) {
    confinement done;
    for (const mitigation& m : mitigations) {
        bool held = inForce(calls, m);
        ++(held ? done.PoliciesApplied : done.PoliciesUnsupported);
        if (held && m.Policy == ProcessChildProcessPolicy) done.NoNewProcesses = true;
    }
    if (!done.NoNewProcesses && calls.LimitToOneProcess != nullptr && calls.LimitToOneProcess()) {
        done.NoNewProcesses = true;
        done.OneProcessJob = true;
    }
    return done;
}

int kernelLandlockAbi() { return 0; }

result<confinement> confineToRoots(std::span<const nativeHandle>) {
    return applyMitigations(systemMitigationCalls());
}

}  // namespace rooted
