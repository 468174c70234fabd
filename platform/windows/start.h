// What a program start on Windows hands to CreateProcessW, built without starting anything, so
// that tests can look at exactly what the system is given.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"
#include "core/result.h"

namespace rooted {

struct startParameters {
    std::wstring Application;
    std::wstring CommandLine;
    std::wstring Directory;    // the launch directory in the form a current directory takes
    std::wstring Environment;  // a complete block: entries, each ended by a null, then a null
};

// The environment block for the program from this process's entries (`strings`, a block as
// GetEnvironmentStringsW returns it, or null): SYSTEMROOT added with `windowsDirectory` when no
// entry has that name, and the entries sorted by name without regard to case, as the system
// requires of a block it is given.
std::wstring environmentBlock(const wchar_t* strings, std::wstring_view windowsDirectory);

// Fails when the launch directory has no form the system takes as a current directory, or when
// the program or an argument holds a null character.
result<startParameters> startParametersFor(const programStart& start, const wchar_t* strings,
                                           std::wstring_view windowsDirectory);

}  // namespace rooted
