// The five result codes a response's `error` field may hold, and the code for each kind of failure.
#pragma once

#include <cstddef>

#include "core/result.h"

namespace rooted {

inline constexpr const char* codeRootChanged = "ROOTED_FILESYSTEM_ROOT_CHANGED";
inline constexpr const char* codeProjectChanged = "PROJECT_CHANGED";
inline constexpr const char* codeNotFound = "ROOTED_FILESYSTEM_NOT_FOUND";
inline constexpr const char* codeExists = "ROOTED_FILESYSTEM_EXISTS";
inline constexpr const char* codeRefused = "ROOTED_FILESYSTEM_REFUSED";

// The code a failure is answered with when where it happened does not decide it: a root or a
// project directory that fails to open or verify is answered as such whatever its kind.
inline constexpr const char* kindCodes[errorKindCount] = {
    nullptr,       // none
    codeNotFound,  // notFound
    codeExists,    // exists
    codeRefused,   // escape
    codeRefused,   // invalidName
    codeRefused,   // tooManyLinks
    codeRefused,   // limit
    codeRefused,   // identityChanged
    codeRefused,   // wrongType
    codeRefused,   // badRequest
    codeRefused,   // refused
    codeRefused,   // io
};

inline const char* codeFor(errorKind kind) { return kindCodes[static_cast<std::size_t>(kind)]; }

}  // namespace rooted
