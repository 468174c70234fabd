// UTF-8 and UTF-16 conversions in which every undecodable sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rooted {

// Decodes one code point at `text[pos]`, advancing `pos`. A byte that does not begin a well-formed
// sequence (invalid, truncated, overlong, an encoded surrogate) yields U+FFFD and advances by that
// one byte, so every undecodable byte counts as one U+FFFD, as the JSON writer and the case-blind
// comparison treat it.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

inline constexpr std::size_t maxUtf8Bytes = 4;

// Writes the encoding of `codePoint` (U+FFFD for a surrogate or a value beyond U+10FFFF) at `out`,
// which has room for maxUtf8Bytes, and returns its length.
std::size_t writeUtf8(char32_t codePoint, char* out);
void appendUtf8(std::string& out, char32_t codePoint);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view text);

std::u16string utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace rooted
