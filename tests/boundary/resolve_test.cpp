// Name resolution beneath a rooted handle over a small tree with links inside and a sentinel outside.
#include <gtest/gtest.h>

#include "boundary/identity.h"
#include "boundary/resolve.h"
#include "support/fixture.h"
#include "support/mount.h"
#include "support/outcome.h"

namespace rooted {
namespace {

using testing::tempTree;

using testing::describe;
using testing::outcome;

using testing::outcomeOf;

// root/ holds the tree; outside/ beside it holds what must never be reached.
class Resolution : public ::testing::Test {
protected:
    void SetUp() override {
        Tree.file("root/notes.txt", "notes");
        Tree.file("root/a/b/file.txt", "inner");
        Tree.directory("root/empty");
        Tree.file("outside/secret.txt", "SECRET");
        auto root = openAbsoluteDirectory(testing::nativePath(Tree.at("root")));
        ASSERT_TRUE(root.ok());
        Root = std::move(root.Value);
        Links = testing::makeSymlink("a", Tree.at("root/rel"), true);
    }

    outcome open(std::string_view name, openMode mode) {
        return outcomeOf(openBeneath(Root.get(), name, mode, 0600).Error);
    }

    tempTree Tree;
    ownedHandle Root;
    bool Links = false;
};

struct resolveCase {
    std::string_view Name;
    openMode Mode;
    outcome Expected;
};

TEST_F(Resolution, PlainNames) {
    const resolveCase cases[] = {
        {".", openMode::directory, outcome::opened},
        {"notes.txt", openMode::read, outcome::opened},
        {"a\\b\\file.txt", openMode::read, outcome::opened},
        {"a/b/../b/./file.txt", openMode::read, outcome::opened},
        {"a/b/", openMode::read, outcome::opened},
        {"a/b/file.txt/", openMode::read, outcome::notFound},   // a file named with a separator
        {"notes.txt/x", openMode::read, outcome::notFound},     // a file as an intermediate element
        {"notes.txt", openMode::directory, outcome::notFound},  // a file where a directory is asked for
        {"missing", openMode::read, outcome::notFound},
        {"missing/x", openMode::read, outcome::notFound},
        {"..", openMode::read, outcome::otherFailure},
        {"a/../..", openMode::read, outcome::otherFailure},
        {"../outside/secret.txt", openMode::read, outcome::otherFailure},
        {"/etc", openMode::read, outcome::otherFailure},
        {"\\a", openMode::read, outcome::otherFailure},
        {"", openMode::read, outcome::otherFailure},
        {"a?", openMode::read, outcome::otherFailure},
        {"a/CON", openMode::read, outcome::otherFailure},
        {"x:y", openMode::read, outcome::otherFailure},
        {"notes.txt", openMode::writeCreate, outcome::exists},
        {"a", openMode::writeCreate, outcome::exists},
        {"a", openMode::writeOpen, outcome::otherFailure},  // a directory cannot be opened for writing
        {"new.txt/", openMode::writeOpen, outcome::otherFailure},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(describe(open(c.Name, c.Mode)), describe(c.Expected)) << "name: " << c.Name;
}

TEST_F(Resolution, LinksAreFollowedOnlyWhileTheyStayBeneathTheHandle) {
    if (!Links) GTEST_SKIP() << "this system cannot make symbolic links that it reports as links";
    auto root = Tree.at("root");
    ASSERT_TRUE(testing::makeSymlink("a/b/file.txt", root / "relfile", false));
    ASSERT_TRUE(testing::makeSymlink(Tree.at("root/a"), root / "absInside", true));
    ASSERT_TRUE(testing::makeSymlink(Tree.at("outside"), root / "absOutside", true));
    ASSERT_TRUE(testing::makeSymlink("..", root / "up", true));
    ASSERT_TRUE(testing::makeSymlink("../../outside", root / "a/climb", true));
    ASSERT_TRUE(testing::makeSymlink("b/../../notes.txt", root / "a/sibling", false));
    ASSERT_TRUE(testing::makeSymlink("self", root / "self", false));
    ASSERT_TRUE(testing::makeSymlink("missing", root / "dangling", false));
    // A target that begins with a separator starts at a drive's root, never beside the link.
    Tree.file("root/a/Windows/f.txt", "beside the link");
    ASSERT_TRUE(testing::makeSymlink("\\Windows", root / "a/sys", true));
    // A chain of eight links is followed, a chain of nine is not.
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(testing::makeSymlink(i == 1 ? "notes.txt" : "c" + std::to_string(i - 1),
                                         root / ("c" + std::to_string(i)), false));
    const resolveCase cases[] = {
        {"rel/b/file.txt", openMode::read, outcome::opened},
        {"rel", openMode::directory, outcome::opened},
        {"rel/", openMode::read, outcome::opened},
        {"relfile", openMode::read, outcome::opened},
        {"a/sibling", openMode::read, outcome::opened},
        {"c8", openMode::read, outcome::opened},
        {"c9", openMode::read, outcome::otherFailure},
        {"absInside", openMode::read, outcome::otherFailure},
        {"absInside/b/file.txt", openMode::read, outcome::otherFailure},
        {"absOutside/secret.txt", openMode::read, outcome::otherFailure},
        {"a/sys", openMode::read, outcome::otherFailure},
        {"a/sys/f.txt", openMode::read, outcome::otherFailure},
        {"up/outside/secret.txt", openMode::read, outcome::otherFailure},
        {"a/climb/secret.txt", openMode::read, outcome::otherFailure},
        {"self", openMode::read, outcome::otherFailure},
        {"dangling", openMode::read, outcome::notFound},
        {"dangling", openMode::writeCreate, outcome::exists},  // never created through the link
        // A write never goes through a link in its last element, wherever it leads; links before
        // it are followed as for any other open.
        {"dangling", openMode::writeOpen, outcome::otherFailure},
        {"relfile", openMode::writeOpen, outcome::otherFailure},
        {"rel", openMode::writeOpen, outcome::otherFailure},
        {"absInside", openMode::writeOpen, outcome::otherFailure},
        {"rel/b/file.txt", openMode::writeOpen, outcome::opened},
        {"relfile", openMode::lookup, outcome::opened},        // the link itself
        {"absOutside", openMode::lookup, outcome::opened},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(describe(open(c.Name, c.Mode)), describe(c.Expected)) << "name: " << c.Name;
    EXPECT_FALSE(std::filesystem::exists(Tree.at("root/missing")));
}

TEST_F(Resolution, AHandleOpenedBeneathAnotherIsABoundaryOfItsOwn) {
    auto inner = openBeneath(Root.get(), "a", openMode::directory);
    ASSERT_TRUE(inner.ok());
    EXPECT_STREQ(describe(outcomeOf(openBeneath(inner.Value.get(), "../notes.txt", openMode::read).Error)), "failure of neither kind");
    EXPECT_STREQ(describe(outcomeOf(openBeneath(inner.Value.get(), "b/file.txt", openMode::read).Error)), "opened");
    if (!Links) return;
    ASSERT_TRUE(testing::makeSymlink("../notes.txt", Tree.at("root/a/toNotes"), false));
    EXPECT_STREQ(describe(outcomeOf(openBeneath(inner.Value.get(), "toNotes", openMode::read).Error)), "failure of neither kind");
    EXPECT_STREQ(describe(outcomeOf(openBeneath(Root.get(), "a/toNotes", openMode::read).Error)), "opened");
}

TEST_F(Resolution, DirectoryCreationNeverFollowsTheLastElement) {
    EXPECT_FALSE(createDirectoryBeneath(Root.get(), "a/new", 0755));
    EXPECT_TRUE(std::filesystem::is_directory(Tree.at("root/a/new")));
    EXPECT_STREQ(describe(outcomeOf(createDirectoryBeneath(Root.get(), "a/new", 0755))), "already exists");
    EXPECT_STREQ(describe(outcomeOf(createDirectoryBeneath(Root.get(), "missing/new", 0755))), "does not exist");
    EXPECT_STREQ(describe(outcomeOf(createDirectoryBeneath(Root.get(), "../escape", 0755))), "failure of neither kind");
    if (!Links) return;
    ASSERT_TRUE(testing::makeSymlink(Tree.at("outside/made"), Tree.at("root/toOutside"), true));
    EXPECT_STREQ(describe(outcomeOf(createDirectoryBeneath(Root.get(), "toOutside", 0755))), "already exists");
    EXPECT_FALSE(std::filesystem::exists(Tree.at("outside/made")));
}

TEST_F(Resolution, AMountPointInsideTheRootIsAnEscape) {
    Tree.directory("root/m");
    testing::bindMount mount(Tree.at("outside"), Tree.at("root/m"));
    if (!mount.made()) GTEST_SKIP() << "this system or user cannot make a bind mount";
    EXPECT_STREQ(describe(open("m/secret.txt", openMode::read)), "failure of neither kind");
    EXPECT_STREQ(describe(open("m", openMode::read)), "failure of neither kind");
    EXPECT_STREQ(describe(outcomeOf(createDirectoryBeneath(Root.get(), "m/made", 0755))), "failure of neither kind");
    EXPECT_FALSE(std::filesystem::exists(Tree.at("outside/made")));
}

}  // namespace
}  // namespace rooted
