// Starting the real program from a test, with standard input given and its output captured.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rooted::testing {

struct programRun {
    bool Started = false;      // false when the test could not start the program at all
    std::string StartFailure;  // then, why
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

// Linux only: runs `wrapper` with the program's path as its last argument, as runRooted does
// with no arguments and standard input closed once `input` is written.
programRun runRootedUnder(const std::vector<std::string>& wrapper, std::string_view input);

// Runs the service with standard input and output on pipes the caller made non-blocking: the
// input goes in two parts with a pause between them, and the output is read only after a pause,
// so that the program meets both a pipe with nothing to read and one with no room. Not started
// where the system has no such pipes.
programRun runRootedOnNonBlockingPipes(std::string_view firstPart, std::string_view secondPart);

// A shell command that ends the shell by SIGPIPE when that signal has its default action, and
// the status that gives; empty where the system has no such signal.
std::string brokenPipeCommand();
std::uint32_t brokenPipeStatus();

// The program started and left running: `input` written to its standard input, which is then
// closed; its standard output and standard error one pipe that the test reads as it goes.
struct runningProgram;
struct runningProgramEnd {
    void operator()(runningProgram* run) const;  // reaps what is left, killing rooted if need be
};
using backgroundRun = std::unique_ptr<runningProgram, runningProgramEnd>;
backgroundRun startRooted(const std::vector<std::string>& arguments, std::string_view input);

// Reads its output until `text` has appeared (true) or the output ends or a minute passes.
bool readOutputUntil(runningProgram& run, std::string_view text);
// The output read so far.
const std::string& outputSoFar(const runningProgram& run);

// Ways of ending rooted from outside: the terminating signals (Linux), and ending it outright
// (SIGKILL on Linux, TerminateProcess on Windows), where the system has such a way.
enum class stopKind { terminate, interrupt, hangUp, outright };
bool systemCanStop(stopKind kind);
void stopRooted(runningProgram& run, stopKind kind);

// Waits for rooted itself to end; its exit status.
std::uint32_t waitForRooted(runningProgram& run);

// Whether the output pipe reaches its end, every process that holds it gone, within `limit`.
bool outputEndsWithin(runningProgram& run, std::chrono::seconds limit);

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

// A shell command that prints "started" and then runs for ten minutes, in a process that holds
// the standard output it was given for all that time.
std::string longRunningCommand();

// A shell command that starts two processes that run for a minute holding the standard output
// they were given, one of them out of the shell's process group and session where the system
// has them, prints "started" and their process ids, and waits for them.
std::string programTreeCommand();

// Writes a script into `directory` that waits until `trigger` exists and then creates `marker`,
// and returns the shell command that starts it in the background and returns at once.
std::string backgroundCommand(const std::filesystem::path& directory,
                              const std::filesystem::path& trigger,
                              const std::filesystem::path& marker);

// A shell command that copies its standard input to its standard output.
std::string copyInputCommand();

// Writes a script that creates `marker` when it runs, as an executable file the program search
// finds under `name` (name itself on Linux, name.bat on Windows). Returns the file's name.
std::string writeMarkerScript(const std::filesystem::path& directory, const std::string& name,
                              const std::filesystem::path& marker);

// Whether this system's program search adds extensions (PATHEXT).
bool searchAddsExtensions();

}  // namespace rooted::testing
