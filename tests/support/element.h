// Checked path elements and accepted paths for tests of the functions that take them.
#pragma once

#include <string_view>

#include "boundary/acceptance.h"
#include "boundary/resolve.h"
#include "platform/files.h"

namespace rooted {

// The tests' own pass for checked elements, so the primitives can be tried on any name.
class testKeys {
public:
    static checkedElement make(std::string_view text) { return checkedElement(text, elementKey()); }
};

namespace testing {

// The text must outlive the element, which only views it.
inline checkedElement element(std::string_view text) { return testKeys::make(text); }

// Resolution of a name given as text: the acceptance test first, as a request's path meets it.
inline result<ownedHandle> openBeneath(nativeHandle base, std::string_view name, openMode mode,
                                       unsigned permissions = 0) {
    auto accepted = acceptPath(name);
    if (!accepted.ok()) return accepted.Error;
    return rooted::openBeneath(base, accepted.Value, mode, permissions);
}

inline error createDirectoryBeneath(nativeHandle base, std::string_view name, unsigned permissions) {
    auto accepted = acceptPath(name);
    if (!accepted.ok()) return accepted.Error;
    return rooted::createDirectoryBeneath(base, accepted.Value, permissions);
}

}  // namespace testing

}  // namespace rooted
