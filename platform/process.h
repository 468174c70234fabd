// Starting one program and waiting for it, and the few facts about files, paths and the
// environment that finding the program needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"
#include "core/result.h"
#include "text/windows_path.h"

namespace rooted {

// How this system writes the paths that finalPath reports and that PATH holds.
pathFlavour systemPathFlavour();

// What the program search needs to know about one candidate path.
struct candidateInfo {
    bool Exists = false;
    bool Directory = false;
    bool Regular = false;
    bool Executable = false;  // execute permission (Linux); every existing file on Windows
};

// Follows links, as starting the candidate would.
candidateInfo probeCandidate(std::string_view path);

// Whether two paths name the same file (same volume and file index); false when either cannot
// be opened.
bool sameFile(std::string_view a, std::string_view b);

// An environment variable, absent or present (possibly empty). Asked only for PATH, PATHEXT,
// NoDefaultCurrentDirectoryInExePath and SYSTEMROOT.
std::optional<std::string> environmentVariable(std::string_view name);

// This process's current directory; "." when the system cannot say, so that candidates there
// are still found through it.
std::string currentDirectory();

// The system's command interpreter, which runs batch files: cmd.exe in the system directory on
// Windows, never taken from the caller's environment; empty on Linux, which has no batch files.
std::string commandInterpreter();

struct programStart {
    std::string Application;             // the file to run: as the search resolved it, or the
                                         // command interpreter for a batch file
    std::vector<std::string> Arguments;  // the program as requested, then its arguments
    std::string CommandLine;             // the same arguments as one Windows command line
    nativeHandle Directory = invalidHandle;  // the verified launch directory
    std::string DirectoryPath;           // its final path; on Windows it is handed over in the
                                         // form a current directory takes (currentDirectoryForm)
    bool DefaultBrokenPipe = false;      // give the program the default action for SIGPIPE back
};

// Starts the program in the launch directory with the null device as standard input and this
// process's standard output and error as its own (nothing else inherited), its window hidden,
// then waits without a time limit. Ending rooted before the program ends it too, and everything
// it started: on Linux a supervisor passes the terminating signals rooted receives on, and kills
// the program's tree once the program has ended after one, or at once when rooted dies; on
// Windows it runs in a job that ends it when rooted's handle on the job closes. Whatever the
// program leaves running after it has ended by itself is left alone. The value is its exit
// status: the full 32-bit code on Windows;
// on Linux the exit status, or 128 + N when signal N ended it. A start that fails because a file
// or directory is missing fails as "does not exist"; which one it was is the caller's to find out.
result<std::uint32_t> runProgram(const programStart& start);

}  // namespace rooted
