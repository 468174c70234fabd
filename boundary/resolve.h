// Name resolution beneath a rooted handle: every open, look-up and creation below a root goes
// through here, so that no name, link or reparse point can lead outside the handle's directory.
#pragma once

#include <string_view>

#include "boundary/acceptance.h"
#include "platform/files.h"
#include "protocol/limits.h"

namespace rooted {

// Opens `name` beneath the directory `base` in the given mode. Separators are "\" and "/"; a
// trailing separator requires a directory. Relative symbolic links are followed while they stay
// beneath `base`, each substituted name held to the acceptance test again; absolute links,
// junctions and mount points fail as escapes. In lookup mode a link in the last element is opened
// itself; in the write modes it is never followed but refused as a write through a link.
// Exclusive creation that meets any other object fails as "already exists". The failure keeps its
// kind so the service can answer with the right code.
result<ownedHandle> openBeneath(nativeHandle base, const acceptedPath& name, openMode mode,
                                unsigned permissions = 0);

// Opens `name` beneath `base` for reading as a directory, so that it can be listed. Anything else
// there fails as "does not exist" before it is opened, so no FIFO or device is ever opened in its
// place.
result<ownedHandle> openDirectoryForReading(nativeHandle base, const acceptedPath& name);

// Creates the directory `name` beneath `base`; the last element is never followed.
error createDirectoryBeneath(nativeHandle base, const acceptedPath& name, unsigned permissions);

// Opens one element of a path the system itself reported (a final path, walked down from its
// volume root) as a directory beneath `parent`. The name is the system's, not a request's, so the
// rules for request paths do not apply to it: it is opened as it is written. It must be a single
// name in the system's path syntax, and a link, junction or other reparse point there is refused.
// On Linux a mount point is crossed: every filesystem is mounted somewhere below "/".
result<ownedHandle> openSystemElement(nativeHandle parent, std::string_view name);

}  // namespace rooted
