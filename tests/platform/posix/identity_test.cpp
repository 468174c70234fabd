// The directory digest on every file system at hand: the program remembers which file systems keep
// no inode generation, and that memory must never decide for another one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boundary/identity.h"
#include "support/fixture.h"

namespace rooted {
namespace {

namespace fs = std::filesystem;

// A fresh directory on each distinct file system among the test tree's and the usual tmpfs places,
// removed again when the test ends.
struct directoriesOnEachFileSystem {
    std::vector<fs::path> Made;
    explicit directoriesOnEachFileSystem(const testing::tempTree& tree);
    ~directoriesOnEachFileSystem() {
        std::error_code e;
        for (const fs::path& directory : Made) fs::remove(directory, e);
    }
};

directoriesOnEachFileSystem::directoriesOnEachFileSystem(const testing::tempTree& tree) {
    std::vector<dev_t> seen;
    for (const fs::path& base : {tree.root(), fs::path("/dev/shm"), fs::path("/run"), fs::path("/tmp")}) {
        struct stat st;
        if (::stat(base.c_str(), &st) != 0) continue;
        bool known = false;
        for (dev_t d : seen) known = known || d == st.st_dev;
        if (known) continue;
        fs::path made = base / ("rooted-identity-" + std::to_string(::getpid()));
        std::error_code e;
        if (!fs::create_directory(made, e)) continue;
        seen.push_back(st.st_dev);
        Made.push_back(made);
    }
}

TEST(DirectoryDigest, MatchesTheOutsideLookOnEveryFileSystemWhicheverIsAskedFirst) {
    testing::tempTree tree;
    const directoriesOnEachFileSystem made(tree);
    const std::vector<fs::path>& directories = made.Made;
    if (directories.size() < 2) GTEST_SKIP() << "only one file system to write on here";
    // Forwards and back, so each file system is asked both before and after the others.
    std::vector<fs::path> order = directories;
    order.insert(order.end(), directories.rbegin(), directories.rend());
    for (const fs::path& directory : order) {
        SCOPED_TRACE(directory.string());
        auto handle = openAbsoluteDirectory(directory.string());
        ASSERT_TRUE(handle.ok());
        auto digest = directoryIdentity(handle.Value.get());
        ASSERT_TRUE(digest.ok()) << digest.Error.Message;
        EXPECT_EQ(digest.Value, testing::identityOf(directory).Digest);
    }
}

}  // namespace
}  // namespace rooted
