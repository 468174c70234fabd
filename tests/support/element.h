// Checked path elements for tests of the primitives that take one.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace rooted {

// Token for token the definition name resolution uses, so the program holds one elementChecker.
struct elementChecker {
    static checkedElement make(std::string_view text) { return checkedElement(text); }
};

namespace testing {

// The text must outlive the element, which only views it.
inline checkedElement element(std::string_view text) { return elementChecker::make(text); }

}  // namespace testing

}  // namespace rooted
