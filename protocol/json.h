// Decoding a request from JSON and encoding a response as one JSON line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "protocol/records.h"

namespace rooted {

// How much of the input the document must fill.
// It also says which mode reads the request: service mode never reads `program` and `args`, so
// they are only checked there, not kept.
enum class documentExtent {
    wholeInput,  // service mode: only white space may follow the value
    firstValue,  // launch mode: whatever follows the first value is never examined
};

// Decodes one JSON document into `into`, which the caller passes fresh. Fails on anything that is
// not strict JSON, on a top-level value other than an object or null, on nesting deeper than
// 10000, and on a value of the wrong type for its field. It stops at the first fault; on failure
// `into` holds whatever was read before it and must not be used.
error decodeRequest(std::string_view document, documentExtent extent, request& into);

// Decodes the first value of a document that is still arriving, so that launch mode can act on
// its request without waiting for the end of input. It is the same decoding as decodeRequest with
// documentExtent::firstValue, which also tells a document cut short by the end of what has
// arrived (more input could still complete it) from one that no continuation could make valid.
// `into` is passed fresh on every attempt.
enum class prefixState { complete, needMore, invalid };

struct prefixDecode {
    prefixState State = prefixState::needMore;
    error Error{};          // why it is invalid, or what the cut-short document lacks
    std::size_t End = 0;    // once complete: the bytes the first value takes, leading white space included
};

prefixDecode decodeRequestPrefix(std::string_view available, request& into);

// Appends the response as one compact JSON object followed by a line feed.
void encodeResponse(const response& value, std::string& out);

}  // namespace rooted
