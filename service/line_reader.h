// Reads request lines with a bounded buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "protocol/limits.h"
#include "service/streams.h"

namespace rooted {

// The buffer starts at 64 KiB, so that one read takes in dozens of ordinary request lines (a
// kilobyte-long write among them) rather than three or four; its untouched pages cost nothing.
inline constexpr std::size_t initialLineBuffer = 65536;
inline constexpr std::size_t largeLineBuffer = 65536;
// An unfinished line this short is moved to the buffer's front whenever more is read.
inline constexpr std::size_t cheapMove = 4096;

class lineReader {
public:
    explicit lineReader(byteSource& source) : Source(source) {}

    // The next line without its line feed (and without one carriage return before it). False at
    // the end of input, when the input cannot be read, or when a line does not fit the limit.
    bool next(std::string_view& line);

private:
    bool fill();

    byteSource& Source;
    std::unique_ptr<char[]> Buffer;
    std::size_t Capacity = 0;
    std::size_t Start = 0;    // first unconsumed byte
    std::size_t End = 0;      // end of the bytes read
    std::size_t Scanned = 0;  // bytes from Start already searched for a line feed
    bool AtEnd = false;
};

}  // namespace rooted
