// What an open or creation came to, by the kind of its failure, for tables of expected results.
#pragma once

#include "core/result.h"

namespace rooted::testing {

enum class outcome { opened, notFound, exists, otherFailure };

inline outcome outcomeOf(const error& e) {
    if (!e) return outcome::opened;
    if (e.NotFound) return outcome::notFound;
    if (e.Exists) return outcome::exists;
    return outcome::otherFailure;
}

// Readable names, so a failed expectation says what happened rather than a number.
inline const char* describe(outcome o) {
    switch (o) {
    case outcome::opened: return "opened";
    case outcome::notFound: return "does not exist";
    case outcome::exists: return "already exists";
    case outcome::otherFailure: return "failure of neither kind";
    }
    return "?";
}

}  // namespace rooted::testing
