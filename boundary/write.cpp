// write: store text in a file, never through a symbolic link, truncating only a proven regular file.
#include "boundary/operations.h"
#include "boundary/resolve.h"

namespace rooted {

error writeFile(nativeHandle base, const acceptedPath& path, const request& req, response& out) {
    if (req.Contents.size() > maxWriteBytes) return fail(errorKind::limit, "write limit exceeded");

    // One resolution: the open itself refuses a link or reparse point in the last element, so
    // nothing can be swapped in between a check and the open.
    auto file = openBeneath(base, path, req.Overwrite ? openMode::writeOpen : openMode::writeCreate,
                            newFilePermissions);
    if (!file.ok()) return file.Error;
    auto info = queryInfo(file.Value.get());
    if (!info.ok()) return info.Error;
    if (!info.Value.regular()) return fail(errorKind::wrongType, "expected a regular file");
    if (req.Overwrite)
        if (error e = truncateToZero(file.Value.get())) return e;

    auto written = writeAll(file.Value.get(), req.Contents);
    out.BytesWritten = static_cast<std::int64_t>(written.Value);
    return written.Error;
}

}  // namespace rooted
