// Starting the real program from a test, with standard input given and its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rooted::testing {

struct programRun {
    bool Started = false;
    std::uint32_t Status = 0;  // the full exit code
    std::string Output;        // standard output
    std::string Errors;        // standard error
};

// One change to the inherited environment: set to Value, or removed when Value is empty.
struct environmentChange {
    std::string Name;
    std::optional<std::string> Value;
};

// How the program's standard error is connected.
enum class errorStream {
    separate,  // its own pipe, captured in Errors
    merged,    // the same handle as standard output
    missing,   // none at all
    readerGone,  // a pipe whose reading end is closed before the program starts
};

// What happens to the program's standard input once `input` is written.
enum class inputEnd {
    closed,    // closed at once
    keptOpen,  // held open until the program ends; a program still running after a minute,
               // waiting for more, is killed so that the test fails instead of hanging
};

// The program built beside the tests, as this system spells its path: the environment variable
// ROOTED_BINARY when set (so the tests can run on another machine than the one that built
// them), otherwise the path the build compiled in.
std::string rootedProgram();

// Runs the program built beside the tests (rootedProgram()) with `arguments`, writes `input` to its
// standard input and closes it (or keeps it open), and waits for it to end. Input it does not read
// is dropped.
programRun runRooted(const std::vector<std::string>& arguments, std::string_view input,
                     const std::vector<environmentChange>& changes = {},
                     const std::filesystem::path& workingDirectory = {},
                     errorStream errors = errorStream::separate, inputEnd end = inputEnd::closed);

// Runs the service with standard input and output on pipes the caller made non-blocking: the
// input goes in two parts with a pause between them, and the output is read only after a pause,
// so that the program meets both a pipe with nothing to read and one with no room. Not started
// where the system has no such pipes.
programRun runRootedOnNonBlockingPipes(std::string_view firstPart, std::string_view secondPart);

// A shell command that ends the shell by SIGPIPE when that signal has its default action, and
// the status that gives; empty where the system has no such signal.
std::string brokenPipeCommand();
std::uint32_t brokenPipeStatus();

// A command interpreter every test machine has, and how to hand it one command.
struct testShell {
    std::string Program;   // its absolute path
    std::string BareName;  // the name PATH finds it by
    std::string Flag;      // what precedes the command
};
testShell systemShell();

// A shell command that ends the shell as a crash ends a program, and the status that gives.
std::string crashCommand();
std::uint32_t crashStatus();

// A shell command that copies its standard input to its standard output.
std::string copyInputCommand();

// Writes a script that creates `marker` when it runs, as an executable file the program search
// finds under `name` (name itself on Linux, name.bat on Windows). Returns the file's name.
std::string writeMarkerScript(const std::filesystem::path& directory, const std::string& name,
                              const std::filesystem::path& marker);

// Whether this system's program search adds extensions (PATHEXT).
bool searchAddsExtensions();

}  // namespace rooted::testing
