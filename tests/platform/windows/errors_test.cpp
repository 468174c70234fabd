// The kind each Win32 error and NTSTATUS the primitives can meet is given.
#include "platform/windows/errors.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/outcome.h"

namespace rooted::testing {
namespace {

// One expectation of the table below. Win32 errors and NTSTATUS values share it with no field to
// tell them apart, so the number alone has to lead systemError to the right kind.
struct codeCase {
    // Only labels a failure; the lookup never sees it.
    const char* Name;
    // Unsigned, because an NTSTATUS failure such as 0xC0000034 has its top bit set and would be a
    // narrowing error in a braced row of signed 32-bit values.
    std::uint32_t Code;
    errorKind Kind;
};

TEST(SystemError, EachCodeHasItsKind) {
    // Codes that look alike can differ in kind: a malformed object name is invalidName, while a
    // malformed object path is io. A new row needs its own expected kind, not its neighbour's.
    const codeCase cases[] = {
        // Win32 errors.
        {"ERROR_FILE_NOT_FOUND", 2, errorKind::notFound},
        {"ERROR_PATH_NOT_FOUND", 3, errorKind::notFound},
        {"ERROR_BAD_NETPATH", 53, errorKind::notFound},
        {"ERROR_DIRECTORY", 267, errorKind::notFound},
        {"ERROR_ALREADY_EXISTS", 183, errorKind::exists},
        {"ERROR_DIR_NOT_EMPTY", 145, errorKind::exists},
        {"ERROR_FILE_EXISTS", 80, errorKind::exists},
        {"ERROR_ACCESS_DENIED", 5, errorKind::io},
        {"ERROR_SHARING_VIOLATION", 32, errorKind::io},
        {"ERROR_LOCK_VIOLATION", 33, errorKind::io},
        {"ERROR_HANDLE_EOF", 38, errorKind::io},
        {"ERROR_INVALID_PARAMETER", 87, errorKind::io},
        {"ERROR_BROKEN_PIPE", 109, errorKind::io},
        {"ERROR_INVALID_NAME", 123, errorKind::invalidName},
        {"ERROR_FILENAME_EXCED_RANGE", 206, errorKind::limit},
        {"ERROR_NO_DATA", 232, errorKind::io},
        {"ERROR_CANT_ACCESS_FILE", 1920, errorKind::io},
        {"ERROR_CANT_RESOLVE_FILENAME", 1921, errorKind::tooManyLinks},
        {"ERROR_NOT_A_REPARSE_POINT", 4390, errorKind::io},
        // NTSTATUS failures and warnings.
        {"STATUS_OBJECT_NAME_NOT_FOUND", 0xC0000034, errorKind::notFound},
        {"STATUS_OBJECT_PATH_NOT_FOUND", 0xC000003A, errorKind::notFound},
        {"STATUS_NOT_A_DIRECTORY", 0xC0000103, errorKind::notFound},
        {"STATUS_NO_SUCH_FILE", 0xC000000F, errorKind::notFound},
        {"STATUS_BAD_NETWORK_PATH", 0xC00000BE, errorKind::notFound},
        {"STATUS_OBJECT_NAME_COLLISION", 0xC0000035, errorKind::exists},
        {"STATUS_DIRECTORY_NOT_EMPTY", 0xC0000101, errorKind::exists},
        {"STATUS_ACCESS_DENIED", 0xC0000022, errorKind::io},
        {"STATUS_SHARING_VIOLATION", 0xC0000043, errorKind::io},
        {"STATUS_OBJECT_NAME_INVALID", 0xC0000033, errorKind::invalidName},
        {"STATUS_OBJECT_PATH_INVALID", 0xC0000039, errorKind::io},
        {"STATUS_OBJECT_PATH_SYNTAX_BAD", 0xC000003B, errorKind::io},
        {"STATUS_INVALID_PARAMETER", 0xC000000D, errorKind::io},
        {"STATUS_DELETE_PENDING", 0xC0000056, errorKind::io},
        {"STATUS_FILE_IS_A_DIRECTORY", 0xC00000BA, errorKind::wrongType},
        {"STATUS_REPARSE_POINT_ENCOUNTERED", 0xC000050B, errorKind::io},
        {"STATUS_IO_REPARSE_TAG_NOT_HANDLED", 0xC0000279, errorKind::io},
        {"STATUS_STOPPED_ON_SYMLINK", 0x8000002D, errorKind::io},
        {"STATUS_NO_MORE_FILES", 0x80000006, errorKind::io},
        {"STATUS_PROCEDURE_NOT_FOUND", 0xC000007A, errorKind::io},
    };
    // The checks in the loop are EXPECT, so a wrong row is reported by name and the rows after it
    // still run.
    for (const auto& c : cases) {
        // The message is the same for each row, which leaves the code as the only input that
        // varies. As a signed value 0xC0000034 becomes -1073741772, while a small Win32 error such
        // as 2 stays 2.
        error e = systemError("call failed", c.Code);
        EXPECT_EQ(outcomeOf(e), c.Kind) << c.Name;
        // Compares the text, not the pointer: nothing may be added to the caller's message.
        EXPECT_STREQ(e.Message, "call failed") << c.Name;
        // The code is kept as the system wrote it, an NTSTATUS as its signed 32-bit value.
        EXPECT_EQ(e.Code, static_cast<long>(static_cast<std::int32_t>(c.Code))) << c.Name;
    }
}

}  // namespace
}  // namespace rooted::testing
