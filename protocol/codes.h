// The five result codes a response's `error` field may hold, and the code for each kind of failure.
#pragma once

#include <cstddef>
#include <iterator>

#include "core/result.h"

namespace rooted {

inline constexpr const char* codeRootChanged = "ROOTED_FILESYSTEM_ROOT_CHANGED";
inline constexpr const char* codeProjectChanged = "PROJECT_CHANGED";
inline constexpr const char* codeNotFound = "ROOTED_FILESYSTEM_NOT_FOUND";
inline constexpr const char* codeExists = "ROOTED_FILESYSTEM_EXISTS";
inline constexpr const char* codeRefused = "ROOTED_FILESYSTEM_REFUSED";

inline constexpr const char* codeNone = nullptr;

// The code a failure is answered with when where it happened does not decide it: a root or a
// project directory that fails to open or verify is answered as such whatever its kind. Expanded
// from the list of kinds in core/result.h, whose every row names its code.
inline constexpr const char* kindCodes[] = {
#define ROOTED_KIND_CODE(name, words, code) code,
    ROOTED_ERROR_KINDS(ROOTED_KIND_CODE)
#undef ROOTED_KIND_CODE
};
static_assert(std::size(kindCodes) == errorKindCount, "every error kind has its result code");

inline const char* codeFor(errorKind kind) { return kindCodes[static_cast<std::size_t>(kind)]; }

}  // namespace rooted
