// list: the first entries of a directory, never reading the directory further than needed.
#include "boundary/operations.h"
#include "boundary/resolve.h"

namespace rooted {

static entryKind kindOf(const objectInfo& info) {
    if (info.Directory) return entryKind::directory;
    if (info.regular()) return entryKind::file;
    return entryKind::other;
}

error listEntries(nativeHandle base, const acceptedPath& path, const request&, response& out) {
    auto directory = openDirectoryForReading(base, path);
    if (!directory.ok()) return directory.Error;
    // Room for a directory of ordinary size at once, rather than growth by doubling from one.
    out.Entries.Slots.reserve(128);
    out.Entries.Names.reserve(128 * 24);
    // One entry more than is kept tells whether the directory holds more.
    auto listed = listDirectory(directory.Value.get(), maxListedEntries + 1,
                                [&](std::string_view name, const objectInfo& info) {
                                    if (out.Entries.Slots.size() == maxListedEntries) {
                                        out.Truncated = true;
                                        return;
                                    }
                                    addEntry(out.Entries, name, kindOf(info));
                                });
    if (!listed.ok()) {
        out.Entries = {};
        out.Truncated = false;
        return listed.Error;
    }
    return {};
}

}  // namespace rooted
