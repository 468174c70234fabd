// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include "text/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace rooted {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group, so one look-up serves two sextets.
struct pairTable {
    std::array<char, 2 * 4096> Chars{};
    constexpr pairTable() {
        for (int i = 0; i < 4096; ++i) {
            Chars[2 * i] = alphabet[i >> 6];
            Chars[2 * i + 1] = alphabet[i & 63];
        }
    }
};

constexpr pairTable pairs;

std::uint64_t loadBigEndian(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) {
        v = ((v & 0x00000000FFFFFFFFULL) << 32) | ((v & 0xFFFFFFFF00000000ULL) >> 32);
        v = ((v & 0x0000FFFF0000FFFFULL) << 16) | ((v & 0xFFFF0000FFFF0000ULL) >> 16);
        v = ((v & 0x00FF00FF00FF00FFULL) << 8) | ((v & 0xFF00FF00FF00FF00ULL) >> 8);
    }
    return v;
}

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n == 0) return;
    out.reserve(out.size() + (n + 2) / 3 * 4);
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* table = pairs.Chars.data();

    // Characters are made in a small buffer that stays in the first-level cache and appended in
    // blocks, which spares the output a zero-filling pass.
    constexpr std::size_t blockSteps = 256;
    char block[blockSteps * 16];
    std::size_t i = 0;
    // Twelve input bytes make sixteen characters: two eight-byte reads of which six bytes each are
    // used, each cut into four 12-bit pieces with one pair look-up apiece. Reading eight bytes at
    // `i + 6` stays inside the input while at least sixteen bytes remain.
    while (i + 16 <= n) {
        const std::size_t steps = std::min(blockSteps, (n - i - 4) / 12);
        char* dst = block;
        for (std::size_t k = 0; k < steps; ++k, i += 12, dst += 16) {
            const std::uint64_t a = loadBigEndian(src + i);
            const std::uint64_t b = loadBigEndian(src + i + 6);
            std::memcpy(dst, table + 2 * ((a >> 52) & 0xFFF), 2);
            std::memcpy(dst + 2, table + 2 * ((a >> 40) & 0xFFF), 2);
            std::memcpy(dst + 4, table + 2 * ((a >> 28) & 0xFFF), 2);
            std::memcpy(dst + 6, table + 2 * ((a >> 16) & 0xFFF), 2);
            std::memcpy(dst + 8, table + 2 * ((b >> 52) & 0xFFF), 2);
            std::memcpy(dst + 10, table + 2 * ((b >> 40) & 0xFFF), 2);
            std::memcpy(dst + 12, table + 2 * ((b >> 28) & 0xFFF), 2);
            std::memcpy(dst + 14, table + 2 * ((b >> 16) & 0xFFF), 2);
        }
        out.append(block, steps * 16);
    }
    char tail[4 * 6];
    std::size_t used = 0;
    for (; i + 3 <= n; i += 3, used += 4) {
        const std::uint32_t w = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8) | src[i + 2];
        std::memcpy(tail + used, table + 2 * (w >> 12), 2);
        std::memcpy(tail + used + 2, table + 2 * (w & 0xFFF), 2);
    }
    if (i < n) {
        const std::uint32_t b0 = src[i];
        const std::uint32_t b1 = i + 1 < n ? src[i + 1] : 0;
        tail[used] = alphabet[b0 >> 2];
        tail[used + 1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        tail[used + 2] = i + 1 < n ? alphabet[(b1 & 15) << 2] : '=';
        tail[used + 3] = '=';
        used += 4;
    }
    out.append(tail, used);
}

}  // namespace rooted
