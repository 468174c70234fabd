// The translation of errno values into the program's error space.
#pragma once

#include "core/result.h"

namespace rooted {

// The one place where errno becomes an error kind: a missing object, or an element that had to be
// a directory and is not, is "does not exist"; an existing object or a non-empty directory is
// "already exists"; a crossed mount is an escape; anything not named otherwise is an I/O failure.
error systemError(const char* message, int code);

}  // namespace rooted
