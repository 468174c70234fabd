// Allocator settings on Linux (glibc).
#include "platform/memory.h"

#include <malloc.h>

namespace rooted {

void keepFreedMemory() {
    // Blocks up to the largest a request needs (a 4 MiB line, its 2 MB contents, a read's buffer
    // and its base64) come from the heap rather than from a mapping of their own, and freeing
    // them does not shrink the heap; otherwise every large request maps, faults and unmaps anew.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace rooted
