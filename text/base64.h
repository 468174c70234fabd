// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

namespace rooted {

void appendBase64(std::string& out, std::string_view bytes);

}  // namespace rooted
