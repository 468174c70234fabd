// inspect: the identity digest of a directory.
#include "boundary/identity.h"
#include "boundary/operations.h"
#include "boundary/resolve.h"

namespace rooted {

error inspectDirectory(nativeHandle base, const acceptedPath& path, const request&, response& out) {
    // A directory is opened; a FIFO or device in its place is only looked at, never opened.
    auto directory = openBeneath(base, path, openMode::identify);
    if (!directory.ok()) return directory.Error;
    return writeDirectoryIdentity(directory.Value.get(), out.Identity);
}

}  // namespace rooted
