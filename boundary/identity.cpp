// File identity, identity digests and the opening of approved roots.
#include "boundary/identity.h"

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

result<std::string> directoryIdentity(nativeHandle handle) {
    // The type and the identity come from one query where the system has one.
    auto facts = queryInfoAndIdentity(handle);
    if (!facts.ok() || !facts.Value.Info.Directory) return fail(errorKind::wrongType, "expected directory");
    if (!facts.Value.Identity.ok()) return facts.Value.Identity.Error;
    identityText id = decimal(facts.Value.Identity.Value);
    std::string text = id.Dev + ":" + id.Ino;
    // Where the system reuses file indexes at once, the digest must also tell a directory from
    // the one that had its index before.
    auto incarnation = queryIncarnation(handle);
    if (!incarnation.ok()) return incarnation.Error;
    if (!incarnation.Value.empty()) text += ":" + incarnation.Value;
    auto digest = sha256(text);
    if (!digest.ok()) return digest.Error;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest.Value) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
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

result<ownedHandle> reopenVerifiedRoot(const fileIdentity& approved, std::string_view path, std::string_view dev,
                                       std::string_view ino) {
    // One query of the fresh handle serves both proofs.
    auto root = openRootWithIdentity(path, dev, ino);
    if (!root.ok()) return root.Error;
    if (!sameObject(approved, root.Value.Identity)) return fail(errorKind::identityChanged, "approved root identity changed");
    return std::move(root.Value.Handle);
}

}  // namespace rooted
