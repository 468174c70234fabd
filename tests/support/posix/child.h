// What every test that starts a process on Linux shares: the child's signal dispositions, and
// waits on it and its pipes that give up, failing the test, instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace rooted::testing {

// How long a test waits for a process it started, or for the end of its output, before it kills
// the process and fails. Far longer than any of them runs, on the slowest machine.
inline constexpr std::chrono::seconds processLimit{120};

// In the child between fork and exec: the signals that end or stop a program get their default
// action back and are unblocked, whatever the test runner was started with (nohup, a background
// job, a runner that blocks them), so that only the program's own handling counts.
void giveChildDefaultSignals();

// Waits until `deadline` for `pid` to end, and reaps it. When the time runs out the process is
// killed and reaped, and the test fails, naming `what`. The status as a test compares it: the
// exit status, or 128 + N for signal N.
std::uint32_t reapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, const char* what);

// Reads `fd` into `into` until its end (true), the line feed when `oneLine` (true), or
// `deadline` (false, and the test fails, naming `what`).
bool readBefore(int fd, std::string& into, std::chrono::steady_clock::time_point deadline,
                const char* what, bool oneLine = false);

inline std::chrono::steady_clock::time_point processDeadline() {
    return std::chrono::steady_clock::now() + processLimit;
}

}  // namespace rooted::testing
