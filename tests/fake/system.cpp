// What the platform seam answers beyond the files, for both programs over the scripted tree.
#include "platform/confine.h"
#include "platform/files.h"
#include "platform/process.h"

namespace rooted {

pathFlavour systemPathFlavour() { return pathFlavour::windows; }

// The fake has no kernel to ask: the service over it runs with the first wall alone.
result<confinement> confineToRoots(std::span<const nativeHandle>) { return confinement{}; }
int kernelLandlockAbi() { return 0; }

bool systemNamesDevice(std::string_view element) { return element.find('\0') == std::string_view::npos; }

bool trimsTrailingDotsAndSpaces() { return true; }

}  // namespace rooted
