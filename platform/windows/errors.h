// The translation of Win32 error codes and NTSTATUS values into the program's error space.
#pragma once

#include <cstdint>

#include "core/result.h"

namespace rooted {

// The one place where a system code becomes an error kind. `code` is either a Win32 error (below
// 0x10000) or an NTSTATUS failure or warning (top bits set), so one switch serves both spaces: a
// missing object, or an element that had to be a directory and is not, is "does not exist"; an
// existing object, a name collision or a non-empty directory is "already exists"; anything not
// named otherwise, sharing violations included, is an I/O failure.
error systemError(const char* message, std::uint32_t code);

// systemError for GetLastError() of the call that just failed.
error lastError(const char* message);

}  // namespace rooted
