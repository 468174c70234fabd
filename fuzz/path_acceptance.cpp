// Fuzz target: the path acceptance test and lexical cleaning, checked by what an accepted path
// may never become once cleaned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "boundary/acceptance.h"
#include "text/windows_path.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Elements of a cleaned path, which uses "\" only.
template <class F>
void forEachElement(std::string_view path, F f) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        f(path.substr(start, end - start));
        start = end + 1;
    }
}

void checkAccepted(std::string_view path) {
    require(!path.empty() && !isSeparator(path.front()));
    std::string cleaned = rooted::cleanPath(path);
    require(!cleaned.empty());
    require(!isSeparator(cleaned.front()));
    require(cleaned.find(':') == std::string::npos);
    require(cleaned.find('/') == std::string::npos);
    // Without a colon or a leading separator the cleaner sees no volume, so nothing of the path
    // may be taken for one.
    require(rooted::volumePart(cleaned).empty());
    forEachElement(cleaned, [&](std::string_view element) {
        require(element != "..");
        require(!element.empty());
        require(!rooted::isReservedDeviceName(element));
        // Windows drops trailing dots and spaces from element names; that must not turn an
        // accepted element into a parent reference or a device.
        std::string_view trimmed = element;
        while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
        require(trimmed != "..");
        require(trimmed.empty() || !rooted::isReservedDeviceName(trimmed));
    });
    // The cleaned form is a fixed point of both functions.
    require(rooted::cleanPath(cleaned) == cleaned);
    require(rooted::acceptsPath(cleaned));
    // Anything joined beneath a base stays beneath it.
    std::string joined = rooted::joinPath("\\\\?\\C:\\base", path);
    require(joined == "\\\\?\\C:\\base" || joined.rfind("\\\\?\\C:\\base\\", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    if (path.size() > 2 * rooted::maxPathBytes) return 0;
    auto accepted = rooted::acceptPath(path);
    if (!accepted.ok()) return 0;
    checkAccepted(path);
    // Where the accepted path says its separators stand, a plain search finds them.
    for (std::size_t from = 0; from < path.size(); ++from) {
        const std::size_t found = path.find_first_of("/\\", from);
        require(accepted.Value.separatorFrom(from) == (found == std::string_view::npos ? path.size() : found));
    }
    return 0;
}
