// Drives the service in-process one request line at a time, so a test can act between requests
// and look at every response as it is written.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rooted::testing {

struct serviceScript {
    // The request line with this index (from 0), without its line feed; nothing ends the input.
    // The service asks for a line only after it has written the response to the line before.
    std::function<std::optional<std::string>(std::size_t index)> Line;
    // Called with each response line, without its line feed.
    std::function<void(std::string_view response)> Response;
};

// In the weakened test build the service runs on a thread behind the second wall, so the attacks
// show what that wall stops on its own.
void runScript(const serviceScript& script);

// The value of `key` in a response line: the text of a string, or a number or boolean as written;
// empty when the key is absent.
std::string responseField(std::string_view response, std::string_view key);

}  // namespace rooted::testing
