// Closing a Windows handle.
#include "platform/handle.h"

#include "platform/windows/nt_layer.h"

namespace rooted {

void closeNativeHandle(nativeHandle handle) { nt().CloseHandle(toHandle(handle)); }

}  // namespace rooted
