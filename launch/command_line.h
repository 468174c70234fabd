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

// Whether the command interpreter would take this command line word for word. It acts on & | < >
// ^ % ! ( ) and quotation marks and ends a command at a line break, so any of them in the program
// or an argument could start a further command; such a launch is refused rather than escaped.
bool batchArgumentsSafe(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace rooted
