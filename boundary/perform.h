// The operation executor: one service request against one rooted handle.
#pragma once

#include "platform/handle.h"
#include "core/result.h"
#include "protocol/records.h"

namespace rooted {

// Opens and verifies the request's project directory beneath `root`; the caller owns the handle.
result<ownedHandle> projectRoot(nativeHandle root, const request& req);

// Moves into the project directory when the request names one, checks the path, and runs the
// operation. The response carries the request's id and, where the failure decides it, its code.
result<response> perform(nativeHandle root, const request& req);
// The same, into a response that must equal a fresh one (it may keep the room of its buffers).
error performInto(nativeHandle root, const request& req, response& out);

}  // namespace rooted
