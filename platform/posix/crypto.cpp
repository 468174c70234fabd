// SHA-256 through OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/evp.h>

namespace rooted {

result<sha256Digest> sha256(std::string_view data) {
    sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        return fail("sha-256 failed");
    return digest;
}

}  // namespace rooted
