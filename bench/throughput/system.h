// The per-system half of the throughput driver: running the real program over pipes, reading this
// process's CPU time, and the floor, which makes a request's system calls with no protocol around.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rooted::bench {

// What one run of the program over a pipe cost, as the system accounts it for the child.
struct serviceRun {
    bool Ok = false;
    std::string Problem;       // why the run is not usable, when Ok is false
    double CpuSeconds = 0;     // user and system time of the program
    double WallSeconds = 0;    // from the start of the program to its exit
    std::uint64_t PeakBytes = 0;  // the program's peak resident set (peak working set on Windows)
    std::uint64_t Responses = 0;  // response lines read back
    std::uint64_t Errors = 0;     // of which carried an error code
};

// Counts response lines as they stream back, and those that carry an error code. A response
// starts with its id, a plain integer, so an "error" key is always within its first bytes.
struct responseCounter {
    std::uint64_t Lines = 0;
    std::uint64_t Errors = 0;
    char Prefix[48];
    std::size_t Used = 0;
    bool Checked = false;

    void feed(const char* data, std::size_t size) {
        const char* end = data + size;
        while (data < end) {
            const char* lf = static_cast<const char*>(std::memchr(data, '\n', std::size_t(end - data)));
            const char* stop = lf ? lf : end;
            if (!Checked) {
                std::size_t take = std::min(sizeof Prefix - Used, std::size_t(stop - data));
                std::memcpy(Prefix + Used, data, take);
                Used += take;
                if (lf || Used == sizeof Prefix) check();
            }
            if (!lf) return;
            ++Lines;
            Used = 0;
            Checked = false;
            data = lf + 1;
        }
    }

private:
    void check() {
        Checked = true;
        if (std::string_view(Prefix, Used).find("\"error\"") != std::string_view::npos) ++Errors;
    }
};

// How the requests go in: all written ahead on their own thread, or one at a time, each line
// written only once the whole response to the one before it is in.
enum class pacing { ahead, oneInFlight };

// Starts `program` with no arguments, writes `header` once and then `body` `count` times to its
// standard input, closes it, reads every response line and waits for the program to end. When
// `kept` is given it receives every byte of output.
serviceRun runProgram(const std::string& program, std::string_view header, std::string_view body,
                      std::uint64_t count, pacing pace = pacing::ahead, std::string* kept = nullptr);

// Whether this system runs one request in flight and the protocol floor (Linux).
bool protocolFloorApplies();

// Whether the goals are set for this system (Linux); elsewhere the figures are only reported.
bool goalsApply();

// User and system time this process has used so far.
double processCpuSeconds();

enum class floorKind { readFile, listDirectory, writeOverwrite, inspectDirectory };

// One request's worth of work for the floor: the root, the path elements beneath it and the data.
struct floorTask {
    floorKind Kind = floorKind::readFile;
    std::string Root;                   // absolute path of the approved root
    std::vector<std::string> Elements;  // the path beneath the root, one element each
    std::size_t ReadBudget = 0;         // bytes a read may take
    std::string_view Data;              // bytes a write stores
};

// Performs the task `count` times with the bare system calls a request of its kind makes, and
// returns the number of bytes moved (so a broken floor shows), or a negative number on failure.
long long runFloor(const floorTask& task, std::uint64_t count);

// The protocol floor: a child process behind the same pipes as the program, asked for the same
// pipe sizes, that reads each request line (split at its line feed, nothing decoded), makes the
// task's system calls once and writes `reply`, the program's own response bytes, in one write;
// the first line is answered with `headerReply` alone. What any program speaking the protocol
// must pay, measured the way the program is.
// `walled` puts the program's own second wall up around the floor's root before the first line,
// as the program does at `init`: the least any program behind that wall pays.
serviceRun runProtocolFloor(const floorTask& task, std::string_view header, std::string_view body,
                            std::uint64_t count, std::string_view headerReply, std::string_view reply,
                            pacing pace, bool walled = false);

// Interactive latency: one request in flight at a time, the caller waiting for each response.
struct roundTrips {
    bool Ok = false;
    std::string Problem;         // why the run is not usable, when Ok is false
    std::vector<double> Micros;  // one wall-clock round trip per request, in order
    std::string LastResponse;    // the last response line, line feed included
};

// Starts `program`, writes `header` and waits for its response, then `count` times writes `body`
// and waits for the whole response line before the next.
roundTrips timeProgramRoundTrips(const std::string& program, std::string_view header, std::string_view body,
                                 std::uint64_t count);

// The floor of the same: a child process behind the same kind of pipes reads each request line,
// makes the task's system calls once and writes `reply` back, a bare echo with no protocol.
roundTrips timeFloorRoundTrips(const floorTask& task, std::string_view body, std::string_view reply,
                               std::uint64_t count);

}  // namespace rooted::bench
