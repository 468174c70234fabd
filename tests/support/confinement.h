// Looking at the second wall from a test: the system calls it refuses, and the running program's
// own report of its confinement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rooted::testing {

// One call the service never makes, and the error number it failed with (0 when it succeeded).
struct forbiddenCall {
    std::string Name;
    int Errno = 0;
};

// Tries, on the calling thread, to start a program, make a socket and connect, trace, mount,
// fork, signal, rename and unlink, each in a form that would fail harmlessly without a filter,
// with an error other than EPERM. Empty where the system has no such filter.
std::vector<forbiddenCall> tryForbiddenCalls();

// The error number a refused call fails with.
int refusedCallErrno();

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
