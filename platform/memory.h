// How the service asks the system's allocator to treat the memory of large requests.
#pragma once

namespace rooted {

// Keeps memory freed after one request for the next instead of handing it back to the system, so
// a run of large reads or writes does not fault in fresh pages for every request. What is kept
// never exceeds the largest request's own peak.
void keepFreedMemory();

}  // namespace rooted
