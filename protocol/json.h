// Decoding a request from JSON and encoding a response as one JSON line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "protocol/records.h"

namespace rooted {

// How much of the input the document must fill.
enum class documentExtent {
    wholeInput,  // service mode: only white space may follow the value
    firstValue,  // launch mode: whatever follows the first value is never examined
};

// Decodes one JSON document into `into`, which the caller passes fresh. Fails on anything that is
// not strict JSON, on a top-level value other than an object or null, on nesting deeper than
// 10000, and on a value of the wrong type for its field. It stops at the first fault; on failure
// `into` holds whatever was read before it and must not be used.
error decodeRequest(std::string_view document, documentExtent extent, request& into);

// Appends the response as one compact JSON object followed by a line feed.
void encodeResponse(const response& value, std::string& out);

}  // namespace rooted
