// The path acceptance test applied to every relative path a request names, and to every name that
// name resolution builds from a link's target.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "protocol/records.h"

namespace rooted {

// Request paths are written the Windows way on every system: both "\\" and "/" separate elements.
constexpr bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// A relative path that has passed the acceptance test. Only the test makes one, so the resolver,
// which takes nothing else, never sees a name that has not been held to every rule. It views the
// text it was made from, which must outlive it.
class acceptedPath {
public:
    // The base itself, which every rule allows.
    acceptedPath() = default;
    static acceptedPath self() { return {}; }
    std::string_view text() const { return Text; }

    // Where the first separator at or after `from`, a place in the text, stands; the text's size
    // where none does. The acceptance scan has noted where the separators of a short path stand, so
    // for one of those no byte is looked at again.
    std::size_t separatorFrom(std::size_t from) const {
        if (Mapped) {
            const std::uint64_t rest = Separators >> from;
            return rest == 0 ? Text.size() : from + static_cast<std::size_t>(std::countr_zero(rest));
        }
        std::size_t at = from;
        while (at < Text.size() && !isPathSeparator(Text[at])) ++at;
        return at;
    }

    static constexpr std::size_t mappedBytes = 64;  // the longest path whose separators are noted

private:
    acceptedPath(std::string_view text, std::uint64_t separators, bool mapped)
        : Text(text), Separators(separators), Mapped(mapped) {}
    std::string_view Text = ".";
    std::uint64_t Separators = 0;  // bit i set: byte i of Text is a separator
    bool Mapped = true;            // Separators notes every separator in Text
    friend result<acceptedPath> acceptRules(std::string_view path);
};

// A path a request names: at most maxPathBytes, not empty, not starting with a separator, no
// colon, "?" or NUL byte, no reserved device name in any element, on a system that trims them no
// element made only of dots and spaces, and not climbing above its base once cleaned. The failure
// says which: an escape (a separator first, a colon, a device name, a climb), an invalid name, or
// a path beyond the limit.
result<acceptedPath> acceptPath(std::string_view path);

// The same rules without the request's size limit, for a name built by putting a relative link's
// target in place of the link: it comes from the filesystem, not from a request.
result<acceptedPath> acceptRules(std::string_view path);

// Whether acceptPath accepts the path.
bool acceptsPath(std::string_view path);

// The element as Win32 path normalisation leaves it: trailing dots and spaces dropped.
std::string_view trimDotsAndSpaces(std::string_view element);

// Whether one path element is a reserved device name (CON, NUL.txt, COM1, ...).
bool isReservedDeviceName(std::string_view element);

}  // namespace rooted
