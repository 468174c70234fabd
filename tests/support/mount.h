// Bind mounts for tests that need a mount point inside a tree.
#pragma once

#include <filesystem>

namespace rooted::testing {

// Mounts `source` over `target` for the life of the object; `made()` is false where this system
// or this user cannot make one.
class bindMount {
public:
    bindMount(const std::filesystem::path& source, const std::filesystem::path& target);
    ~bindMount();
    bindMount(const bindMount&) = delete;
    bindMount& operator=(const bindMount&) = delete;
    bool made() const { return Made; }

private:
    std::filesystem::path Target;
    bool Made = false;
};

}  // namespace rooted::testing
