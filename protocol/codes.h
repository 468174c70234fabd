// The five result codes a response's `error` field may hold.
#pragma once

namespace rooted {

inline constexpr const char* codeRootChanged = "ROOTED_FILESYSTEM_ROOT_CHANGED";
inline constexpr const char* codeProjectChanged = "PROJECT_CHANGED";
inline constexpr const char* codeNotFound = "ROOTED_FILESYSTEM_NOT_FOUND";
inline constexpr const char* codeExists = "ROOTED_FILESYSTEM_EXISTS";
inline constexpr const char* codeRefused = "ROOTED_FILESYSTEM_REFUSED";

}  // namespace rooted
