// The path acceptance test applied to every relative path a request names.
#pragma once

#include <string_view>

#include "protocol/records.h"

namespace rooted {

// Request paths are written the Windows way on every system: both "\\" and "/" separate elements.
inline bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// Whether a relative path may be used at all: not empty, not starting with a separator, no colon,
// no reserved device name in any element, and not climbing above its base once cleaned.
bool acceptsPath(std::string_view path);

// Whether one path element is a reserved device name (CON, NUL.txt, COM1, ...).
bool isReservedDeviceName(std::string_view element);

}  // namespace rooted
