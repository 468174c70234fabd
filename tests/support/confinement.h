// Looking at the second wall from a test: the system calls it refuses, and the running program's
// own report of its confinement.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"

namespace rooted::testing {

// One call the service never makes, and the error number it failed with (0 when it succeeded).
struct forbiddenCall {
    std::string Name;
    int Errno = 0;
};

// What the probes act on, made before the wall goes up: another process of this user, a pipe
// like the service's inherited standard input, an abstract socket another process listens on,
// and a directory outside the roots that holds "existing.txt", "secret.txt" and the directory
// "sub-outside-only", where it makes the link "link-outside". Ending it ends that process.
struct probeTargets;
struct probeTargetsEnd {
    void operator()(probeTargets* targets) const;
};
using probeSet = std::unique_ptr<probeTargets, probeTargetsEnd>;
probeSet prepareProbes(const std::filesystem::path& outside);  // null where the system has no filter

// Tries, on the calling thread, every system call that could start a program, make a socket and
// connect (to an abstract socket too), trace, mount, fork, signal the other process (kill, tkill,
// tgkill, a queued signal, a process handle, and the owner and signal of a pipe set by fcntl or
// ioctl, then one byte written to it), remove, rename or link outside the roots, or make memory
// executable. Each is harmless without the wall: it fails with an error other than EPERM, or
// its effect (a file gone, the process killed) shows afterwards. Empty without targets.
std::vector<forbiddenCall> tryForbiddenCalls(probeTargets* targets);

// Tries, on the calling thread, what the wall cannot refuse outside the roots, since the service
// walks its paths with these very calls: an open only to look, reading the attributes of a file
// and of a missing name, and reading a link's target.
std::vector<forbiddenCall> tryLooksOutside(probeTargets* targets);

// Whether the other process of the probes is still alive.
bool otherProcessAlive(probeTargets* targets);

// The error number a refused call fails with.
int refusedCallErrno();

// The system as the calling thread sees it from now on: as it is, or as a kernel that has no
// Landlock (its calls fail with ENOSYS) or no seccomp (the seccomp query fails with EINVAL). It
// takes a filter of its own; false where that cannot be put up.
enum class kernelView { asItIs, withoutLandlock, withoutSeccomp };
bool seeKernelAs(kernelView view);

// The real program run behind a filter that answers Landlock's calls with the error `refusal`,
// as a container's own filter or a kernel without Landlock does (Linux). Not started elsewhere.
programRun runRootedRefusingLandlock(int refusal, std::string_view input);

// The real program's status lines after it answered `initLine`: what the system says of its
// system-call filter and no_new_privs. Not started where the system has no such report.
struct confinementReport {
    bool Started = false;
    std::string InitResponse;
    std::string Seccomp;     // the value of "Seccomp:" ("2" for a filter)
    std::string NoNewPrivs;  // the value of "NoNewPrivs:"
};
confinementReport runningServiceReport(std::string_view initLine);

}  // namespace rooted::testing
