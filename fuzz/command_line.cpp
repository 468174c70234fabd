// Fuzz target: Windows command lines, checked against the documented way they are read back. The
// input is the program and its arguments separated by NUL bytes (which no argument may hold).
// Ordinary programs: the C runtime's splitting must give back exactly the arguments. Batch files:
// whatever the launch accepts must reach the interpreter with no argument outside its quotation
// marks, and split at the interpreter's delimiters into exactly the arguments given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launch/command_line.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The C runtime's reading of a command line after the program name: arguments split at spaces
// and tabs outside quotation marks; 2n backslashes before a mark give n and the mark toggles
// quoting, 2n+1 give n and a literal mark; other backslashes are literal.
std::vector<std::string> runtimeArguments(std::string_view line) {
    std::size_t pos = 0;
    // The program name: up to the closing mark when it starts with one, else up to a blank.
    if (pos < line.size() && line[pos] == '"') {
        std::size_t end = line.find('"', pos + 1);
        pos = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        while (pos < line.size() && !blank(line[pos])) ++pos;
    }
    std::vector<std::string> out;
    for (;;) {
        while (pos < line.size() && blank(line[pos])) ++pos;
        if (pos == line.size()) break;
        std::string argument;
        bool quoted = false;
        while (pos < line.size() && (quoted || !blank(line[pos]))) {
            if (line[pos] == '\\') {
                std::size_t run = 0;
                while (pos < line.size() && line[pos] == '\\') ++run, ++pos;
                if (pos < line.size() && line[pos] == '"') {
                    argument.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        argument += '"';
                        ++pos;
                    }
                } else {
                    argument.append(run, '\\');
                }
                continue;
            }
            if (line[pos] == '"') {
                quoted = !quoted;
            } else {
                argument += line[pos];
            }
            ++pos;
        }
        out.push_back(std::move(argument));
    }
    return out;
}

// The program name the loader reads: the first quoted run, or up to a blank.
std::string runtimeProgram(std::string_view line) {
    if (!line.empty() && line.front() == '"') return std::string(line.substr(1, line.find('"', 1) - 1));
    std::size_t end = 0;
    while (end < line.size() && !blank(line[end])) ++end;
    return std::string(line.substr(0, end));
}

// The interpreter splits a batch file's parameters at these outside quotation marks.
bool batchDelimiter(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=' || c == '\v' || c == '\f'; }

void checkBatch(const std::vector<std::string>& arguments) {
    const std::string file = "C:\\work\\run.cmd";
    if (!rooted::batchArgumentsSafe(file, arguments)) return;
    std::string line = rooted::batchCommandLine("C:\\Windows\\System32\\cmd.exe", file, arguments);
    // /s takes the first and the last quotation mark off what follows /c.
    std::size_t command = line.find(" /c \"");
    require(command != std::string::npos && line.back() == '"');
    std::string_view inner = std::string_view(line).substr(command + 5);
    inner.remove_suffix(1);
    std::string quotedFile = "\"" + file + "\"";
    require(inner.substr(0, quotedFile.size()) == quotedFile);
    inner.remove_prefix(quotedFile.size());

    // Outside quotation marks the interpreter acts on these; nothing of an argument may stand
    // there. Percent signs are acted on everywhere.
    constexpr std::string_view acted = "&|<>^()%\r\n";
    std::vector<std::string> split;
    bool quoted = false;
    bool inToken = false;
    for (char c : inner) {
        require(c != '%' && c != '\r' && c != '\n' && c != '\0');
        if (c == '"') {
            quoted = !quoted;
            if (!inToken) split.emplace_back();
            inToken = true;
            continue;
        }
        if (!quoted && batchDelimiter(c)) {
            inToken = false;
            continue;
        }
        require(quoted || acted.find(c) == std::string_view::npos);
        if (!inToken) split.emplace_back();
        inToken = true;
        split.back() += c;
    }
    require(!quoted);
    require(split == arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = input.find('\0', start);
        parts.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A program path never holds a quotation mark and never ends in a separator.
    std::string program = parts.front();
    if (program.empty() || program.find('"') != std::string::npos || program.back() == '\\') program = "C:\\x y\\p.exe";
    std::vector<std::string> arguments(parts.begin() + 1, parts.end());

    std::string line = rooted::windowsCommandLine(program, arguments);
    require(runtimeProgram(line) == program);
    require(runtimeArguments(line) == arguments);
    checkBatch(arguments);
    return 0;
}
