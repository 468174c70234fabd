// Launch directory verification in-process: what it returns, and which check refuses what.
#include "launch/verify.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fixture.h"
#include "support/outcome.h"

namespace rooted {
namespace {

using testing::fs::path;

class LaunchVerify : public ::testing::Test {
protected:
    LaunchVerify() {
        tree.directory("root/sub/deeper");
        tree.file("root/notes.txt", "x");
        root = tree.at("root");
        testing::dirIdentity id = testing::identityOf(root);
        launch.Roots = {{testing::nativePath(root), id.Dev, id.Ino}};
    }

    // The final path the system reports for a directory opened by its absolute path.
    static std::string systemFinalPath(const path& directory) {
        result<ownedHandle> handle = openAbsoluteDirectory(testing::nativePath(directory));
        if (!handle.ok()) return {};
        return finalPath(handle.Value.get()).Value;
    }

    result<verifiedDirectory> verify(std::string launchPath, std::string projectIdentity = {}) {
        launch.Path = std::move(launchPath);
        launch.ProjectIdentity = std::move(projectIdentity);
        return verifyLaunchDirectory(launch);
    }

    testing::tempTree tree;
    path root;
    request launch;
};

TEST_F(LaunchVerify, ReturnsTheDirectoryAndItsFinalPath) {
    struct row {
        const char* Path;
        path Directory;
    };
    const row rows[] = {{".", root}, {"sub", root / "sub"}, {"sub/deeper/..", root / "sub"},
                        {R"(sub\deeper)", root / "sub" / "deeper"}};
    for (const row& r : rows) {
        result<verifiedDirectory> got = verify(r.Path);
        ASSERT_TRUE(got.ok()) << r.Path << ": " << got.Error.Message;
        EXPECT_EQ(got.Value.FinalPath, systemFinalPath(r.Directory)) << r.Path;
        result<fileIdentity> opened = queryIdentity(got.Value.Directory.get());
        result<ownedHandle> direct = openAbsoluteDirectory(testing::nativePath(r.Directory));
        ASSERT_TRUE(opened.ok() && direct.ok());
        EXPECT_EQ(opened.Value.Ino, queryIdentity(direct.Value.get()).Value.Ino) << r.Path;
    }
}

// Where names are matched without regard to case, a launch path written in other letters names the
// same directory, and the walk over its final path still passes.
TEST_F(LaunchVerify, ALaunchPathInOtherLettersOnACaseInsensitiveSystem) {
    if (!std::filesystem::exists(root / "SUB")) GTEST_SKIP() << "this filesystem tells letter cases apart";
    result<verifiedDirectory> got = verify("SUB/Deeper");
    ASSERT_TRUE(got.ok()) << got.Error.Message;
    EXPECT_EQ(got.Value.FinalPath, systemFinalPath(root / "sub" / "deeper"));
}

TEST_F(LaunchVerify, ChecksInOrder) {
    const std::string subDigest = testing::identityOf(root / "sub").Digest;
    struct row {
        const char* Path;
        std::string ProjectIdentity;
        errorKind Kind;
    };
    const row rows[] = {
        {"sub", subDigest, errorKind::none},
        {"sub", testing::identityOf(root).Digest, errorKind::identityChanged},
        {"notes.txt", "", errorKind::wrongType},
        // The digest is checked before the type, so a file with a digest fails on the digest.
        {"notes.txt", subDigest, errorKind::identityChanged},
    };
    for (const row& r : rows) EXPECT_EQ(verify(r.Path, r.ProjectIdentity).Error.Kind, r.Kind) << r.Path;

    launch.Roots[0].Ino += "1";
    result<verifiedDirectory> changed = verify(".");
    EXPECT_EQ(changed.Error.Kind, errorKind::identityChanged);
    launch.Roots[0].Ino.pop_back();
    EXPECT_EQ(verify("missing").Error.Kind, errorKind::notFound);
}

// A launch directory deleted and made again under its name is refused with the digest taken
// before, though Linux mostly gives it the same inode number.
TEST_F(LaunchVerify, ALaunchDirectoryMadeAgainFailsTheOldDigest) {
    if (systemPathFlavour() != pathFlavour::posix)
        GTEST_SKIP() << "NTFS keeps a sequence number in the file index; under Wine the index is the host's "
                        "inode number, so this is shown on Linux";
    for (int i = 0; i < 20; ++i) {
        const std::string old = testing::identityOf(root / "sub").Digest;
        ASSERT_TRUE(verify("sub", old).ok()) << "try " << i;
        if (!testing::madeAgainCanBeToldApart(root / "sub"))
            GTEST_SKIP() << "this file system reports neither an inode generation nor a birth time";
        std::filesystem::remove_all(root / "sub");
        std::filesystem::create_directory(root / "sub");
        EXPECT_EQ(verify("sub", old).Error.Kind, errorKind::identityChanged) << "try " << i;
    }
}

// The walk down the final path must end at the directory that was opened and checked, so one
// swapped for another after its final path was taken is refused.
TEST_F(LaunchVerify, ALaunchDirectorySwappedDuringTheWalkIsRefused) {
    struct swapCase {
        const char* What;
        bool (*Swap)(const path& root);
        errorKind Kind;
    };
    const swapCase cases[] = {
        {"another directory put in its place",
         [](const path& r) {
             std::filesystem::rename(r / "sub", r / "sub-old");
             return std::filesystem::create_directory(r / "sub");
         },
         errorKind::identityChanged},
        {"a link put in its place",
         [](const path& r) {
             std::filesystem::rename(r / "sub", r / "sub-old");
             return testing::makeSymlink(r / "sub-old", r / "sub", true);
         },
         errorKind::escape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(root / "sub-old");
        std::filesystem::remove_all(root / "sub");
        std::filesystem::create_directory(root / "sub");
        bool swapped = false;
        if (!testing::afterNextFinalPath([&] { swapped = c.Swap(root); }))
            GTEST_SKIP() << "this system gives the tests no hook after a final path (Windows); the fake shows it";
        EXPECT_EQ(verify("sub").Error.Kind, c.Kind);
        EXPECT_TRUE(swapped) << "the tree was not changed during the walk";
    }
}

TEST_F(LaunchVerify, LinksBeneathTheRoot) {
    if (!testing::makeSymlink("sub", root / "relative", true) ||
        !testing::makeSymlink(root / "sub", root / "absolute", true))
        GTEST_SKIP() << "this system cannot make symbolic links that it reports as links (Wine)";
    result<verifiedDirectory> relative = verify("relative");
    ASSERT_TRUE(relative.ok()) << relative.Error.Message;
    EXPECT_EQ(relative.Value.FinalPath, systemFinalPath(root / "sub"));
    EXPECT_FALSE(verify("absolute").ok());
}

// The approved root may be reached through a link: it is opened as the system resolves it, and the
// walk then follows the final path, which holds no link.
TEST_F(LaunchVerify, ApprovedRootThroughALink) {
    if (!testing::makeSymlink(root, tree.at("alias"), true))
        GTEST_SKIP() << "this system cannot make symbolic links that it reports as links (Wine)";
    launch.Roots[0].Path = testing::nativePath(tree.at("alias"));
    result<verifiedDirectory> got = verify("sub");
    ASSERT_TRUE(got.ok()) << got.Error.Message;
    EXPECT_EQ(got.Value.FinalPath, systemFinalPath(root / "sub"));
}

// Names above the root are the system's: the walk opens them as they are written, even those that
// no request path may hold. Only Linux can hold them all.
TEST_F(LaunchVerify, NamesAboveTheRootAreTheSystems) {
    if (systemPathFlavour() != pathFlavour::posix) GTEST_SKIP() << "these names exist only on Linux";
    const path above = tree.at("aux/con.d/a:b/q?mark/dots./back\\slash/nul .x");
    std::filesystem::create_directories(above / "approved" / "sub");
    testing::dirIdentity id = testing::identityOf(above / "approved");
    launch.Roots = {{testing::nativePath(above / "approved"), id.Dev, id.Ino}};
    result<verifiedDirectory> got = verify("sub");
    ASSERT_TRUE(got.ok()) << got.Error.Message;
    EXPECT_EQ(got.Value.FinalPath, systemFinalPath(above / "approved" / "sub"));
}

// A link that the walk meets on its way down is refused, above the root as beneath it.
TEST_F(LaunchVerify, TheWalkRefusesALinkOnTheWay) {
    if (!testing::makeSymlink(root, tree.at("alias"), true) ||
        !testing::makeSymlink("root", tree.at("relative"), true))
        GTEST_SKIP() << "this system cannot make symbolic links that it reports as links (Wine)";
    for (const char* alias : {"alias", "relative"}) {
        std::vector<ownedHandle> held;
        result<nativeHandle> walked = walkFinalPath(testing::nativePath(tree.at(alias) / "sub"), held);
        ASSERT_FALSE(walked.ok()) << alias;
        EXPECT_STREQ(walked.Error.Message, "reparse ancestor refused") << alias;
    }
    std::vector<ownedHandle> held;
    result<nativeHandle> walked = walkFinalPath(systemFinalPath(root / "sub"), held);
    ASSERT_TRUE(walked.ok()) << walked.Error.Message;
    result<ownedHandle> direct = openAbsoluteDirectory(testing::nativePath(root / "sub"));
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(queryIdentity(walked.Value).Value.Ino, queryIdentity(direct.Value.get()).Value.Ino);
}

}  // namespace
}  // namespace rooted
