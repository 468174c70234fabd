// The translation of Win32 error codes and NTSTATUS values into the program's error space.
#include "platform/windows/errors.h"

#include "platform/windows/system.h"

namespace rooted {

namespace {

// NTSTATUS is signed and its failures are negative, which a case label of an unsigned switch
// cannot hold without this explicit cast.
constexpr std::uint32_t status(NTSTATUS value) { return static_cast<std::uint32_t>(value); }

errorKind kindOf(std::uint32_t code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
    case status(STATUS_OBJECT_NAME_NOT_FOUND):
    case status(STATUS_OBJECT_PATH_NOT_FOUND):
    case status(STATUS_NOT_A_DIRECTORY):
    case status(STATUS_NO_SUCH_FILE):
    case status(STATUS_BAD_NETWORK_PATH):
        return errorKind::notFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_FILE_EXISTS:
    case status(STATUS_OBJECT_NAME_COLLISION):
    case status(STATUS_DIRECTORY_NOT_EMPTY):
        return errorKind::exists;
    case ERROR_INVALID_NAME:
    case status(STATUS_OBJECT_NAME_INVALID):
        return errorKind::invalidName;
    case ERROR_FILENAME_EXCED_RANGE:
        return errorKind::limit;
    case ERROR_CANT_RESOLVE_FILENAME:
        return errorKind::tooManyLinks;
    case status(STATUS_FILE_IS_A_DIRECTORY):
        return errorKind::wrongType;
    default:
        // Access denied (5) ends here, and so does code 0, when lastError finds no error set.
        return errorKind::io;
    }
}

}  // namespace

error systemError(const char* message, std::uint32_t code) {
    // Going through a signed 32-bit value gives NTSTATUS failures their usual negative form:
    // 0xC0000034 is stored as -1073741772, while Win32 code 5 stays 5.
    return error{message, static_cast<long>(static_cast<std::int32_t>(code)), kindOf(code)};
}

// Must directly follow the failed call, since another system call may overwrite the thread's last
// error.
error lastError(const char* message) { return systemError(message, GetLastError()); }

}  // namespace rooted
