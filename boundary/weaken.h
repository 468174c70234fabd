// TEST-ONLY: the switch that weakens the first wall, so the tests can show that the second wall
// holds on its own. Set only by the CMake option ROOTED_WEAKEN_FOR_TESTS, which refuses every
// build type but Debug; an optimised build cannot compile with it.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace rooted {

#if defined(ROOTED_WEAKEN_FOR_TESTS)
#if defined(NDEBUG)
#error "ROOTED_WEAKEN_FOR_TESTS is for debug test builds only"
#endif
inline constexpr bool weakenedForTests = true;
#else
inline constexpr bool weakenedForTests = false;
#endif

// The weakened resolution: the whole name goes to the system in one open beneath `base`, so links
// on the way are followed and ".." climbs out. `name` is whatever the request held.
result<ownedHandle> resolveBySystem(nativeHandle base, const checkedElement& name, openMode mode,
                                    bool createDirectoryInstead, unsigned permissions);

}  // namespace rooted
