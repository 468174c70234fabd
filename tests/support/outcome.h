// GoogleTest support for error kinds, so that tables of expected results fail in words.
#pragma once

#include <ostream>

#include "core/result.h"

namespace rooted {

// GoogleTest prints a kind by this name when an expectation on it fails.
inline void PrintTo(errorKind kind, std::ostream* out) { *out << describe(kind); }

namespace testing {

inline errorKind outcomeOf(const error& e) { return e.Kind; }

}  // namespace testing

}  // namespace rooted
