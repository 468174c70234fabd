// Word-at-a-time scanning shared by the JSON reader and writer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rooted::jsonScan {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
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

}  // namespace rooted::jsonScan
