// One Windows command line from an argument list, quoted so that the conventional splitting
// (CommandLineToArgvW, the C runtime) gives back exactly the same arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rooted {

// Appends one argument, quoted as needed.
void appendQuotedArgument(std::string& out, std::string_view argument);

// The program followed by its arguments, each quoted, joined with single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// Whether Windows would hand this file to the command interpreter: its last element ends in .bat
// or .cmd in any letter case, once the trailing dots and spaces that Windows ignores are removed.
bool isBatchFile(std::string_view path);

// Whether the command interpreter would take a batch file's command line word for word. Started
// with delayed expansion off and every argument that needs it in quotation marks, it takes
// & | < > ^ ( ) and ! literally there; what no quoting carries is refused rather than escaped: %,
// which it expands even between quotation marks, a quotation mark, which would end the quoting,
// and a line break or NUL, which ends the command. The same holds for the batch file's own path.
bool batchArgumentsSafe(std::string_view batchFile, const std::vector<std::string>& arguments);

// Whether the command interpreter can run a batch file in this launch directory (its final
// path). It takes no network path as its current directory and would run the batch file in the
// Windows directory instead, outside the approved one.
bool batchDirectoryUsable(std::string_view finalPath);

// Appends one argument of a batch file: enclosed in quotation marks when the interpreter would
// otherwise split it (at a space, tab, comma, semicolon or equals sign, among others) or drop it
// (empty), so that %~1 gives it back exactly. Backslashes mean nothing to the interpreter and stay
// as they are. Only for arguments that batchArgumentsSafe accepts.
void appendBatchArgument(std::string& out, std::string_view argument);

// The command line that starts a batch file: the interpreter, then /s /c and the batch file's
// line in one pair of quotation marks, which /s strips again. /d /e:on /v:off come first so that
// nothing in the registry takes part: no AutoRun command runs before the batch file (one that
// changes the directory would move the run out of the launch directory), command extensions are
// on (%~1 needs them) and delayed expansion is off (! stays literal). The batch file is named by
// the path the search resolved, quoted, so the interpreter never looks its name up again.
std::string batchCommandLine(std::string_view interpreter, std::string_view batchFile,
                             const std::vector<std::string>& arguments);

}  // namespace rooted
