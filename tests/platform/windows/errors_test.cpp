// The kind each Win32 error and NTSTATUS the primitives can meet is given.
#include "platform/windows/errors.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/outcome.h"

namespace rooted::testing {
namespace {

struct codeCase {
    const char* Name;
    std::uint32_t Code;
    outcome Kind;
};

TEST(SystemError, EachCodeHasItsKind) {
    const codeCase cases[] = {
        // Win32 errors.
        {"ERROR_FILE_NOT_FOUND", 2, outcome::notFound},
        {"ERROR_PATH_NOT_FOUND", 3, outcome::notFound},
        {"ERROR_BAD_NETPATH", 53, outcome::notFound},
        {"ERROR_DIRECTORY", 267, outcome::notFound},
        {"ERROR_ALREADY_EXISTS", 183, outcome::exists},
        {"ERROR_DIR_NOT_EMPTY", 145, outcome::exists},
        {"ERROR_FILE_EXISTS", 80, outcome::exists},
        {"ERROR_ACCESS_DENIED", 5, outcome::otherFailure},
        {"ERROR_SHARING_VIOLATION", 32, outcome::otherFailure},
        {"ERROR_LOCK_VIOLATION", 33, outcome::otherFailure},
        {"ERROR_HANDLE_EOF", 38, outcome::otherFailure},
        {"ERROR_INVALID_PARAMETER", 87, outcome::otherFailure},
        {"ERROR_BROKEN_PIPE", 109, outcome::otherFailure},
        {"ERROR_INVALID_NAME", 123, outcome::otherFailure},
        {"ERROR_FILENAME_EXCED_RANGE", 206, outcome::otherFailure},
        {"ERROR_NO_DATA", 232, outcome::otherFailure},
        {"ERROR_CANT_ACCESS_FILE", 1920, outcome::otherFailure},
        {"ERROR_CANT_RESOLVE_FILENAME", 1921, outcome::otherFailure},
        {"ERROR_NOT_A_REPARSE_POINT", 4390, outcome::otherFailure},
        // NTSTATUS failures and warnings.
        {"STATUS_OBJECT_NAME_NOT_FOUND", 0xC0000034, outcome::notFound},
        {"STATUS_OBJECT_PATH_NOT_FOUND", 0xC000003A, outcome::notFound},
        {"STATUS_NOT_A_DIRECTORY", 0xC0000103, outcome::notFound},
        {"STATUS_NO_SUCH_FILE", 0xC000000F, outcome::notFound},
        {"STATUS_BAD_NETWORK_PATH", 0xC00000BE, outcome::notFound},
        {"STATUS_OBJECT_NAME_COLLISION", 0xC0000035, outcome::exists},
        {"STATUS_DIRECTORY_NOT_EMPTY", 0xC0000101, outcome::exists},
        {"STATUS_ACCESS_DENIED", 0xC0000022, outcome::otherFailure},
        {"STATUS_SHARING_VIOLATION", 0xC0000043, outcome::otherFailure},
        {"STATUS_OBJECT_NAME_INVALID", 0xC0000033, outcome::otherFailure},
        {"STATUS_OBJECT_PATH_INVALID", 0xC0000039, outcome::otherFailure},
        {"STATUS_OBJECT_PATH_SYNTAX_BAD", 0xC000003B, outcome::otherFailure},
        {"STATUS_INVALID_PARAMETER", 0xC000000D, outcome::otherFailure},
        {"STATUS_DELETE_PENDING", 0xC0000056, outcome::otherFailure},
        {"STATUS_FILE_IS_A_DIRECTORY", 0xC00000BA, outcome::otherFailure},
        {"STATUS_REPARSE_POINT_ENCOUNTERED", 0xC000050B, outcome::otherFailure},
        {"STATUS_IO_REPARSE_TAG_NOT_HANDLED", 0xC0000279, outcome::otherFailure},
        {"STATUS_STOPPED_ON_SYMLINK", 0x8000002D, outcome::otherFailure},
        {"STATUS_NO_MORE_FILES", 0x80000006, outcome::otherFailure},
        {"STATUS_PROCEDURE_NOT_FOUND", 0xC000007A, outcome::otherFailure},
    };
    for (const auto& c : cases) {
        error e = systemError("call failed", c.Code);
        EXPECT_STREQ(describe(outcomeOf(e)), describe(c.Kind)) << c.Name;
        EXPECT_STREQ(e.Message, "call failed") << c.Name;
        // The code is kept as the system wrote it, an NTSTATUS as its signed 32-bit value.
        EXPECT_EQ(e.Code, static_cast<long>(static_cast<std::int32_t>(c.Code))) << c.Name;
    }
}

}  // namespace
}  // namespace rooted::testing
