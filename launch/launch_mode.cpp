// Launch mode: read one request, verify the launch directory, find and start the program there,
// and end with its exit status, or refuse with one line on standard error and status 126.
#include "launch/launch_mode.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "boundary/acceptance.h"
#include "launch/command_line.h"
#include "launch/lookup.h"
#include "launch/verify.h"
#include "platform/console.h"
#include "platform/process.h"
#include "protocol/json.h"
#include "protocol/limits.h"

namespace rooted {

namespace {

constexpr int refusalStatus = 126;

constexpr std::string_view unavailableLine =
    "ROOTED_PROGRAM_UNAVAILABLE: program could not be found on this machine\n";
constexpr std::string_view refusedLine =
    "ROOTED_CWD_REFUSED: could not start in the approved directory\n";

int refuse(std::string_view line) {
    (void)writeStandardError(line);
    return refusalStatus;
}

// Decodes the request from at most the first maxRequestBytes of standard input, as soon as its
// first value is complete: a caller may keep its end of the pipe open after the request. What has
// arrived is decoded again after each read, so the request is decoded by the one decoder the
// service uses; a read failure or the end of input ends the wait, and what is still cut short then
// is refused. The buffer grows as input arrives, so a small request never pays for touching 4 MiB
// of memory.
bool readRequest(request& launch) {
    std::string text;
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() == maxRequestBytes) return false;
            text.resize(std::min(maxRequestBytes, std::max<std::size_t>(65536, text.size() * 2)));
        }
        result<std::size_t> got = readStandardInput(text.data() + filled, text.size() - filled);
        if (!got.ok() || got.Value == 0) return false;
        filled += got.Value;
        launch = request{};
        const prefixDecode decoded = decodeRequestPrefix(std::string_view(text.data(), filled), launch);
        if (decoded.State != prefixState::needMore) return decoded.State == prefixState::complete;
    }
}

bool hasLaunchShape(const request& launch) {
    return rootCount(launch) == 1 && acceptsPath(launch.Path) && !launch.Program.empty() &&
           argumentCount(launch) <= maxArguments;
}

int launchOnce(bool defaultBrokenPipe) {
    request launch;
    if (!readRequest(launch)) return refuse(refusedLine);
    if (!hasLaunchShape(launch)) return refuse(refusedLine);

    result<verifiedDirectory> verified = verifyLaunchDirectory(launch);
    if (!verified.ok()) return refuse(refusedLine);

    // No system holds an executable by a name this long, and none starts a program with an
    // argument this long; the decoder kept only enough of them to tell.
    if (launch.Program.size() > maxNativeTextBytes) return refuse(unavailableLine);
    const searchEnvironment environment = systemSearchEnvironment();
    result<std::string> program =
        findProgram(launch.Program, verified.Value.FinalPath, environment, systemSearchFiles());
    if (!program.ok()) return refuse(program.Error.Kind == errorKind::notFound ? unavailableLine : refusedLine);

    for (const std::string& argument : launch.Args)
        if (argument.size() > maxNativeTextBytes) return refuse(refusedLine);

    programStart start;
    start.Arguments.push_back(launch.Program);
    start.Arguments.insert(start.Arguments.end(), launch.Args.begin(), launch.Args.end());
    start.Directory = verified.Value.Directory.get();
    start.DirectoryPath = verified.Value.FinalPath;
    start.DefaultBrokenPipe = defaultBrokenPipe;
    if (environment.Flavour == pathFlavour::windows && isBatchFile(program.Value)) {
        // The command interpreter gives its own meaning to characters in a batch file's command
        // line, so only a line it would take word for word may reach it. It cannot run in a
        // network directory either: it would run the batch file in the Windows directory instead.
        if (!batchArgumentsSafe(program.Value, launch.Args) || !batchDirectoryUsable(start.DirectoryPath))
            return refuse(refusedLine);
        // The interpreter would report a missing batch file only as the batch file's own failure.
        if (!probeCandidate(program.Value).Exists) return refuse(unavailableLine);
        start.Application = commandInterpreter();
        if (start.Application.empty()) return refuse(refusedLine);
        start.CommandLine = batchCommandLine(start.Application, program.Value, launch.Args);
    } else {
        start.Application = program.Value;
        start.CommandLine = windowsCommandLine(launch.Program, launch.Args);
    }

    result<std::uint32_t> status = runProgram(start);
    if (status.ok()) return static_cast<int>(status.Value);
    return refuse(programGone(status.Error, program.Value, systemSearchFiles()) ? unavailableLine
                                                                                : refusedLine);
}

}  // namespace

int runLaunchMode() {
    // A refusal written to a standard error whose reader has gone must still end with status 126,
    // not with SIGPIPE. The program it starts gets back the action this process was given.
    const bool defaultBrokenPipe = ignoreBrokenPipe();
    // Memory running out is one more failure before the program runs, refused like the rest.
    try {
        return launchOnce(defaultBrokenPipe);
    } catch (const std::bad_alloc&) {
        return refuse(refusedLine);
    }
}

}  // namespace rooted
