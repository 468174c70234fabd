// SHA-256 through the system's CNG provider.
#include "platform/crypto.h"

#include <algorithm>

#include "platform/windows/errors.h"
#include "platform/windows/system.h"

#include <bcrypt.h>

namespace rooted {

namespace {

// The open's status is kept beside the handle, so a failed open is remembered and each later
// sha256 call reports that same code instead of trying again.
struct hashProvider {
    BCRYPT_ALG_HANDLE Handle = nullptr;
    NTSTATUS Status = 0;
};

// The provider is opened once and kept for the life of the process.
const hashProvider& sha256Provider() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const hashProvider provider = [] {
        hashProvider p;
        p.Status = BCryptOpenAlgorithmProvider(&p.Handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return p;
    }();
    return provider;
}

// Destroys the hash object on every way out of sha256, error returns included. Copying is deleted
// because two owners would destroy the same handle twice.
struct hashOwner {
    BCRYPT_HASH_HANDLE Handle = nullptr;
    hashOwner() = default;
    hashOwner(const hashOwner&) = delete;
    hashOwner& operator=(const hashOwner&) = delete;
    ~hashOwner() {
        if (Handle) BCryptDestroyHash(Handle);
    }
};

}  // namespace

result<sha256Digest> sha256(std::string_view data) {
    const hashProvider& provider = sha256Provider();
    // A negative NTSTATUS is a failure; the cast keeps its bits for systemError.
    if (provider.Status < 0) return systemError("sha-256 failed", static_cast<std::uint32_t>(provider.Status));
    hashOwner hash;
    NTSTATUS s = BCryptCreateHash(provider.Handle, &hash.Handle, nullptr, 0, nullptr, 0, 0);
    if (s < 0) return systemError("sha-256 failed", static_cast<std::uint32_t>(s));
    // BCryptHashData takes a ULONG count, so large inputs go in pieces.
    while (!data.empty()) {
        // 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB. Empty input skips the loop and still gets
        // the digest of the empty message.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
        s = BCryptHashData(hash.Handle, bytes, chunk, 0);
        if (s < 0) return systemError("sha-256 failed", static_cast<std::uint32_t>(s));
        data.remove_prefix(chunk);
    }
    sha256Digest digest{};
    // CNG requires the output size to equal the algorithm's hash length, 32 bytes for SHA-256.
    s = BCryptFinishHash(hash.Handle, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (s < 0) return systemError("sha-256 failed", static_cast<std::uint32_t>(s));
    return digest;
}

}  // namespace rooted
