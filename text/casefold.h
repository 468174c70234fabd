// Unicode simple case folding (one code point to one code point), with no locale.
#pragma once

#include <string_view>

namespace rooted {

char32_t simpleFold(char32_t codePoint);

// Whether two UTF-8 strings are equal under simple case folding; an undecodable byte compares as
// U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace rooted
