// TEST-ONLY: the weakened resolution of boundary/weaken.h. It is compiled into every build but
// reached only where weakenedForTests is set.
#include "boundary/weaken.h"

namespace rooted {

result<ownedHandle> resolveBySystem(nativeHandle base, const checkedElement& name, openMode mode,
                                    bool createDirectoryInstead, unsigned permissions) {
    if (createDirectoryInstead) return createDirectory(base, name, permissions);
    auto opened = openElement(base, name, mode, false, permissions);
    if (!opened.ok()) return opened.Error;
    // Only a link in the last element is still not followed; a trailing separator follows it.
    if (opened.Value.Link != linkKind::none) return fail(errorKind::tooManyLinks, "too many levels of symbolic links");
    return std::move(opened.Value.Handle);
}

}  // namespace rooted
