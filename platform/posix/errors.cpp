// The translation of errno values into the program's error space.
#include "platform/posix/errors.h"

#include <cerrno>

namespace rooted {

error systemError(const char* message, int code) {
    error e{message, code, false, false};
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        e.NotFound = true;
        break;
    case EEXIST:
    case ENOTEMPTY:
        e.Exists = true;
        break;
    default:
        break;
    }
    return e;
}

}  // namespace rooted
