// The path acceptance test: which relative paths a request may name at all.
#include "boundary/acceptance.h"
#include "boundary/weaken.h"

#include <array>

#include "platform/files.h"

namespace rooted {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool isCandidateBase(std::string_view base) {
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : plain)
        if (equalsAsciiNoCase(base, name)) return true;
    if (base.size() < 4) return false;
    std::string_view stem = base.substr(0, 3);
    if (!equalsAsciiNoCase(stem, "COM") && !equalsAsciiNoCase(stem, "LPT")) return false;
    std::string_view digit = base.substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    // The superscript digits one, two and three.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Every device name begins with one of these letters and is three bytes at least (from "CON" to
// "CONOUT$"); most elements end the test here, so this part is small enough to be inlined.
bool mayBeDeviceName(std::string_view element) {
    if (element.size() < 3) return false;
    switch (upper(element[0])) {
        case 'A': case 'C': case 'L': case 'N': case 'P': return true;
        default: return false;
    }
}

// Kept out of line, so that the test above stays small enough to be inlined into the scan.
[[gnu::noinline]] bool isDeviceNameAfterAll(std::string_view element) {
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    // From "CON" to "CONOUT$", three to seven bytes.
    if (base.size() < 3 || base.size() > 7 || !isCandidateBase(base)) return false;
    if (base.size() == element.size()) return true;
    return systemNamesDevice(element);
}

// What a byte of a path is to the acceptance scan. Nearly every byte is none of these, so the scan
// makes one test per byte.
enum byteClass : unsigned char { ordinaryByte = 0, separatorByte = 1, invalidByte = 2, colonByte = 4 };

constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c)
        if (isPathSeparator(static_cast<char>(c))) classes[static_cast<std::size_t>(c)] = separatorByte;
    classes['?'] = classes['\0'] = invalidByte;
    classes[':'] = colonByte;
    return classes;
}();

}  // namespace

bool isReservedDeviceName(std::string_view element) { return mayBeDeviceName(element) && isDeviceNameAfterAll(element); }

std::string_view trimDotsAndSpaces(std::string_view element) {
    while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
    return element;
}

result<acceptedPath> acceptRules(std::string_view path) {
    if (path.empty()) return fail(errorKind::invalidName, "empty path");
    // TEST-ONLY WEAKENING (boundary/weaken.h): ".." and absolute paths reach the system.
    if constexpr (weakenedForTests) return acceptedPath(path, 0, false);
    if (isPathSeparator(path.front())) return fail(errorKind::escape, "path escapes from parent");
    const bool trims = trimsTrailingDotsAndSpaces();
    // One walk over the elements checks each and, for "." and "..", whether the cleaned path
    // would climb above its base (the cleaned form would then be ".." or begin with "..\").
    long depth = 0;
    bool climbs = false;
    std::uint64_t separators = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        // One pass finds the element's end and the characters no element may hold.
        std::size_t end = start;
        unsigned char seen = ordinaryByte;
        for (; end < path.size(); ++end) {
            const unsigned char kind = byteClasses[static_cast<unsigned char>(path[end])];
            if (kind == ordinaryByte) continue;
            if (kind == separatorByte) {
                if (end < acceptedPath::mappedBytes) separators |= std::uint64_t{1} << end;
                break;
            }
            seen |= kind;
        }
        if (seen & invalidByte) return fail(errorKind::invalidName, "invalid name");
        if (seen & colonByte) return fail(errorKind::escape, "path escapes from parent");
        const std::string_view element(path.data() + start, end - start);
        if (element == "..") {
            if (--depth < 0) climbs = true;
        } else if (!element.empty() && element != ".") {
            // Win32 path normalisation drops trailing dots and spaces, so "a." and "a " name "a";
            // an element made only of them would then name something else, and a device name
            // that gains them is still that device.
            std::string_view named = trims ? trimDotsAndSpaces(element) : element;
            if (named.empty()) return fail(errorKind::invalidName, "invalid name");
            if (isReservedDeviceName(element) || (named.size() != element.size() && isReservedDeviceName(named)))
                return fail(errorKind::escape, "path escapes from parent");
            ++depth;
        }
        if (end == path.size()) break;
        start = end + 1;
    }
    if (climbs) return fail(errorKind::escape, "path escapes from parent");
    return acceptedPath(path, separators, path.size() <= acceptedPath::mappedBytes);
}

result<acceptedPath> acceptPath(std::string_view path) {
    if (path.size() > maxPathBytes) return fail(errorKind::limit, "path too long");
    return acceptRules(path);
}

bool acceptsPath(std::string_view path) { return acceptPath(path).ok(); }

}  // namespace rooted
