// SHA-256 from the platform's own cryptography library.
#pragma once

#include <array>
#include <string_view>

#include "core/result.h"

namespace rooted {

using sha256Digest = std::array<unsigned char, 32>;

result<sha256Digest> sha256(std::string_view data);

}  // namespace rooted
