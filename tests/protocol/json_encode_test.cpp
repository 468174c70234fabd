// Tests for encoding responses: field order, omitted fields, string escapes and base64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json.h"

using namespace std::string_literals;

namespace rooted {
namespace {

// Builds responses, encodes them with encodeResponse and compares the exact line that comes out,
// closing newline included. Single strings are tested by placing them in the identity field and
// cutting the encoded value back out of the line. Entry names are added through addEntry, and the
// longest test holds them to the same text that the identity route gives.
std::string encode(const response& r) {
    std::string out;
    encodeResponse(r, out);
    return out;
}

// How a string comes out on the wire, seen through the `identity` field.
std::string encodedString(const std::string& text) {
    // Everything but the identity stays at its default, so the line has a fixed head and tail
    // around the value. The text must not be empty, because a default identity is left out of the
    // line and the head would not match.
    response r;
    r.Identity = text;
    const std::string line = encode(r);
    const std::string head = R"({"id":0,"hasUnread":false,"bytesWritten":0,"truncated":false,"identity":)";
    // These checks do not stop the helper. They guard the cut below, which would return the wrong
    // piece if the fields before or after the identity changed.
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "}\n");
    // Takes off the head and the two closing characters. The quotes around the value stay, so
    // expected texts must include them.
    return line.substr(head.size(), line.size() - head.size() - 2);
}

// Four fields are written even when zero or false; error, bytes, entries and identity are omitted
// when empty. The newline that ends the line is part of the output.
TEST(JsonEncode, EmptyResponseHasOnlyTheAlwaysPresentFields) {
    EXPECT_EQ(encode(response{}), "{\"id\":0,\"hasUnread\":false,\"bytesWritten\":0,\"truncated\":false}\n");
}

TEST(JsonEncode, FieldsInTableOrder) {
    response r;
    r.ID = -42;
    r.Error = "ROOTED_FILESYSTEM_REFUSED";
    // Six bytes make exactly two base64 groups, so Zm9vYmFy needs no padding.
    r.Bytes = "foobar";
    r.HasUnread = true;
    // The largest 64-bit value must come out digit for digit, with no rounding through a
    // floating-point type.
    r.BytesWritten = 9223372036854775807;
    // Entries are written in the order they are added, each with the word for its kind.
    addEntry(r.Entries, "a", entryKind::directory);
    addEntry(r.Entries, "b.txt", entryKind::file);
    addEntry(r.Entries, "c", entryKind::other);
    r.Truncated = true;
    r.Identity = "0123abcd";
    EXPECT_EQ(encode(r),
              R"({"id":-42,"error":"ROOTED_FILESYSTEM_REFUSED","bytes":"Zm9vYmFy","hasUnread":true,)"
              R"("bytesWritten":9223372036854775807,"entries":[{"name":"a","type":"directory"},)"
              R"({"name":"b.txt","type":"file"},{"name":"c","type":"other"}],"truncated":true,"identity":"0123abcd"})"
              "\n");
}

TEST(JsonEncode, AnErrorTextIsEscapedAsAnyString) {
    response r;
    r.Error = "a\"<b";
    EXPECT_EQ(encode(r), R"({"id":0,"error":"a\"\u003cb","hasUnread":false,"bytesWritten":0,"truncated":false})"
                         "\n");
}

TEST(JsonEncode, AppendsToWhatIsThere) {
    response r;
    // The smallest 64-bit value has no positive counterpart in the same type, so an encoder that
    // simply negates it before writing digits would overflow.
    r.ID = INT64_MIN;
    // Text already in the buffer must survive, as encodeResponse appends and does not clear.
    std::string out = "prefix\n";
    encodeResponse(r, out);
    EXPECT_EQ(out,
              "prefix\n{\"id\":-9223372036854775808,\"hasUnread\":false,\"bytesWritten\":0,\"truncated\":false}\n");
}

