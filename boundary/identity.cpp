// File identity, identity digests and the opening of approved roots.
#include "boundary/identity.h"

#include "boundary/resolve.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace rooted {

result<identityText> identity(nativeHandle handle) {
    auto id = queryIdentity(handle);
    if (!id.ok()) return id.Error;
    return identityText{std::to_string(id.Value.Dev), std::to_string(id.Value.Ino)};
}

result<std::string> directoryIdentity(nativeHandle handle) {
    auto info = queryInfo(handle);
    if (!info.ok() || !info.Value.Directory) return fail("expected directory");
    auto id = identity(handle);
    if (!id.ok()) return id.Error;
    std::string text = id.Value.Dev + ":" + id.Value.Ino;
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

result<ownedHandle> openVerifiedRoot(std::string_view path, std::string_view dev, std::string_view ino) {
    auto root = openAbsoluteDirectory(path);
    if (!root.ok()) return root.Error;
    auto self = openBeneath(root.Value.get(), ".", openMode::read);
    if (!self.ok()) return self.Error;
    auto id = identity(self.Value.get());
    self.Value.reset();
    if (!id.ok() || id.Value.Dev != dev || id.Value.Ino != ino) return fail("approved root identity changed");
    return std::move(root.Value);
}

bool sameObject(const fileIdentity& a, const fileIdentity& b) {
    if (a.Dev != b.Dev || a.Ino != b.Ino) return false;
    return !(a.HasFileId && b.HasFileId) || (a.FileIdVolume == b.FileIdVolume && a.FileId == b.FileId);
}

result<ownedHandle> reopenVerifiedRoot(nativeHandle approved, std::string_view path, std::string_view dev,
                                       std::string_view ino) {
    auto root = openVerifiedRoot(path, dev, ino);
    if (!root.ok()) return root.Error;
    auto was = queryIdentity(approved);
    auto now = queryIdentity(root.Value.get());
    if (!was.ok() || !now.ok() || !sameObject(was.Value, now.Value)) return fail("approved root identity changed");
    return std::move(root.Value);
}

}  // namespace rooted
