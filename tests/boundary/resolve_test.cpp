// Name resolution beneath a rooted handle over a small tree with links inside and a sentinel
// outside, run through every way the program's platform has of opening elements: the real disk's
// (on Linux with openat2 and without) and the scripted NTFS tree's, by the program it is built in.
#include <gtest/gtest.h>

#include "boundary/identity.h"
#include "boundary/resolve.h"
#include "support/backend.h"
#include "support/case_tree.h"
#include "support/element.h"
#include "support/outcome.h"

namespace rooted {
namespace {

using testing::createDirectoryBeneath;
using testing::openBeneath;
using testing::outcomeOf;
using testing::caseTree;

// root/ holds the tree; outside/ beside it holds what must never be reached.
class Resolution : public ::testing::TestWithParam<testing::openBackend> {
protected:
    void SetUp() override {
        testing::useOpenBackend(GetParam());
        Tree.file("root/notes.txt", "notes");
        Tree.file("root/a/b/file.txt", "inner");
        Tree.directory("root/empty");
        Tree.file("outside/secret.txt", "SECRET");
        auto root = openAbsoluteDirectory(Tree.at("root"));
        ASSERT_TRUE(root.ok());
        Root = std::move(root.Value);
        Links = Tree.link("root/rel", "a", true);
    }

    void TearDown() override { testing::useOpenBackend(testing::openBackends().front()); }

    errorKind open(std::string_view name, openMode mode) {
        return outcomeOf(openBeneath(Root.get(), name, mode, 0600).Error);
    }

