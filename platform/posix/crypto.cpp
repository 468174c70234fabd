// SHA-256 through OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/evp.h>

namespace rooted {

result<sha256Digest> sha256(std::string_view data) {
    // Fetched once: handing EVP_Digest the built-in EVP_sha256() makes it look the algorithm up
    // again, under the library's locks, on every call.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (algorithm == nullptr) return fail(errorKind::io, "sha-256 failed");
    sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, algorithm, nullptr) != 1 ||
        length != digest.size())
        return fail(errorKind::io, "sha-256 failed");
    return digest;
}

}  // namespace rooted
