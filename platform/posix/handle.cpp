// Closing a file descriptor.
#include "platform/handle.h"

#include <unistd.h>

namespace rooted {

void closeNativeHandle(nativeHandle handle) {
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    ::close(static_cast<int>(handle));
}

}  // namespace rooted
