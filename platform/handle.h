// Owner of one operating-system handle (a file descriptor on Linux, a HANDLE on Windows).
#pragma once

#include <cstdint>
#include <utility>

namespace rooted {

using nativeHandle = std::intptr_t;
inline constexpr nativeHandle invalidHandle = -1;

// Closes a handle; defined per operating system.
void closeNativeHandle(nativeHandle handle);

class ownedHandle {
public:
    ownedHandle() = default;
    explicit ownedHandle(nativeHandle handle) : Handle(handle) {}
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    ownedHandle(ownedHandle&& other) noexcept : Handle(std::exchange(other.Handle, invalidHandle)) {}
    ownedHandle& operator=(ownedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            Handle = std::exchange(other.Handle, invalidHandle);
        }
        return *this;
    }
    ~ownedHandle() { reset(); }

    nativeHandle get() const { return Handle; }
    bool valid() const { return Handle != invalidHandle; }
    nativeHandle release() { return std::exchange(Handle, invalidHandle); }
    void reset() {
        if (Handle != invalidHandle) closeNativeHandle(std::exchange(Handle, invalidHandle));
    }

private:
    nativeHandle Handle = invalidHandle;
};

}  // namespace rooted
