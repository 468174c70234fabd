// The five filesystem operations. Each runs inside perform once the project directory and the
// path have been checked, fills the response perform started, and returns an error value.
#pragma once

#include "boundary/acceptance.h"
#include "platform/handle.h"
#include "core/result.h"
#include "protocol/limits.h"
#include "protocol/records.h"

namespace rooted {

inline constexpr unsigned newFilePermissions = 0600;
inline constexpr unsigned newDirectoryPermissions = 0755;

// `path` is the request's path, accepted.
error listEntries(nativeHandle base, const acceptedPath& path, const request& req, response& out);
error readFile(nativeHandle base, const acceptedPath& path, const request& req, response& out);
error inspectDirectory(nativeHandle base, const acceptedPath& path, const request& req, response& out);
error writeFile(nativeHandle base, const acceptedPath& path, const request& req, response& out);
error makeDirectory(nativeHandle base, const acceptedPath& path, const request& req, response& out);

}  // namespace rooted
