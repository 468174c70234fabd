// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rooted {

inline std::size_t base64Size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

void appendBase64(std::string& out, std::string_view bytes);

// Writes the characters at `to`, which has room for base64Size of them, and returns their end.
char* writeBase64(char* to, std::string_view bytes);

}  // namespace rooted
