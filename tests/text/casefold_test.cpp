// Tests for simple case folding and the case-blind comparison built on it.
#include <gtest/gtest.h>

#include <string>

#include "text/casefold.h"

namespace rooted {
namespace {

TEST(TextCasefold, SimpleFold) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'}, {U'z', U'z'}, {U'@', U'@'}, {U'[', U'['}, {0x212A, U'k'}, {0x017F, U's'},
        {0x00C9, 0x00E9}, {0x1E9E, 0x00DF}, {0x03A3, 0x03C3}, {0x03C2, 0x03C3}, {0x01C5, 0x01C6},
        {0x0130, 0x0130},  // dotted capital I has only a full and a Turkic folding
        {0x10400, 0x10428}, {0x13F8, 0x13F0}, {0xFFFD, 0xFFFD}, {0x10FFFF, 0x10FFFF},
    };
    for (const auto& [from, to] : cases) {
        EXPECT_EQ(std::uint32_t(simpleFold(from)), std::uint32_t(to)) << std::hex << std::uint32_t(from);
    }
}

TEST(TextCasefold, EqualFold) {
    struct foldCase {
        std::string A;
        std::string B;
        bool Equal;
    };
    const foldCase cases[] = {
        {"", "", true},
        {"Users", "uSERS", true},
        {"K", "k", true},
        {"\xE2\x84\xAA", "k", true},  // Kelvin sign
        {"\xE2\x84\xAA" "elvin", "KELVIN", true},
        {"ss", "\xC3\x9F", false},  // no multi-character folds
        {"\xC3\x9F", "\xE1\xBA\x9E", true},
        {"STRASSE", "stra\xC3\x9F" "e", false},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},
        {"\xC4\xB0", "i", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"a-b", "a_b", false},
        {"\xFF", "\xEF\xBF\xBD", true},  // an undecodable byte compares as U+FFFD
        {"\xE2\x82", "\xEF\xBF\xBD", false},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"a\xFE" "b", "A\xFF" "B", true},
    };
    for (const foldCase& c : cases) {
        EXPECT_EQ(equalFold(c.A, c.B), c.Equal) << c.A << " / " << c.B;
        EXPECT_EQ(equalFold(c.B, c.A), c.Equal) << c.B << " / " << c.A;
    }
}

}  // namespace
}  // namespace rooted
