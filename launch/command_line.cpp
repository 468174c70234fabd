// Windows command-line quoting.
#include "launch/command_line.h"

#include "text/casefold.h"
#include "text/windows_path.h"

namespace rooted {

void appendQuotedArgument(std::string& out, std::string_view argument) {
    // Without the empty pair of marks the argument would vanish and later ones would shift down.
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
            // Twice the pending run plus one for the mark: one backslash before a mark comes out
            // as three, then the mark.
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

// Windows drops trailing dots and spaces when it opens a file, so "run.bat. " is compared as
// "run.bat".
bool isBatchFile(std::string_view path) {
    std::string_view name = lastElement(path, pathFlavour::windows);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    if (name.size() < 4) return false;
    std::string_view extension = name.substr(name.size() - 4);
    return equalFold(extension, ".bat") || equalFold(extension, ".cmd");
}

bool batchArgumentsSafe(std::string_view batchFile, const std::vector<std::string>& arguments) {
    // The explicit length keeps the NUL in the set; a plain literal would end before it.
    constexpr std::string_view uncarried{"%\"\r\n\0", 5};
    if (batchFile.find_first_of(uncarried) != std::string_view::npos) return false;
    for (const std::string& argument : arguments)
        if (argument.find_first_of(uncarried) != std::string::npos) return false;
    return true;
}

bool batchDirectoryUsable(std::string_view finalPath) {
    std::string_view volume = volumePart(finalPath, pathFlavour::windows);
    bool share = (volume.size() >= 8 && equalFold(volume.substr(0, 8), "\\\\?\\UNC\\")) ||
                 (volume.size() >= 2 && volume.substr(0, 2) == "\\\\" && volume.substr(0, 4) != "\\\\?\\" &&
                  volume.substr(0, 4) != "\\\\.\\");
    return !share;
}

// Marks inside the argument are copied unescaped and would end the quoting early, so
// batchArgumentsSafe has to accept the argument first. For example, a=b becomes "a=b", since
// cmd.exe splits at the equals sign.
void appendBatchArgument(std::string& out, std::string_view argument) {
    // Characters that never split or change an argument; anything else (the delimiters, control
    // characters, text beyond ASCII) is quoted, which costs nothing since %~1 removes the marks.
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_.:\\/+@#$~*?[]{}'`").find(c) != std::string_view::npos;
    };
    bool quote = argument.empty();
    for (char c : argument) quote = quote || !plain(c);
    if (quote) out += '"';
    out += argument;
    if (quote) out += '"';
}

std::string batchCommandLine(std::string_view interpreter, std::string_view batchFile,
                             const std::vector<std::string>& arguments) {
    std::string out;
    appendQuotedArgument(out, interpreter);
    // With /s cmd.exe strips just the first and last mark after /c, leaving the inner pairs
    // intact: ""C:\a.bat" "x y"" runs as "C:\a.bat" "x y". /v:off keeps "!" literal, and /d skips
    // AutoRun commands.
    out += " /d /e:on /v:off /s /c \"\"";
    out += batchFile;
    out += '"';
    for (const std::string& argument : arguments) {
        out += ' ';
        appendBatchArgument(out, argument);
    }
    out += '"';
    return out;
}

}  // namespace rooted
