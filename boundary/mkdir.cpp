// mkdir: one new child directory of a verified project directory.
#include <algorithm>

#include "boundary/acceptance.h"
#include "boundary/operations.h"
#include "boundary/resolve.h"

namespace rooted {

error makeDirectory(nativeHandle base, const acceptedPath& path, const request& req, response&) {
    // Only a single element beneath a project directory whose identity was just proven; a path
    // with any separator, a trailing one included, is not a single element.
    bool singleElement = std::none_of(req.Path.begin(), req.Path.end(), isPathSeparator);
    if (req.ProjectPath.empty() || req.Path == "." || !singleElement)
        return fail(errorKind::wrongType, "expected a new child directory of a verified parent");
    return createDirectoryBeneath(base, path, newDirectoryPermissions);
}

}  // namespace rooted