TEST(JsonEncode, StringEscapes) {
    struct escapeCase {
        // A std::string with a known length, so the row that starts with a NUL byte is not cut
        // short.
        std::string Text;
        std::string Wire;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Angle brackets and the ampersand are escaped although JSON does not require it, and so are
    // U+2028 and U+2029, while the nearby U+202A is copied. Undecodable input gives one U+FFFD per
    // byte: ED A0 80, an encoded surrogate, becomes three.
    const std::vector<escapeCase> cases = {
        {"plain", "\"plain\""},
        {"\"\\", R"("\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\0\x01\x1f\x0b\x1b"s, R"("\u0000\u0001\u001f\u000b\u001b")"},
        {"<a>&b", R"("\u003ca\u003e\u0026b")"},
        {"/\x7F", "\"/\x7F\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
        {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},
        {"a\xFF" "b", "\"a" + fffd + "b\""},
        {"\xE2\x82" "x", "\"" + fffd + fffd + "x\""},
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        {"\xC0\xAF\xF5\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        {"\xF0\x9F\x98", "\"" + fffd + fffd + fffd + "\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
    };
    for (const escapeCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(encodedString(c.Text), c.Wire);
    }
}

TEST(JsonEncode, EscapesAtEveryWordOffset) {
    // The special bytes fall at offsets lead, 2 * lead + 1 and 3 * lead + 2, so a pad of 8 puts
    // them at 8, 17 and 26. Varying the pad moves them across the word boundaries.
    for (std::size_t lead = 1; lead < 20; ++lead) {
        const std::string pad(lead, 'x');
        SCOPED_TRACE(lead);
        EXPECT_EQ(encodedString(pad + "&" + pad + "\xFF" + pad + "\xC3\xA9" + pad),
                  "\"" + pad + "\\u0026" + pad + "\xEF\xBF\xBD" + pad + "\xC3\xA9" + pad + "\"");
    }
}

// Names follow the same rules as other strings: each of the two bad bytes becomes its own U+FFFD,
// and the type after the name stays intact.
TEST(JsonEncode, EntryNamesAreEscapedAndSanitised) {
    response r;
    addEntry(r.Entries, "R&D <1>", entryKind::directory);
    addEntry(r.Entries, "bad\xFE\xFFname", entryKind::file);
    addEntry(r.Entries, "tab\there", entryKind::other);
    EXPECT_EQ(encode(r), "{\"id\":0,\"hasUnread\":false,\"bytesWritten\":0,\"entries\":["
                         "{\"name\":\"R\\u0026D \\u003c1\\u003e\",\"type\":\"directory\"},"
                         "{\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBDname\",\"type\":\"file\"},"
                         "{\"name\":\"tab\\there\",\"type\":\"other\"}],\"truncated\":false}\n");
}

TEST(JsonEncode, EntryNamesOfEveryLengthComeOutAsStringsDo) {
    // Names with something to escape at each offset, around sixteen bytes and past the length
    // that entries take whole, against the same text written as a string.
    std::vector<std::string> names;
    for (std::size_t lead = 0; lead < 40; ++lead) names.push_back(std::string(lead, 'n') + "<");
    for (std::size_t lead = 0; lead < 40; ++lead) names.push_back(std::string(lead, 'n') + "\xC3\xA9" + "\x01");
    for (std::size_t size : {15, 16, 17, 279, 280, 281, 600}) names.push_back(std::string(size, 'p'));
    // The only character to escape comes after 300 plain ones, so a long name must be examined to
    // its end.
    names.push_back(std::string(300, 'p') + "\"");
    // Plain names between names to escape, and runs of each, under every type. Plain names of
    // every length up to 40 differ at every byte, so a piece moved from the wrong offset shows.
    const std::string distinct = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    for (std::size_t lead = 1; lead < 20; ++lead) {
        names.push_back(std::string(lead, 'q'));
        names.push_back(std::string(lead, 'q') + "&");
        if (lead % 3 == 0) names.push_back("r" + std::to_string(lead));
    }
    for (std::size_t size = 1; size <= distinct.size(); ++size) names.push_back(distinct.substr(0, size));
    const entryKind kinds[] = {entryKind::file, entryKind::directory, entryKind::other};
    response r;
    std::string expected = "{\"id\":0,\"hasUnread\":false,\"bytesWritten\":0,\"entries\":[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Kinds rotate with the index, so names of differing lengths are followed by type words of
        // differing lengths.
        const entryKind kind = kinds[i % 3];
        addEntry(r.Entries, names[i], kind);
        // The expected name comes from encoding the same text as an identity, so the two routes
        // must agree byte for byte. Only the first entry goes without a comma.
        expected += (i == 0 ? "{\"name\":" : ",{\"name\":") + encodedString(names[i]) + ",\"type\":\"" +
                    entryKindName(kind) + "\"}";
    }
    expected += "],\"truncated\":false}\n";
    EXPECT_EQ(encode(r), expected);
}

TEST(JsonEncode, BytesAreBase64) {
    response r;
    // The bytes 00 FF FE become AP/+ and the last byte, 3C, becomes PA==. Bytes that are not valid
    // UTF-8 survive here unchanged, because base64 is applied to the raw data with no sanitising
    // first.
    r.Bytes = "\0\xFF\xFE<"s;
    EXPECT_EQ(encode(r),
              "{\"id\":0,\"bytes\":\"AP/+PA==\",\"hasUnread\":false,\"bytesWritten\":0,\"truncated\":false}\n");
}

}  // namespace
}  // namespace rooted
