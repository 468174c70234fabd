// Finding the program that launch mode starts: absolute names, names with a directory part, and
// bare names searched over the current directory and PATH, refusing every hit that a relative
// directory supplies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "core/result.h"
#include "text/windows_path.h"

namespace rooted {

// The environment the search reads, as data.
struct searchEnvironment {
    pathFlavour Flavour = pathFlavour::windows;
    std::optional<std::string> Path;     // PATH
    std::optional<std::string> PathExt;  // PATHEXT (Windows only)
    bool NoDefaultCurrentDirectory = false;  // NoDefaultCurrentDirectoryInExePath exists
    std::string CurrentDirectory;
};

// The filesystem as the search sees it.
struct searchFiles {
    std::function<candidateInfo(std::string_view path)> Probe;
    std::function<bool(std::string_view a, std::string_view b)> SameFile;
};

// This process's environment and the system's files.
searchEnvironment systemSearchEnvironment();
searchFiles systemSearchFiles();

// The executable extensions: PATHEXT lower-cased, split at ";", empty items skipped, a missing
// leading "." added; .com, .exe, .bat, .cmd when PATHEXT is unset or empty.
std::vector<std::string> executableExtensions(const std::optional<std::string>& pathExt);

// The PATH entries in order: split at ";" outside quotation marks with the marks removed
// (Windows) or at ":" (posix), empty entries skipped.
std::vector<std::string> pathEntries(std::string_view path, pathFlavour flavour);

// Resolves `program` to the file to start. Fails as "does not exist" when no file qualifies, and
// with neither kind when the only usable hit lies beneath the launch directory, the current
// directory or a relative PATH entry.
result<std::string> findProgram(std::string_view program, std::string_view launchDirectory,
                                const searchEnvironment& environment, const searchFiles& files);

// Whether a start that failed with `failure` failed because the program's file is gone: the
// failure is of the "does not exist" kind and the file the search resolved is missing now. A
// start that fails for any other reason (its working directory gone, an interpreter it names
// missing) is no missing program.
bool programGone(const error& failure, std::string_view resolved, const searchFiles& files);

}  // namespace rooted
