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

// Follows a document as it arrives, to tell when its first JSON value is complete, so that launch
// mode can decode its request without waiting for the end of input. It checks the grammar as it
// goes (the nesting limit included), so input that no continuation could make valid ends the wait
// as well. It accepts everything decodeRequest accepts in its first value.
enum class extentStep : unsigned char;  // where in the grammar the next byte falls

struct valueExtent {
    enum class state { incomplete, complete, invalid };
    state State = state::incomplete;
    extentStep Step{};     // at first: a value must start
    int Detail = 0;        // progress inside the current token
    bool InKey = false;    // the string being read is an object's key
    std::string Open;      // the kinds of the containers open, innermost last
    std::size_t Fed = 0;   // bytes taken so far
    std::size_t End = 0;   // once complete: the bytes the value takes, leading white space included
};

// Takes the next bytes of the document; the state tells whether the value is complete yet.
void feedExtent(valueExtent& scan, std::string_view more);

// The end of input: a number still being read is complete; anything else unfinished is invalid.
void finishExtent(valueExtent& scan);

// Appends the response as one compact JSON object followed by a line feed.
void encodeResponse(const response& value, std::string& out);

}  // namespace rooted
