// Fuzz target: the splitting of PATH and PATHEXT for the program search, checked by what an entry
// may hold and by writing the entries back into a variable of the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launch/lookup.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using rooted::pathFlavour;

    // Posix: split at ":" only; no entry is empty or holds the separator, and joining the entries
    // again splits into the same entries.
    std::vector<std::string> posix = rooted::pathEntries(text, pathFlavour::posix);
    std::string joined;
    for (const std::string& entry : posix) {
        require(!entry.empty() && entry.find(':') == std::string::npos);
        if (!joined.empty()) joined += ':';
        joined += entry;
    }
    require(rooted::pathEntries(joined, pathFlavour::posix) == posix);

    // Windows: quotation marks group and are removed, so no entry keeps one; an entry may hold
    // ";" only where it was quoted. Each entry quoted and joined splits back into the same list.
    std::vector<std::string> windows = rooted::pathEntries(text, pathFlavour::windows);
    std::string quoted;
    for (const std::string& entry : windows) {
        require(!entry.empty() && entry.find('"') == std::string::npos);
        if (!quoted.empty()) quoted += ';';
        quoted += '"' + entry + '"';
    }
    require(rooted::pathEntries(quoted, pathFlavour::windows) == windows);

    // PATHEXT: every extension starts with a dot and holds no separator or upper-case letter.
    for (const std::string& extension : rooted::executableExtensions(std::string(text))) {
        require(extension.size() >= 1 && extension.front() == '.');
        require(extension.find(';') == std::string::npos);
        for (char c : extension) require(c < 'A' || c > 'Z');
    }
    return 0;
}
