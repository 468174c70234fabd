// What the Windows second wall reports: only policies that read back in force, the one-process
// job where the child-process policy is not, and no claim that the system does not back.
#include "platform/windows/confine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace rooted {
namespace {

// A system that takes each call and holds only the policies in `Held`, and a job only when
// `JobHolds`.
struct scriptedSystem {
    bool Accepts = true;
    DWORD Held[16] = {};
    bool JobHolds = false;
    int JobAsked = 0;
};
scriptedSystem scripted;

BOOL WINAPI scriptedSet(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T) { return scripted.Accepts; }
BOOL WINAPI scriptedGet(HANDLE, PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T) {
    *static_cast<DWORD*>(buffer) = scripted.Held[policy];
    return TRUE;
}
bool scriptedJob() {
    ++scripted.JobAsked;
    return scripted.JobHolds;
}

TEST(WindowsConfinement, CountsOnlyWhatReadsBackInForce) {
    const mitigationCalls calls{scriptedSet, scriptedGet, scriptedJob};
    struct row {
        const char* Name;
        bool Accepts;
        bool ChildHeld;  // the others are held, flags and all, whenever the system accepts
        bool JobHolds;
        int Applied;
        bool NoNewProcesses;
        bool OneProcessJob;
    };
    const row rows[] = {
        {"all held", true, true, false, 4, true, false},
        {"child policy accepted, not held; job holds", true, false, true, 3, true, true},
        {"child policy accepted, not held; no job either", true, false, false, 3, false, false},
        {"every call refused; job holds", false, false, true, 0, true, true},
    };
    for (const row& r : rows) {
        scripted = {};
        scripted.Accepts = r.Accepts;
        scripted.JobHolds = r.JobHolds;
        if (r.Accepts) {
            scripted.Held[ProcessDynamicCodePolicy] = 0x1;
            scripted.Held[ProcessExtensionPointDisablePolicy] = 0x1;
            scripted.Held[ProcessImageLoadPolicy] = 0x7;
            scripted.Held[ProcessChildProcessPolicy] = r.ChildHeld ? 0x1 : 0x0;
        }
        confinement done = applyMitigations(calls);
        EXPECT_EQ(done.PoliciesApplied, r.Applied) << r.Name;
        EXPECT_EQ(done.PoliciesUnsupported, 4 - r.Applied) << r.Name;
        EXPECT_EQ(done.NoNewProcesses, r.NoNewProcesses) << r.Name;
        EXPECT_EQ(done.OneProcessJob, r.OneProcessJob) << r.Name;
        EXPECT_EQ(scripted.JobAsked, r.ChildHeld ? 0 : 1) << r.Name;
    }
    // Only some of a policy's flags held is not that policy.
    scripted = {};
    scripted.Held[ProcessImageLoadPolicy] = 0x1;
    EXPECT_EQ(applyMitigations(calls).PoliciesApplied, 0);
    // No calls at all: nothing is claimed.
    confinement none = applyMitigations(mitigationCalls{});
    EXPECT_EQ(none.PoliciesApplied, 0);
    EXPECT_EQ(none.PoliciesUnsupported, 4);
    EXPECT_FALSE(none.NoNewProcesses);
}

// Against the system itself, in a child process since nothing here can be lifted again: what the
// report claims holds. Wine holds none of it and so claims none of it.
TEST(WindowsConfinement, WhatTheSystemReportsHolds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            confinement done = applyMitigations(systemMitigationCalls());
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            wchar_t commandLine[] = L"cmd.exe /c exit 0";
            bool startedOne = CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE,
                                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
            if (startedOne) {
                WaitForSingleObject(started.hProcess, INFINITE);
                CloseHandle(started.hThread);
                CloseHandle(started.hProcess);
            }
            int failures = 0;
            if (done.NoNewProcesses && startedOne) failures |= 1;
            if (done.PoliciesApplied + done.PoliciesUnsupported != 4) failures |= 2;
            // Wine takes the calls and holds none of them, as the security notes say.
            bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
            if (wine && (done.PoliciesApplied != 0 || done.NoNewProcesses)) failures |= 4;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rooted
