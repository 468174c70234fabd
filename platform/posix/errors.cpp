// The translation of errno values into the program's error space.
#include "platform/posix/errors.h"

#include <cerrno>

namespace rooted {

namespace {

errorKind kindOf(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return errorKind::notFound;
    case EEXIST:
    case ENOTEMPTY:
        return errorKind::exists;
    case EXDEV:  // an open that may not cross into another mount met one
        return errorKind::escape;
    case ELOOP:
        return errorKind::tooManyLinks;
    case ENAMETOOLONG:
        return errorKind::limit;
    case EISDIR:
        return errorKind::wrongType;
    default:
        return errorKind::io;
    }
}

}  // namespace

error systemError(const char* message, int code) { return error{message, code, kindOf(code)}; }

}  // namespace rooted
