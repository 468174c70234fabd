// Word-at-a-time scanning shared by the JSON reader and writer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROOTED_JSON_SSE2 1
#endif

namespace rooted::jsonScan {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline std::uint32_t load4(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline std::uint16_t load2(const char* p) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// Copies `n` bytes. The short runs nearly every name and value is move as two overlapping
// fixed-length copies, with no call; only longer ones go to memcpy.
inline void copyBytes(char* to, const char* from, std::size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        to[n - 1] = from[n - 1];
    } else if (n == 1) {
        to[0] = from[0];
    }
}

// High bit set in every byte of `w` equal to `c`. A borrow can only mark bytes after a true
// match, so the first marked byte is always a real one.
inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (ones * c);
    return (x - ones) & ~x & highBits;
}

// High bit set in every byte of `w` below 0x20, with the same caveat as above.
inline std::uint64_t bytesControl(std::uint64_t w) { return (w - ones * 0x20) & ~w & highBits; }

// Offset of the first marked byte in memory order.
inline std::size_t firstMarked(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::size_t(std::countr_zero(mask)) / 8;
    } else {
        return std::size_t(std::countl_zero(mask)) / 8;
    }
}

// Whether a byte ends a plain run inside a string: a quotation mark, a backslash, a control
// character, or the first byte of a character beyond ASCII (which is then checked as UTF-8).
constexpr bool endsPlainRun(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

inline std::uint64_t plainRunEnds(std::uint64_t w) {
    return bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesControl(w) | (w & highBits);
}

// The first byte at or after `p` that ends a plain run, or `end`.
inline const char* skipPlainRun(const char* p, const char* end) {
#if ROOTED_JSON_SSE2
    // Sixteen bytes at a time; a signed comparison with 0x20 marks control bytes and every byte
    // from 0x80 up in one step.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (end - p >= 8) {
        const std::uint64_t mask = plainRunEnds(load8(p));
        if (mask != 0) return p + firstMarked(mask);
        p += 8;
    }
    while (p < end && !endsPlainRun(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Copies plain bytes from `p` to `d` while at least sixteen remain to read and sixteen of room
// to write, storing each block before it is checked so every byte is read once. Stops at the
// first byte that ends a plain run, or when a side runs short; the bytes stored beyond the stop
// lie within the room and are overwritten by what comes next.
inline void copyPlainRun(const char*& p, const char* end, char*& d, const char* roomEnd) {
#if ROOTED_JSON_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // Both sides move together, so one count of the blocks that fit both bounds the loop.
    for (std::ptrdiff_t blocks = std::min(end - p, roomEnd - d) / 16; blocks > 0; --blocks) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            const int at = std::countr_zero(static_cast<unsigned>(mask));
            p += at;
            d += at;
            return;
        }
        p += 16;
        d += 16;
    }
#else
    while (end - p >= 16 && roomEnd - d >= 16) {
        std::memcpy(d, p, 16);
        const char* stop = skipPlainRun(p, p + 16);
        d += stop - p;
        const bool ended = stop != p + 16;
        p = stop;
        if (ended) return;
    }
#endif
}

}  // namespace rooted::jsonScan
