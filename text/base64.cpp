// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include "text/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// The vector encoders are built for SSSE3 and AVX2 and used where the processor has them. AVX2
// stays off on Windows, where this compiler does not align the stack for spilled 32-byte values.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define ROOTED_BASE64_SSSE3 1
#if !defined(_WIN32)
#define ROOTED_BASE64_AVX2 1
#endif
#include <immintrin.h>
#endif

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

#if ROOTED_BASE64_SSSE3
// Each sextet (0-63, one to a byte) turned into its character: the offset of its range (A-Z,
// a-z, 0-9, "+", "/") is found with one table look-up on an index of 0 for A-Z, 1 for a-z, 2-11
// for the digits and 12 and 13 for "+" and "/": the saturated sextet less 51, plus one from 26 on.
__attribute__((target("ssse3"), always_inline)) inline __m128i characters(__m128i sextets) {
    const __m128i offsets = _mm_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
    __m128i index = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
    index = _mm_sub_epi8(index, _mm_cmpgt_epi8(sextets, _mm_set1_epi8(25)));
    return _mm_add_epi8(_mm_shuffle_epi8(offsets, index), sextets);
}

// Twelve input bytes make sixteen characters in a handful of vector steps: the bytes are spread
// to one 32-bit lane per three and the four sextets of each lane moved to their own bytes by two
// multiplications. Reading sixteen bytes stays inside the input while at least sixteen remain.
// Returns the input bytes used.
__attribute__((target("ssse3"))) std::size_t encodeBlocks(const unsigned char* src, std::size_t n, char* dst) {
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 12, dst += 16) {
        __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), spread);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), characters(_mm_or_si128(high, low)));
    }
    return i;
}

#if ROOTED_BASE64_AVX2
// The same steps on two blocks at once, one in each 128-bit half, for 32-byte input words already
// spread to one 32-bit lane per three bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i encodeSpread(__m256i in) {
    const __m256i offsets = _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0,
                                             'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
    const __m256i high =
        _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i low =
        _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    const __m256i sextets = _mm256_or_si256(high, low);
    __m256i index = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(sextets, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, index), sextets);
}

// The 32 bytes from four before `at`, spread for the block that starts at `at`.
__attribute__((target("avx2"), always_inline)) inline __m256i wordBefore(const unsigned char* at, __m256i spread) {
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 4)), spread);
}

// Twenty-four input bytes make thirty-two characters. The first block is read as two sixteen-byte
// halves, from its start and from twelve on; every later one as one 32-byte word from four bytes
// before it, whose low half then holds its first twelve bytes from its fifth byte on and whose high
// half its next twelve from its first. Both stay inside the input while at least twenty-eight
// bytes remain. Two blocks go through each step of the main loop, so that neither waits on the
// other. Returns the input bytes used.
__attribute__((target("avx2"))) std::size_t encodeDoubleBlocks(const unsigned char* src, std::size_t n, char* dst) {
    if (n < 28) return 0;
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i spreadFromFour = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,
                                                    1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i first = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), encodeSpread(_mm256_shuffle_epi8(first, spread)));
    std::size_t i = 24;
    dst += 32;
    for (; i + 52 <= n; i += 48, dst += 64) {
        const __m256i a = encodeSpread(wordBefore(src + i, spreadFromFour));
        const __m256i b = encodeSpread(wordBefore(src + i + 24, spreadFromFour));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), b);
    }
    for (; i + 28 <= n; i += 24, dst += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), encodeSpread(wordBefore(src + i, spreadFromFour)));
    return i;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

}  // namespace

char* writeBase64(char* to, std::string_view bytes) {
    const std::size_t n = bytes.size();
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* table = pairs.Chars.data();
    char* dst = to;
    std::size_t i = 0;
#if ROOTED_BASE64_SSSE3
    if (haveSsse3()) {
#if ROOTED_BASE64_AVX2
        if (haveAvx2()) {
            i = encodeDoubleBlocks(src, n, dst);
            dst += i / 3 * 4;
        }
#endif
        const std::size_t used = encodeBlocks(src + i, n - i, dst);
        i += used;
        dst += used / 3 * 4;
    }
#endif
    // Twelve input bytes make sixteen characters: two eight-byte reads of which six bytes each
    // are used, each cut into four 12-bit pieces with one pair look-up apiece. Reading eight
    // bytes at `i + 6` stays inside the input while at least sixteen bytes remain.
    for (; i + 16 <= n; i += 12, dst += 16) {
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
    for (; i + 3 <= n; i += 3, dst += 4) {
        const std::uint32_t w = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8) | src[i + 2];
        std::memcpy(dst, table + 2 * (w >> 12), 2);
        std::memcpy(dst + 2, table + 2 * (w & 0xFFF), 2);
    }
    if (i < n) {
        const std::uint32_t b0 = src[i];
        const std::uint32_t b1 = i + 1 < n ? src[i + 1] : 0;
        dst[0] = alphabet[b0 >> 2];
        dst[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        dst[2] = i + 1 < n ? alphabet[(b1 & 15) << 2] : '=';
        dst[3] = '=';
        dst += 4;
    }
    return dst;
}

void appendBase64(std::string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t before = out.size();
    // Written in place: the characters' room is taken without being filled first.
    out.resize_and_overwrite(before + base64Size(bytes.size()), [&](char* buffer, std::size_t) {
        return std::size_t(writeBase64(buffer + before, bytes) - buffer);
    });
}

}  // namespace rooted
