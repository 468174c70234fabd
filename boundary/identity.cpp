// File identity, identity digests and the opening of approved roots.
#include "boundary/identity.h"

#include <algorithm>
#include <charconv>

#include "platform/crypto.h"
#include "platform/files.h"

namespace rooted {

namespace {

identityText decimal(const fileIdentity& id) {
    return identityText{std::to_string(id.Dev), std::to_string(id.Ino)};
}

// Whether `text` is `value` in decimal, with nothing allocated.
bool isDecimal(std::uint64_t value, std::string_view text) {
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, value);
    return std::string_view(digits, std::size_t(done.ptr - digits)) == text;
}

}  // namespace

result<identityText> identity(nativeHandle handle) {
    auto id = queryIdentity(handle);
    if (!id.ok()) return id.Error;
    return decimal(id.Value);
}

error writeDirectoryIdentity(nativeHandle handle, std::string& out) {
    out.clear();
    auto facts = queryInfoAndIdentity(handle);
    if (!facts.ok() || !facts.Value.Info.Directory) return fail(errorKind::wrongType, "expected directory");
    if (!facts.Value.Identity.ok()) return facts.Value.Identity.Error;
    // Where the system reuses file indexes at once, the digest must also tell a directory from
    // the one that had its index before.
    if (!facts.Value.Incarnation.ok()) return facts.Value.Incarnation.Error;
    const std::string_view incarnation = facts.Value.Incarnation.Value.view();
    // Two numbers of at most 20 digits, two colons and the incarnation.
    char text[48 + sizeof(incarnationText::Text)];
    char* at = std::to_chars(text, text + 24, facts.Value.Identity.Value.Dev).ptr;
    *at++ = ':';
    at = std::to_chars(at, at + 24, facts.Value.Identity.Value.Ino).ptr;
    if (!incarnation.empty()) {
        *at++ = ':';
        at = std::copy(incarnation.begin(), incarnation.end(), at);
    }
    auto digest = sha256(std::string_view(text, std::size_t(at - text)));
    if (!digest.ok()) return digest.Error;
    static constexpr char hex[] = "0123456789abcdef";
    out.resize_and_overwrite(64, [&](char* digits, std::size_t) {
        for (std::size_t i = 0; i < 32; ++i) {
            digits[2 * i] = hex[digest.Value[i] >> 4];
            digits[2 * i + 1] = hex[digest.Value[i] & 15];
        }
        return std::size_t{64};
    });
    return {};
}

result<std::string> directoryIdentity(nativeHandle handle) {
    std::string out;
    if (error e = writeDirectoryIdentity(handle, out)) return e;
    return out;
}

result<verifiedRoot> openRootWithIdentity(std::string_view path, std::string_view dev, std::string_view ino) {
    // The handle is open for reading on the directory itself, so its own identity is the root's.
    auto root = openAbsoluteDirectory(path);
    if (!root.ok()) return root.Error;
    auto id = queryIdentity(root.Value.get());
    if (!id.ok()) return id.Error;
    if (!isDecimal(id.Value.Dev, dev) || !isDecimal(id.Value.Ino, ino))
        return fail(errorKind::identityChanged, "approved root identity changed");
    return verifiedRoot{std::move(root.Value), id.Value};
}

result<ownedHandle> openVerifiedRoot(std::string_view path, std::string_view dev, std::string_view ino) {
    auto root = openRootWithIdentity(path, dev, ino);
    if (!root.ok()) return root.Error;
    return std::move(root.Value.Handle);
}

bool sameObject(const fileIdentity& a, const fileIdentity& b) {
    if (a.Dev != b.Dev || a.Ino != b.Ino) return false;
    return !(a.HasFileId && b.HasFileId) || (a.FileIdVolume == b.FileIdVolume && a.FileId == b.FileId);
}

result<ownedHandle> reopenHeldRoot(const fileIdentity& held, std::string_view path) {
    auto root = openAbsoluteDirectory(path);
    if (!root.ok()) return root.Error;
    auto id = queryIdentity(root.Value.get());
    if (!id.ok()) return id.Error;
    if (!sameObject(held, id.Value)) return fail(errorKind::identityChanged, "approved root identity changed");
    return std::move(root.Value);
}

}  // namespace rooted