    caseTree Tree;
    ownedHandle Root;
    bool Links = false;
};

struct resolveCase {
    std::string_view Name;
    openMode Mode;
    errorKind Expected;
};

TEST_P(Resolution, PlainNames) {
    const resolveCase cases[] = {
        {".", openMode::directory, errorKind::none},
        {"notes.txt", openMode::read, errorKind::none},
        {"a\\b\\file.txt", openMode::read, errorKind::none},
        {"a/b/../b/./file.txt", openMode::read, errorKind::none},
        {"a/b/", openMode::read, errorKind::none},
        {"a/b/file.txt/", openMode::read, errorKind::notFound},   // a file named with a separator
        {"notes.txt/x", openMode::read, errorKind::notFound},     // a file as an intermediate element
        {"notes.txt", openMode::directory, errorKind::notFound},  // a file where a directory is asked for
        {"missing", openMode::read, errorKind::notFound},
        {"missing/x", openMode::read, errorKind::notFound},
        {"..", openMode::read, errorKind::escape},
        {"a/../..", openMode::read, errorKind::escape},
        {"../outside/secret.txt", openMode::read, errorKind::escape},
        {"/etc", openMode::read, errorKind::escape},
        {"\\a", openMode::read, errorKind::escape},
        {"", openMode::read, errorKind::invalidName},
        {"a?", openMode::read, errorKind::invalidName},
        {"a/CON", openMode::read, errorKind::escape},
        {"x:y", openMode::read, errorKind::escape},
        {"notes.txt", openMode::writeCreate, errorKind::exists},
        {"a", openMode::writeCreate, errorKind::exists},
        {"a", openMode::writeOpen, errorKind::wrongType},  // a directory cannot be opened for writing
        {"new.txt/", openMode::writeOpen, errorKind::wrongType},
        {"notes.txt", openMode::identify, errorKind::none},
        {"a", openMode::identify, errorKind::none},
        {"notes.txt/", openMode::identify, errorKind::notFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.Name, c.Mode), c.Expected) << "name: " << c.Name;
}

// A name of more elements than a resolution holds inline is cleaned and walked like a short one,
// ".." taking back elements on either side of that boundary.
TEST_P(Resolution, NamesOfManyElements) {
    Tree.file("root/d/1/2/3/4/5/6/7/8/9/deep.txt", "deep");
    const resolveCase cases[] = {
        {"d/1/2/3/4/5/6/7/8/9/deep.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/x/../deep.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/../../../../../../../../../../a/b/file.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/../../../../../../../../../../../..", openMode::read, errorKind::escape},
        {"d/1/2/3/4/5/6/7/8/9/x/y/z/../../../deep.txt/", openMode::read, errorKind::notFound},
        {"d/1/2/3/4/5/6/7/x/../8/9/deep.txt", openMode::read, errorKind::none},
        // 64 bytes (one ending in a separator at byte 63), 65 and more: around the length up to
        // which the acceptance scan notes where the separators stand.
        {"d/1/2/3/4/5/6/7/8/9//./././././././././././././././././././././.", openMode::directory, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/././././././././././././././././././././././", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9//././././././././././././././././././deep.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9//././././././././././././././././././././././", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/././././././././././././././././././././././/deep.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/././././././././././././././././././././././deep.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/././././././././././././././././././././././deep.txt/", openMode::read, errorKind::notFound},
        {"d/1/2/3/4/5/6/7/8/9/../../../../../../../../../../notes.txt/../a\\b/./file.txt", openMode::read, errorKind::none},
        {"d/1/2/3/4/5/6/7/8/9/../../../../../../../../../../notes.txt/../a/b/missing.txt", openMode::read, errorKind::notFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.Name, c.Mode), c.Expected) << "name: " << c.Name;
}

TEST_P(Resolution, LinksAreFollowedOnlyWhileTheyStayBeneathTheHandle) {
    if (!Links) GTEST_SKIP() << "this system cannot make symbolic links that it reports as links";
    ASSERT_TRUE(Tree.link("root/relfile", "a/b/file.txt", false));
    ASSERT_TRUE(Tree.absoluteLink("root/absInside", "root/a", true));
    ASSERT_TRUE(Tree.absoluteLink("root/absOutside", "outside", true));
    ASSERT_TRUE(Tree.link("root/up", "..", true));
    ASSERT_TRUE(Tree.link("root/a/climb", "../../outside", true));
    ASSERT_TRUE(Tree.link("root/a/sibling", "b/../../notes.txt", false));
    ASSERT_TRUE(Tree.link("root/self", "self", false));
    ASSERT_TRUE(Tree.link("root/dangling", "missing", false));
    // A target that begins with a separator starts at a drive's root, never beside the link.
    Tree.file("root/a/Windows/f.txt", "beside the link");
    ASSERT_TRUE(Tree.link("root/a/sys", "\\Windows", true));
    // A chain of eight links is followed, a chain of nine is not.
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(Tree.link("root/c" + std::to_string(i), i == 1 ? "notes.txt" : "c" + std::to_string(i - 1),
                              false));
    const resolveCase cases[] = {
        {"rel/b/file.txt", openMode::read, errorKind::none},
        {"rel", openMode::directory, errorKind::none},
        {"rel/", openMode::read, errorKind::none},
        {"relfile", openMode::read, errorKind::none},
        // The separator still asks for a directory once the link's target stands in its place.
        {"relfile/", openMode::read, errorKind::notFound},
        {"relfile/", openMode::identify, errorKind::notFound},
        {"relfile", openMode::identify, errorKind::none},
        {"dangling", openMode::identify, errorKind::notFound},
        {"absInside", openMode::identify, errorKind::escape},
        {"a/sibling", openMode::read, errorKind::none},
        {"c8", openMode::read, errorKind::none},
        {"c9", openMode::read, errorKind::tooManyLinks},
        {"absInside", openMode::read, errorKind::escape},
        {"absInside/b/file.txt", openMode::read, errorKind::escape},
        {"absOutside/secret.txt", openMode::read, errorKind::escape},
        {"a/sys", openMode::read, errorKind::escape},
        {"a/sys/f.txt", openMode::read, errorKind::escape},
        {"up/outside/secret.txt", openMode::read, errorKind::escape},
        {"a/climb/secret.txt", openMode::read, errorKind::escape},
        {"self", openMode::read, errorKind::tooManyLinks},
        {"dangling", openMode::read, errorKind::notFound},
        // A write never goes through a link in its last element, wherever it leads, and is refused
        // as such whether or not it may overwrite; links before it are followed as for any other
        // open.
        {"dangling", openMode::writeCreate, errorKind::refused},  // never created through the link
        {"relfile", openMode::writeCreate, errorKind::refused},
        {"absOutside", openMode::writeCreate, errorKind::refused},
        {"rel/b/new.txt", openMode::writeCreate, errorKind::none},
        {"dangling", openMode::writeOpen, errorKind::refused},
        {"relfile", openMode::writeOpen, errorKind::refused},
        {"rel", openMode::writeOpen, errorKind::refused},
        {"absInside", openMode::writeOpen, errorKind::refused},
        {"rel/b/file.txt", openMode::writeOpen, errorKind::none},
        {"relfile", openMode::lookup, errorKind::none},        // the link itself
        {"absOutside", openMode::lookup, errorKind::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.Name, c.Mode), c.Expected) << "name: " << c.Name;
    EXPECT_FALSE(Tree.exists("root/missing"));
}

TEST_P(Resolution, AHandleOpenedBeneathAnotherIsABoundaryOfItsOwn) {
    auto inner = openBeneath(Root.get(), "a", openMode::directory);
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(outcomeOf(openBeneath(inner.Value.get(), "../notes.txt", openMode::read).Error), errorKind::escape);
    EXPECT_EQ(outcomeOf(openBeneath(inner.Value.get(), "b/file.txt", openMode::read).Error), errorKind::none);
    if (!Links) return;
    ASSERT_TRUE(Tree.link("root/a/toNotes", "../notes.txt", false));
    EXPECT_EQ(outcomeOf(openBeneath(inner.Value.get(), "toNotes", openMode::read).Error), errorKind::escape);
    EXPECT_EQ(outcomeOf(openBeneath(Root.get(), "a/toNotes", openMode::read).Error), errorKind::none);
}

TEST_P(Resolution, DirectoryCreationNeverFollowsTheLastElement) {
    EXPECT_FALSE(createDirectoryBeneath(Root.get(), "a/new", 0755));
    EXPECT_TRUE(openAbsoluteDirectory(Tree.at("root/a/new")).ok());
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "a/new", 0755)), errorKind::exists);
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "missing/new", 0755)), errorKind::notFound);
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "../escape", 0755)), errorKind::escape);
    if (!Links) return;
    ASSERT_TRUE(Tree.absoluteLink("root/toOutside", "outside/made", true));
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "toOutside", 0755)), errorKind::exists);
    EXPECT_FALSE(Tree.exists("outside/made"));
}

