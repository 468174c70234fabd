// Readable names for the error kinds, so that tables of expected results fail in words.
#pragma once

#include <ostream>

#include "core/result.h"

namespace rooted {

inline const char* describe(errorKind kind) {
    switch (kind) {
    case errorKind::none: return "opened";
    case errorKind::notFound: return "does not exist";
    case errorKind::exists: return "already exists";
    case errorKind::escape: return "escape";
    case errorKind::invalidName: return "invalid name";
    case errorKind::tooManyLinks: return "too many links";
    case errorKind::limit: return "beyond a limit";
    case errorKind::identityChanged: return "identity changed";
    case errorKind::wrongType: return "wrong type";
    case errorKind::badRequest: return "bad request";
    case errorKind::refused: return "refused";
    case errorKind::io: return "i/o failure";
    }
    return "?";
}

// GoogleTest prints a kind by this name when an expectation on it fails.
inline void PrintTo(errorKind kind, std::ostream* out) { *out << describe(kind); }

namespace testing {

inline errorKind outcomeOf(const error& e) { return e.Kind; }

}  // namespace testing

}  // namespace rooted
