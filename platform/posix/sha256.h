// SHA-256 without the processor's SHA instructions, which the program uses where they exist; the
// tests check this form on every machine.
#pragma once

#include <string_view>

#include "platform/crypto.h"

namespace rooted {

sha256Digest sha256Portable(std::string_view data);

}  // namespace rooted