// A junction mounts the directory it names, so no open goes through one, not even to a
// directory inside the root; a look-up opens the junction itself, and nothing is made in its place.
TEST_P(Resolution, AJunctionIsAnEscapeWhereverItLeads) {
    if (!Tree.junction("root/juncInside", "root/a") || !Tree.junction("root/juncOutside", "outside"))
        GTEST_SKIP() << "this system cannot make junctions that it reports as such (Linux, Wine)";
    const resolveCase cases[] = {
        {"juncInside/b/file.txt", openMode::read, errorKind::escape},
        {"juncInside", openMode::directory, errorKind::escape},
        {"juncInside", openMode::identify, errorKind::escape},
        {"juncOutside/secret.txt", openMode::read, errorKind::escape},
        {"juncOutside/made.txt", openMode::writeCreate, errorKind::escape},
        {"juncInside", openMode::lookup, errorKind::none},
        {"juncInside", openMode::writeCreate, errorKind::exists},
        {"juncOutside", openMode::writeOpen, errorKind::refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.Name, c.Mode), c.Expected) << "name: " << c.Name;
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "juncOutside/made", 0755)), errorKind::escape);
    EXPECT_FALSE(Tree.exists("outside/made"));
    EXPECT_FALSE(Tree.exists("outside/made.txt"));
}

TEST_P(Resolution, AMountPointInsideTheRootIsAnEscape) {
    if (!testing::caseBackendHere().Mounts || !Tree.mount("root/m", "outside"))
        GTEST_SKIP() << "this system or user cannot make a mount point inside the tree";
    EXPECT_EQ(open("m/secret.txt", openMode::read), errorKind::escape);
    EXPECT_EQ(open("m", openMode::read), errorKind::escape);
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "m/made", 0755)), errorKind::escape);
    EXPECT_EQ(open("m/made.txt", openMode::writeCreate), errorKind::escape);
    EXPECT_FALSE(Tree.exists("outside/made"));
    EXPECT_FALSE(Tree.exists("outside/made.txt"));
    // Creating in its place meets an existing object, as creating anything in a directory's does.
    EXPECT_EQ(open("m", openMode::writeCreate), errorKind::exists);
    EXPECT_EQ(outcomeOf(createDirectoryBeneath(Root.get(), "m", 0755)), errorKind::exists);
}

TEST_P(Resolution, AWriteOntoAFileHeldWithoutReadSharingFails) {
    if (!testing::caseBackendHere().ShareModes || !Tree.holdUnshared("root/notes.txt", true))
        GTEST_SKIP() << "this system has no share modes";
    // The creation meets an existing file first, and the look at it then meets the share mode.
    EXPECT_EQ(open("notes.txt", openMode::writeCreate), errorKind::io);
    EXPECT_EQ(open("notes.txt", openMode::writeOpen), errorKind::io);
    Tree.release();
    EXPECT_EQ(Tree.contents("root/notes.txt"), "notes");
}

INSTANTIATE_TEST_SUITE_P(Backends, Resolution, ::testing::ValuesIn(testing::openBackends()),
                         [](const auto& backend) { return std::string(backend.param.Name); });

}  // namespace
}  // namespace rooted
