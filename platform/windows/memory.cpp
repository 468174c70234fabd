// Allocator settings on Windows: the process heap already keeps freed blocks for reuse.
#include "platform/memory.h"

namespace rooted {

void keepFreedMemory() {}

}  // namespace rooted
