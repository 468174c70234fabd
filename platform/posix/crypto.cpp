// SHA-256 (FIPS 180-4), computed here: the digests are of a few dozen bytes, where a library's
// generic interface and its start-up cost far more than the compression itself.
#include "platform/crypto.h"
#include "platform/posix/sha256.h"

#include <bit>
#include <cstdint>
#include <cstring>

// The processor's SHA-256 instructions, where it has them, do a block in a few dozen steps.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define ROOTED_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace rooted {

namespace {

// Both compression routines read this table, the instruction version four entries at a time, so an
// entry out of place changes every digest.
constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24 would
// not fit. Bytes 61 62 63 80 (hex) give 0x61626380 on any host byte order.
std::uint32_t loadBig(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Reads exactly 64 bytes at any alignment and updates the state in place, so calls must follow the
// order of the message.
void compress(std::uint32_t state[8], const unsigned char* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = loadBig(block + 4 * i);
    // Each later word mixes four earlier ones, with sums wrapping modulo 2^32: w[16] comes from
    // w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                 roundConstants[i] + w[i];
        const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable takes its neighbour's old value;
        // t1 and t2 are computed first because they need all eight.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if ROOTED_SHA_X86
// The state is kept as the instructions want it, ABEF and CDGH; four rounds a step, and the
// next four words of the schedule made alongside while any are left.
__attribute__((target("sha,ssse3,sse4.1"))) void compressWithInstructions(std::uint32_t state[8],
                                                                          const unsigned char* block) {
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Register names list the highest lane first. Loading gives a in the lowest lane, so these
    // shuffles and the two merges below regroup the words.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteOrder);
    // w is a ring of four vectors: step g uses words 4g to 4g+3, then overwrites them with the
    // words 16 further on. Step 11 makes words 60 to 63, so the last four steps make none.
    for (int g = 0; g < 16; ++g) {
        __m128i words = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * g)));
        // Two rounds use the low two lanes of words and return the new ABEF, while the old ABEF
        // serves as the new CDGH. The variables thus swap roles here, and the second call swaps
        // them back.
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
        if (g < 12) {
            // These are the words seven back: for g = 0, words 9 to 12, which straddle two
            // vectors.
            const __m128i later = _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4);
            w[g & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]), later),
                                            w[(g + 3) & 3]);
        }
        words = _mm_shuffle_epi32(words, 0x0E);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
    // Undoes the regrouping, so the state in memory is again a to h and either routine could take
    // the next block.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Checks each extension named in the target attribute above, since running an unsupported
// instruction would end the process. The static keeps the answer, so the processor is queried
// once.
bool haveShaInstructions() {
    static const bool have = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
    }();
    return have;
}
#endif

void compressBlock(std::uint32_t state[8], const unsigned char* block) {
#if ROOTED_SHA_X86
    if (haveShaInstructions()) return compressWithInstructions(state, block);
#endif
    compress(state, block);
}

}  // namespace

namespace {

sha256Digest digestWith(void (*step)(std::uint32_t*, const unsigned char*), std::string_view data) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    for (; left >= 64; left -= 64, p += 64) step(state, p);
    // The rest, the bit 1, zeros, and the message's length in bits: one block or two.
    unsigned char last[128] = {};
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (left > 0) std::memcpy(last, p, left);
    last[left] = 0x80;
    // Padding needs nine bytes, the 0x80 and an eight-byte length: 55 left over fit one block, 56
    // need two.
    const std::size_t blocks = left + 9 <= 64 ? 1 : 2;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // The length is stored big-endian at the end of the final block; a 3-byte message puts 24 in
    // last[63].
    for (int i = 0; i < 8; ++i) last[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t i = 0; i < blocks; ++i) step(state, last + 64 * i);
    sha256Digest digest{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
    return digest;
}

}  // namespace

result<sha256Digest> sha256(std::string_view data) { return digestWith(compressBlock, data); }

// Bypasses the processor check, so the plain routine runs even where the instructions exist; the
// digest is the same.
sha256Digest sha256Portable(std::string_view data) { return digestWith(compress, data); }

}  // namespace rooted
