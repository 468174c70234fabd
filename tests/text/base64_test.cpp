// Tests for base64 encoding against the published vectors and a bit-by-bit reference.
#include <gtest/gtest.h>

#include <string>

#include "text/base64.h"

namespace rooted {
namespace {

// Works from a plain bit buffer and shares no code with appendBase64, so a mistake in one shows
// against the other.
std::string referenceBase64(const std::string& bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t bits = 0;
    unsigned buffer = 0;
    for (unsigned char c : bytes) {
        // Only the lowest `bits` bits are still unused, so older ones may fall off the top.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    // Fills the last group with zero bits: "f" is 0x66, giving 25 (Z), then the bits 10 become 32
    // (g).
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

TEST(TextBase64, PublishedVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, want] : vectors) {
        std::string out;
        appendBase64(out, in);
        EXPECT_EQ(out, want) << in;
    }
}

TEST(TextBase64, MatchesReferenceForEveryLengthAndByte) {
    std::string bytes;
    unsigned seed = 12345;
    for (std::size_t len = 0; len < 300; ++len) {
        // Text already present shows that the encoder appends.
        std::string out = "keep";
        appendBase64(out, bytes);
        ASSERT_EQ(out, "keep" + referenceBase64(bytes)) << "length " << len;
        seed = seed * 1103515245 + 12345;
        // The first 256 bytes take each value once; later ones are pseudo-random.
        bytes.push_back(char(len < 256 ? len : (seed >> 16) & 0xFF));
    }
}

}  // namespace
}  // namespace rooted
