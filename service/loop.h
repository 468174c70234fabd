// The service loop: one response line for every request line, until the service ends.
#pragma once

#include "service/streams.h"

namespace rooted {

// Serves request lines from `input` until end of input, a line that does not fit or decode, a
// failed write, or a failed `init`. Every handle it opened is closed when it returns.
void runService(byteSource& input, byteSink& output);

}  // namespace rooted
