// The one error space of the program, and the result type every fallible function returns.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace rooted {

// What went wrong, told apart once where it happens. Only "does not exist" and "already exists"
// reach the peer as result codes of their own; the rest are refusals, kept apart so that the code
// and its tests can say which refusal a failure is.
//
// The one list of kinds. Each row is the kind, the words tests print for it, and the result code
// a response carries for it (a name protocol/codes.h defines). The enum, the code table and the
// words are all expanded from these rows, so a kind cannot be added without its code.
//   notFound         the object does not exist, or an element that must be a directory is not one
//   exists           the object already exists, or a directory is not empty
//   escape           a name, link, junction or mount point would lead outside its base
//   invalidName      a name or path that may not be used: empty, a NUL byte, "?", only dots
//   tooManyLinks     a link loop, or more links than one resolution may follow
//   limit            a size or count beyond a fixed limit
//   identityChanged  a directory or object is not the one approved
//   wrongType        the object is of a type the operation does not act on
//   badRequest       a request that is malformed, or names nothing this program does
//   refused          an object the program declines to act through, such as a link to write
//   io               any other failure of a call to the system
#define ROOTED_ERROR_KINDS(row)                             \
    row(none, "opened", codeNone)                           \
    row(notFound, "does not exist", codeNotFound)           \
    row(exists, "already exists", codeExists)               \
    row(escape, "escape", codeRefused)                      \
    row(invalidName, "invalid name", codeRefused)           \
    row(tooManyLinks, "too many links", codeRefused)        \
    row(limit, "beyond a limit", codeRefused)               \
    row(identityChanged, "identity changed", codeRefused)   \
    row(wrongType, "wrong type", codeRefused)               \
    row(badRequest, "bad request", codeRefused)             \
    row(refused, "refused", codeRefused)                    \
    row(io, "i/o failure", codeRefused)

enum class errorKind {
#define ROOTED_KIND_ENUM(name, words, code) name,
    ROOTED_ERROR_KINDS(ROOTED_KIND_ENUM)
#undef ROOTED_KIND_ENUM
};

inline constexpr std::size_t errorKindCount = 0
#define ROOTED_KIND_COUNT(name, words, code) +1
    ROOTED_ERROR_KINDS(ROOTED_KIND_COUNT)
#undef ROOTED_KIND_COUNT
    ;

// The words for a kind, for test failures and diagnostics; never sent to the peer.
inline const char* describe(errorKind kind) {
    switch (kind) {
#define ROOTED_KIND_WORDS(name, words, code) \
    case errorKind::name: return words;
        ROOTED_ERROR_KINDS(ROOTED_KIND_WORDS)
#undef ROOTED_KIND_WORDS
    }
    return "?";
}

// An error value: empty when nothing failed. A failure carries its kind, a short message (never
// shown to the peer) and the operating system's own code when a call failed.
struct [[nodiscard]] error {
    const char* Message = nullptr;  // always a string literal; null on success
    long Code = 0;                  // errno or NTSTATUS/Win32 code of a failed call, else 0
    errorKind Kind = errorKind::none;

    explicit operator bool() const { return Kind != errorKind::none; }
};

inline error fail(errorKind kind, const char* message) { return error{message, 0, kind}; }

// A value together with an error value. The value is meaningful only where the function says so
// on failure (a partial write count, for instance); otherwise it is default-constructed.
template <class T>
struct [[nodiscard]] result {
    T Value{};
    error Error{};

    result() = default;
    result(T value) : Value(std::move(value)) {}  // NOLINT: implicit on purpose, `return value;`
    result(error err) : Error(err) {}             // NOLINT: implicit on purpose, `return fail(..);`
    result(T value, error err) : Value(std::move(value)), Error(err) {}

    bool ok() const { return !Error; }
};

}  // namespace rooted
