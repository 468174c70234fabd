// read: the leading bytes of a regular file, up to a budget derived from a character count.
#include <memory>

#include "boundary/operations.h"
#include "boundary/resolve.h"

namespace rooted {

error readFile(nativeHandle base, const request& req, response& out) {
    if (req.MaxCharacters < 1 || req.MaxCharacters > maxReadCharacters) return fail("invalid read limit");
    auto file = openBeneath(base, req.Path, openMode::read);
    if (!file.ok()) return file.Error;
    auto info = queryInfo(file.Value.get());
    if (!info.ok()) return info.Error;
    if (!info.Value.regular()) return fail("expected a regular file");

    // Four bytes for each character and four more. Left uninitialised: only what is read is used,
    // and a large budget costs nothing for a small file.
    std::size_t budget = static_cast<std::size_t>(req.MaxCharacters) * 4 + 4;
    std::unique_ptr<char[]> buffer(new char[budget]);
    auto got = readFromStart(file.Value.get(), buffer.get(), budget);
    // A failed read answers with its code and no bytes at all, never with a partly filled buffer.
    if (!got.ok()) return got.Error;
    out.Bytes.assign(buffer.get(), got.Value);
    out.HasUnread = got.Value < info.Value.Size;
    return {};
}

}  // namespace rooted
