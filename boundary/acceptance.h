// The path acceptance test applied to every relative path a request names, and to every name that
// name resolution builds from a link's target.
#pragma once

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

private:
    explicit acceptedPath(std::string_view text) : Text(text) {}
    std::string_view Text = ".";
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
