// Launch directory verification, composed of the boundary's checks: the directory is opened
// beneath the verified root, then its final path is walked again from the volume root, and the
// walk must end at the same directory.
#include "launch/verify.h"

#include "boundary/identity.h"
#include "boundary/resolve.h"
#include "platform/files.h"

namespace rooted {

result<verifiedDirectory> verifyLaunchDirectory(const request& launch) {
    if (launch.Roots.size() != 1) return fail(errorKind::badRequest, "expected one approved root");
    const rootSpec& root = launch.Roots[0];
    verifiedDirectory out;

    result<ownedHandle> rootHandle = openVerifiedRoot(root.Path, root.Dev, root.Ino);
    if (!rootHandle.ok()) return rootHandle.Error;
    nativeHandle rootDirectory = rootHandle.Value.get();
    out.Held.push_back(std::move(rootHandle.Value));

    result<acceptedPath> path = acceptPath(launch.Path);
    if (!path.ok()) return path.Error;
    // A directory is opened; a FIFO or device in its place is only looked at, never opened.
    result<ownedHandle> opened = openBeneath(rootDirectory, path.Value, openMode::identify);
    if (!opened.ok()) return opened.Error;
    out.Directory = std::move(opened.Value);

    if (!launch.ProjectIdentity.empty()) {
        result<std::string> digest = directoryIdentity(out.Directory.get());
        if (!digest.ok() || digest.Value != launch.ProjectIdentity)
            return fail(errorKind::identityChanged, "project identity changed");
    }

    result<objectInfo> info = queryInfo(out.Directory.get());
    if (!info.ok()) return info.Error;
    if (!info.Value.Directory) return fail(errorKind::wrongType, "expected a directory");
    result<fileIdentity> expectedIdentity = queryIdentity(out.Directory.get());
    if (!expectedIdentity.ok()) return expectedIdentity.Error;

    result<std::string> final = finalPath(out.Directory.get());
    if (!final.ok()) return final.Error;
    out.FinalPath = std::move(final.Value);

    result<nativeHandle> reached = walkFinalPath(out.FinalPath, out.Held);
    if (!reached.ok()) return reached.Error;

    result<ownedHandle> last = openBeneath(reached.Value, acceptedPath::self(), openMode::read);
    if (!last.ok()) return last.Error;
    result<fileIdentity> lastIdentity = queryIdentity(last.Value.get());
    if (!lastIdentity.ok() || !sameObject(lastIdentity.Value, expectedIdentity.Value))
        return fail(errorKind::identityChanged, "directory changed");
    return out;
}

}  // namespace rooted
