// The one error space of the program, and the result type every fallible function returns.
#pragma once

#include <string_view>
#include <utility>

namespace rooted {

// An error value: empty when nothing failed. A failure carries a short message (never shown to the
// peer), the operating system's own code when a call failed, and the kind that decides the result
// code: "does not exist", "already exists", or neither.
struct error {
    const char* Message = nullptr;  // always a string literal; null means success
    long Code = 0;                  // errno or NTSTATUS/Win32 code of a failed call, else 0
    bool NotFound = false;
    bool Exists = false;

    explicit operator bool() const { return Message != nullptr; }
};

inline error fail(const char* message) { return error{message, 0, false, false}; }
inline error failNotFound(const char* message) { return error{message, 0, true, false}; }
inline error failExists(const char* message) { return error{message, 0, false, true}; }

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
