// Tests for UTF-8 decoding with U+FFFD and the UTF-16 conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

namespace rooted {
namespace {

std::vector<std::uint32_t> codePoints(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decodeUtf8(text, pos));
    return out;
}

TEST(TextUtf8, DecodeReplacesEachUndecodableByte) {
    struct decodeCase {
        std::string Text;
        std::vector<std::uint32_t> Want;
    };
    const std::vector<decodeCase> cases = {
        {"a\x7F", {0x61, 0x7F}},
        {"\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        {"\xEF\xBF\xBD", {0xFFFD}},
        {"\x80", {0xFFFD}},
        {"\xC0\x80", {0xFFFD, 0xFFFD}},          // overlong
        {"\xC1\xBF", {0xFFFD, 0xFFFD}},
        {"\xE0\x9F\xBF", {0xFFFD, 0xFFFD, 0xFFFD}},  // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // encoded surrogate
        {"\xED\x9F\xBF", {0xD7FF}},
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xF5\x80", {0xFFFD, 0xFFFD}},
        {"\xE2\x82" "a", {0xFFFD, 0xFFFD, 0x61}},  // truncated
        {"\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xC3", {0xFFFD}},
    };
    for (const decodeCase& c : cases) {
        EXPECT_EQ(codePoints(c.Text), c.Want) << c.Text;
    }
}

TEST(TextUtf8, Sanitize) {
    EXPECT_EQ(sanitizeUtf8("plain \xC3\xA9"), "plain \xC3\xA9");
    EXPECT_EQ(sanitizeUtf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(sanitizeUtf8(""), "");
}

TEST(TextUtf8, AppendUtf8) {
    std::string out;
    for (char32_t cp : {char32_t(0x24), char32_t(0xA2), char32_t(0x20AC), char32_t(0x10348), char32_t(0xD800),
                        char32_t(0x110000)}) {
        appendUtf8(out, cp);
    }
    EXPECT_EQ(out, "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextUtf8, Utf16Conversions) {
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\U0001F600"));
    EXPECT_EQ(utf8ToUtf16("\xFF" "b\xED\xA0\x80"), std::u16string(u"\uFFFDb\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");

    const std::u16string loneHigh = {0xD800};
    const std::u16string loneLowBetween = {u'a', 0xDC00, u'b'};
    const std::u16string highHighLow = {0xD83D, 0xD83D, 0xDE00};
    const std::u16string lowHigh = {0xDE00, 0xD83D};
    EXPECT_EQ(utf16ToUtf8(loneHigh), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(loneLowBetween), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16ToUtf8(highHighLow), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16ToUtf8(lowHigh), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(u""), "");
}

}  // namespace
}  // namespace rooted
