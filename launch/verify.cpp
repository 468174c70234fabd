// Launch directory verification: the directory is opened beneath the verified root, then its
// final path is walked again from the volume root one element at a time, each element opened
// beneath the one before without following links, and each step's final path must be the one
// expected. A junction, mount point or link anywhere on the way changes a final path or stops an
// open, and the launch is refused.
#include "launch/verify.h"

#include "boundary/identity.h"
#include "boundary/resolve.h"
#include "platform/files.h"
#include "platform/process.h"
#include "text/windows_path.h"

namespace rooted {

namespace {

std::vector<std::string_view> elementsOf(std::string_view relative, char separator) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find(separator, pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view element = relative.substr(pos, end - pos);
        if (!element.empty() && element != ".") out.push_back(element);
        pos = end + 1;
    }
    return out;
}

}  // namespace

result<nativeHandle> walkFinalPath(std::string_view path, std::vector<ownedHandle>& held) {
    const pathFlavour flavour = systemPathFlavour();
    std::string current = volumeRoot(path, flavour);
    result<ownedHandle> volume = openAbsoluteDirectory(current);
    if (!volume.ok()) return volume.Error;
    nativeHandle currentHandle = volume.Value.get();
    held.push_back(std::move(volume.Value));

    result<std::string> relative = relativePath(current, path, flavour);
    if (!relative.ok()) return relative.Error;

    const char separator = flavour == pathFlavour::windows ? '\\' : '/';
    for (std::string_view element : elementsOf(relative.Value, separator)) {
        // The names on the way are the system's, above the root and within it alike: opened as
        // they are written, so only the link checks and the final-path comparison apply.
        result<ownedHandle> next = openSystemElement(currentHandle, element);
        if (!next.ok()) return next.Error;
        currentHandle = next.Value.get();
        held.push_back(std::move(next.Value));

        std::string expected = joinPath(current, element, flavour);
        result<ownedHandle> self = openBeneath(currentHandle, acceptedPath::self(), openMode::read);
        if (!self.ok()) return self.Error;
        result<std::string> seen = finalPath(self.Value.get());
        self.Value.reset();
        if (!seen.ok() || !samePathText(seen.Value, expected, flavour))
            return fail(errorKind::escape, "reparse ancestor refused");
        current = std::move(expected);
    }
    return currentHandle;
}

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
