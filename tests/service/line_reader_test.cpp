// Tests for the request line reader: lines come out whole, and ordinary lines come in by the dozen.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/line_reader.h"

namespace rooted {
namespace {

// Hands out its text in reads as large as asked, and counts them.
struct countingSource : byteSource {
    std::string Text;
    std::size_t At = 0;
    int Reads = 0;
    result<std::size_t> read(char* buffer, std::size_t size) override {
        ++Reads;
        std::size_t n = std::min(size, Text.size() - At);
        Text.copy(buffer, n, At);
        At += n;
        return n;
    }
};

TEST(LineReader, KilobyteLinesComeInByTheDozenAndWhole) {
    countingSource source;
    for (int i = 0; i < 60; ++i) source.Text += std::string(1000, char('a' + i % 26)) + std::to_string(i) + "\n";
    lineReader lines(source);
    std::string_view line;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(lines.next(line)) << i;
        EXPECT_EQ(line, std::string(1000, char('a' + i % 26)) + std::to_string(i));
    }
    EXPECT_FALSE(lines.next(line));
    // Sixty lines of about a kilobyte: one read for all, one that finds the end.
    EXPECT_LE(source.Reads, 2);
}

}  // namespace
}  // namespace rooted
