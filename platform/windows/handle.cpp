// Closing a Windows handle.
#include "platform/handle.h"

#include "platform/windows/system.h"

namespace rooted {

void closeNativeHandle(nativeHandle handle) { CloseHandle(toHandle(handle)); }

}  // namespace rooted
