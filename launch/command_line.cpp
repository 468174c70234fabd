// Windows command-line quoting.
#include "launch/command_line.h"

#include "text/casefold.h"
#include "text/windows_path.h"

namespace rooted {

void appendQuotedArgument(std::string& out, std::string_view argument) {
    if (argument.empty()) {
        out += "\"\"";
        return;
    }
    if (argument.find_first_of(" \t\"\\") == std::string_view::npos) {
        out += argument;
        return;
    }
    bool enclose = argument.find_first_of(" \t") != std::string_view::npos;
    if (enclose) out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except directly before a quotation mark, where each one must
        // be doubled so that the mark itself can be escaped.
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // A run at the end would otherwise escape the closing quotation mark.
    out.append(enclose ? backslashes * 2 : backslashes, '\\');
    if (enclose) out += '"';
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
    std::string out;
    appendQuotedArgument(out, program);
    for (const std::string& argument : arguments) {
        out += ' ';
        appendQuotedArgument(out, argument);
    }
    return out;
}

bool isBatchFile(std::string_view path) {
    std::string_view name = lastElement(path, pathFlavour::windows);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    if (name.size() < 4) return false;
    std::string_view extension = name.substr(name.size() - 4);
    return equalFold(extension, ".bat") || equalFold(extension, ".cmd");
}

bool batchArgumentsSafe(std::string_view program, const std::vector<std::string>& arguments) {
    constexpr std::string_view acted{"&|<>^%!()\"\r\n\0", 13};
    if (program.find_first_of(acted) != std::string_view::npos) return false;
    for (const std::string& argument : arguments)
        if (argument.find_first_of(acted) != std::string::npos) return false;
    return true;
}

}  // namespace rooted
