// Which operations open a FIFO or device that stands where they look: inotify reports every open
// of the object as it happens, so no test waits for a peer that might or might not come.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "boundary/perform.h"
#include "launch/verify.h"
#include "platform/files.h"
#include "protocol/codes.h"
#include "support/fixture.h"

namespace rooted {
namespace {

using testing::tempTree;

// Counts the opens of one object from the moment it is made.
class openWatch {
public:
    explicit openWatch(const std::filesystem::path& path) {
        Queue = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Queue >= 0 && ::inotify_add_watch(Queue, path.c_str(), IN_OPEN) < 0) {
            ::close(Queue);
            Queue = -1;
        }
    }
    ~openWatch() {
        if (Queue >= 0) ::close(Queue);
    }
    openWatch(const openWatch&) = delete;
    openWatch& operator=(const openWatch&) = delete;
    bool watching() const { return Queue >= 0; }

    // The opens reported since the last call. The event of an open is queued before the open
    // returns, so nothing is missed by reading at once.
    int opensSinceLastAsked() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(Queue, buffer, sizeof buffer);
            if (n <= 0) return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int Queue = -1;
};

struct specialCase {
    const char* Operation;
    const char* Path;
    bool Overwrite;
    const char* Code;
    bool Opened;  // what docs/security.md says of the object
};

// list and inspect expect a directory and never open anything else; read and a write with
// overwrite open the object, without blocking, before they refuse it by its type.
const specialCase specialCases[] = {
    {"list", "special", false, codeNotFound, false},
    {"list", "toSpecial", false, codeNotFound, false},
    {"list", "special/", false, codeNotFound, false},
    {"inspect", "special", false, codeRefused, false},
    {"inspect", "toSpecial", false, codeRefused, false},
    {"read", "special", false, codeRefused, true},
    {"write", "special", true, codeRefused, true},
    {"write", "special", false, codeExists, false},
};

// Launch mode expects a directory too: what stands at the launch path is only looked at.
const char* const launchPaths[] = {"special", "toSpecial"};

void checkOpens(const tempTree& tree, const std::filesystem::path& special) {
    std::filesystem::create_symlink("special", tree.at("toSpecial"));
    const testing::dirIdentity id = testing::identityOf(tree.root());
    openWatch watch(special);
    if (!watch.watching()) GTEST_SKIP() << "this system cannot watch a file's opens";
    for (const char* path : launchPaths) {
        request launch;
        launch.Roots = {{tree.root().string(), id.Dev, id.Ino}};
        launch.Path = path;
        auto verified = verifyLaunchDirectory(launch);
        SCOPED_TRACE(std::string("launch ") + path);
        ASSERT_FALSE(verified.ok());
        EXPECT_STREQ(verified.Error.Message, "expected a directory");
        EXPECT_EQ(watch.opensSinceLastAsked(), 0);
    }
    auto root = openAbsoluteDirectory(tree.root().string());
    ASSERT_TRUE(root.ok());
    for (const auto& c : specialCases) {
        request req;
        req.Operation = c.Operation;
        req.Path = c.Path;
        req.MaxCharacters = 10;
        req.Contents = "x";
        req.Overwrite = c.Overwrite;
        auto done = perform(root.Value.get(), req);
        SCOPED_TRACE(std::string(c.Operation) + " " + c.Path + (c.Overwrite ? " overwrite" : ""));
        EXPECT_STREQ(codeFor(done.Error.Kind), c.Code);
        EXPECT_EQ(watch.opensSinceLastAsked() > 0, c.Opened);
    }
}

TEST(SpecialFiles, AFifoIsOpenedOnlyByTheOperationsThatReadOrWriteData) {
    tempTree tree;
    ASSERT_EQ(::mkfifo(tree.at("special").c_str(), 0600), 0);
    // A reader waiting at the other end, as the program at the other end of a FIFO would be; the
    // open for writing fails without one. Opened before the watch, so it is not counted.
    int reader = ::open(tree.at("special").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    checkOpens(tree, tree.at("special"));
    ::close(reader);
}

TEST(SpecialFiles, ADeviceIsOpenedOnlyByTheOperationsThatReadOrWriteData) {
    tempTree tree;
    // The null device: opening it has no effect, but its driver's open runs like any other's.
    if (::mknod(tree.at("special").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "this user cannot make a device node";
    if (int probe = ::open(tree.at("special").c_str(), O_RDONLY | O_CLOEXEC); probe < 0)
        GTEST_SKIP() << "devices cannot be opened on the filesystem of the test tree";
    else
        ::close(probe);
    checkOpens(tree, tree.at("special"));
}

}  // namespace
}  // namespace rooted
