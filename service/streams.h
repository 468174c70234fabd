// The byte streams the service reads requests from and writes responses to.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace rooted {

struct byteSource {
    virtual ~byteSource() = default;
    // Reads up to `size` bytes; 0 means end of input.
    virtual result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

struct byteSink {
    virtual ~byteSink() = default;
    virtual error write(std::string_view data) = 0;
};

}  // namespace rooted
