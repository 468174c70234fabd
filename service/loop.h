// The service loop: one response line for every request line, until the service ends.
#pragma once

#include "service/streams.h"

namespace rooted {

// Whether the service confines itself to its roots once `init` has opened them (platform/confine.h).
// The program always does; in-process tests run the loop without it, or on a thread of their own.
enum class secondWall { off, on };

// Serves request lines from `input` until end of input, a line that does not fit or decode, a
// failed write, or a failed `init`. Every handle it opened is closed when it returns. With the
// second wall, an `init` whose confinement fails is answered as a failed `init`.
void runService(byteSource& input, byteSink& output, secondWall wall = secondWall::off);

}  // namespace rooted
