// The second wall on Windows: process mitigation policies for a process that, once its roots are
// open, loads no new code and starts no process. Each is asked for separately; a system that
// does not offer one leaves it out, and none of them can fail the service.
#include "platform/confine.h"

#include "platform/windows/system.h"

namespace rooted {

namespace {

using setPolicyFunction = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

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

}  // namespace

int kernelLandlockAbi() { return 0; }

result<confinement> confineToRoots(std::span<const nativeHandle>) {
    confinement done;
    // Looked up by name: systems before Windows 8 have no such call and keep the first wall alone.
    auto setPolicy = systemFunction<setPolicyFunction>(L"kernel32.dll", "SetProcessMitigationPolicy");
    for (const mitigation& m : mitigations) {
        DWORD flags = m.Flags;
        if (setPolicy != nullptr && setPolicy(m.Policy, &flags, sizeof flags))
            ++done.PoliciesApplied;
        else
            ++done.PoliciesUnsupported;
    }
    return done;
}

}  // namespace rooted
