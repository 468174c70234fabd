// list: the first entries of a directory, never reading the directory further than needed.
#include "boundary/operations.h"
#include "boundary/resolve.h"

namespace rooted {

static const char* entryType(const objectInfo& info) {
    if (info.Directory) return "directory";
    if (info.regular()) return "file";
    return "other";
}

error listEntries(nativeHandle base, const request& req, response& out) {
    auto directory = openBeneath(base, req.Path, openMode::read);
    if (!directory.ok()) return directory.Error;
    // One entry more than is kept tells whether the directory holds more.
    auto listed = listDirectory(directory.Value.get(), maxListedEntries + 1);
    if (!listed.ok()) return listed.Error;
    auto& items = listed.Value;
    out.Truncated = items.size() > maxListedEntries;
    if (out.Truncated) items.resize(maxListedEntries);
    out.Entries.reserve(items.size());
    for (auto& item : items) out.Entries.push_back(entry{std::move(item.Name), entryType(item.Info)});
    return {};
}

}  // namespace rooted
