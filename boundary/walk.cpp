// The walk down a final path from its volume root: each element is opened beneath the one before
// without following links, and each step's final path must be the one expected, so a junction,
// mount point or link anywhere on the way changes a final path or stops an open.
#include "boundary/walk.h"

#include <string>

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

}  // namespace rooted
