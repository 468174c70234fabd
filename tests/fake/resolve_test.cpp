// Name resolution beneath a rooted handle, over the answers NTFS gives.
#include <gtest/gtest.h>

#include "boundary/resolve.h"
#include "fake/scene.h"
#include "support/element.h"
#include "support/outcome.h"

namespace rooted::testing {
namespace {

// Runs openBeneath over tables of name, mode and expected error kind, on a scripted tree rebuilt
// for each test. The fixture builds the scene, then opens Root on it, and check compares a row's
// outcome and the number of open handles. Rows of one test share a tree, which stays as built
// because every exclusive creation in the tables is expected to fail.
struct resolveCase {
    const char* Name;
    openMode Mode;
    errorKind Expected;
};

class FakeResolution : public ::testing::Test {
protected:
    // The scene comes first: buildScene resets the fake and forgets its handles, so a Root opened
    // earlier would be lost.
    void SetUp() override {
        buildScene();
        Root = openFake(rootPath);
    }

    void check(nativeHandle base, const resolveCase& c) {
        // Root stays open throughout, and one test holds a second directory too, so the later
        // count is compared with this figure and not with zero.
        std::size_t before = fake::openHandles();
        {
            // The inner scope closes what was opened before the handles are counted again; without
            // it a successful open would look like a leak.
            auto opened = openBeneath(base, c.Name, c.Mode, 0600);
            EXPECT_EQ(outcomeOf(opened.Error), c.Expected) << c.Name;
        }
        EXPECT_EQ(fake::openHandles(), before) << c.Name << ": a handle was left open";
    }

    ownedHandle Root;
};

TEST_F(FakeResolution, NamesIgnoreCaseAndTrailingDots) {
    // Each element loses its trailing dots and spaces, so the third row still reaches file.txt in
    // a\b. A trailing separator is accepted after a directory, as in a/b/, but not after the file
    // notes.txt.
    const resolveCase cases[] = {
        {"NOTES.TXT", openMode::read, errorKind::none},
        {"A\\B\\File.Txt", openMode::read, errorKind::none},
        {"a\\b.\\file.txt. ", openMode::read, errorKind::none},
        {"a/b/", openMode::read, errorKind::none},
        {"notes.txt\\", openMode::read, errorKind::notFound},
        {"notes.txt\\x", openMode::read, errorKind::notFound},
        {"notes.txt", openMode::directory, errorKind::notFound},
        {"missing\\x", openMode::read, errorKind::notFound},
        {"NOTES.txt", openMode::writeCreate, errorKind::exists},
        {"A", openMode::writeOpen, errorKind::wrongType},
    };
    for (const auto& c : cases) check(Root.get(), c);
}

TEST_F(FakeResolution, OnlyRelativeLinksThatStayBeneathTheHandleAreFollowed) {
    // The link inner goes through a\..\notes.txt and climbs no higher than the root, while climb
    // starts with .. and leaves it. The target of fromVolume begins with a backslash, so it counts
    // as an escape although the link carries the relative flag. d1 points at c1 and so adds a
    // ninth link to the chain c1 to c8.
    const resolveCase cases[] = {
        {"rel\\b\\file.txt", openMode::read, errorKind::none},
        {"relfile", openMode::read, errorKind::none},
        {"inner", openMode::read, errorKind::none},
        {"a\\up", openMode::read, errorKind::none},
        {"c1", openMode::read, errorKind::none},  // eight links
        {"d1", openMode::read, errorKind::tooManyLinks},  // nine
        {"climb", openMode::read, errorKind::escape},
        {"absInside\\b\\file.txt", openMode::read, errorKind::escape},
        {"fromVolume", openMode::directory, errorKind::escape},
        {"juncInside\\b\\file.txt", openMode::read, errorKind::escape},
        {"juncInside", openMode::directory, errorKind::escape},
        {"juncOutside\\secret.txt", openMode::read, errorKind::escape},
        {"mnt", openMode::read, errorKind::escape},
        {"wsl", openMode::read, errorKind::escape},
        {"cloud.txt", openMode::read, errorKind::tooManyLinks},
        {"clouddir\\x", openMode::read, errorKind::tooManyLinks},
        {"app.exe", openMode::read, errorKind::tooManyLinks},
        {"dedup.bin", openMode::read, errorKind::none},
        // A look-up opens what is there, a link or junction itself included.
        {"juncInside", openMode::lookup, errorKind::none},
        {"absInside", openMode::lookup, errorKind::none},
        {"rel\\up", openMode::lookup, errorKind::none},
        // Exclusive creation follows nothing in its last element: a symbolic link there is
        // refused as a write through a link, any other object there already exists.
        {"relfile", openMode::writeCreate, errorKind::refused},
        {"absInside", openMode::writeCreate, errorKind::refused},
        {"rel\\up", openMode::writeCreate, errorKind::refused},
        {"juncInside", openMode::writeCreate, errorKind::exists},
        {"mnt", openMode::writeCreate, errorKind::exists},
        {"cloud.txt", openMode::writeCreate, errorKind::exists},
        {"wsl", openMode::writeCreate, errorKind::exists},
        {"dedup.bin", openMode::writeCreate, errorKind::exists},
    };
    for (const auto& c : cases) check(Root.get(), c);
}

TEST_F(FakeResolution, AHandleOpenedBeneathAnotherIsABoundaryOfItsOwn) {
    auto a = openBeneath(Root.get(), "a", openMode::directory);
    ASSERT_TRUE(a.ok());
    // The link up points to ..\notes.txt, which stays inside Root but leaves a, the boundary here.
    const resolveCase cases[] = {
        {"b\\file.txt", openMode::read, errorKind::none},
        {"up", openMode::read, errorKind::escape},
        {"..\\notes.txt", openMode::read, errorKind::escape},
    };
    for (const auto& c : cases) check(a.Value.get(), c);
}

TEST_F(FakeResolution, SharingViolationsMeetDataOpensOnly) {
    // Exclusive creation reports io here, where the unheld notes.txt gives exists.
    const resolveCase cases[] = {
        {"held.txt", openMode::read, errorKind::io},
        {"held.txt", openMode::writeOpen, errorKind::io},
        {"held.txt", openMode::writeCreate, errorKind::io},
        {"held.txt", openMode::lookup, errorKind::none},
    };
    for (const auto& c : cases) check(Root.get(), c);
}

}  // namespace
}  // namespace rooted::testing
