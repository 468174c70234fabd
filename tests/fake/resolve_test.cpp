// Name resolution beneath a rooted handle, over the answers NTFS gives.
#include <gtest/gtest.h>

#include "boundary/resolve.h"
#include "fake/scene.h"
#include "support/outcome.h"

namespace rooted::testing {
namespace {

constexpr const char* escape = "path escapes from parent";
constexpr const char* loop = "too many levels of symbolic links";

struct resolveCase {
    const char* Name;
    openMode Mode;
    outcome Expected;
    const char* Message = nullptr;  // the failure's message, where the kind alone says too little
};

class FakeResolution : public ::testing::Test {
protected:
    void SetUp() override {
        buildScene();
        Root = openFake(rootPath);
    }

    void check(nativeHandle base, const resolveCase& c) {
        std::size_t before = fake::openHandles();
        {
            auto opened = openBeneath(base, c.Name, c.Mode, 0600);
            EXPECT_STREQ(describe(outcomeOf(opened.Error)), describe(c.Expected)) << c.Name;
            if (c.Message != nullptr) {
                EXPECT_STREQ(opened.Error.Message ? opened.Error.Message : "", c.Message) << c.Name;
            }
        }
        EXPECT_EQ(fake::openHandles(), before) << c.Name << ": a handle was left open";
    }

    ownedHandle Root;
};

TEST_F(FakeResolution, NamesIgnoreCaseAndTrailingDots) {
    const resolveCase cases[] = {
        {"NOTES.TXT", openMode::read, outcome::opened},
        {"A\\B\\File.Txt", openMode::read, outcome::opened},
        {"a\\b.\\file.txt. ", openMode::read, outcome::opened},
        {"a/b/", openMode::read, outcome::opened},
        {"notes.txt\\", openMode::read, outcome::notFound},
        {"notes.txt\\x", openMode::read, outcome::notFound},
        {"notes.txt", openMode::directory, outcome::notFound},
        {"missing\\x", openMode::read, outcome::notFound},
        {"NOTES.txt", openMode::writeCreate, outcome::exists},
        {"A", openMode::writeOpen, outcome::otherFailure},
    };
    for (const auto& c : cases) check(Root.get(), c);
}

TEST_F(FakeResolution, OnlyRelativeLinksThatStayBeneathTheHandleAreFollowed) {
    const resolveCase cases[] = {
        {"rel\\b\\file.txt", openMode::read, outcome::opened},
        {"relfile", openMode::read, outcome::opened},
        {"inner", openMode::read, outcome::opened},
        {"a\\up", openMode::read, outcome::opened},
        {"c1", openMode::read, outcome::opened},  // eight links
        {"d1", openMode::read, outcome::otherFailure, loop},  // nine
        {"climb", openMode::read, outcome::otherFailure, escape},
        {"absInside\\b\\file.txt", openMode::read, outcome::otherFailure, escape},
        {"fromVolume", openMode::directory, outcome::otherFailure, escape},
        {"juncInside\\b\\file.txt", openMode::read, outcome::otherFailure, escape},
        {"juncInside", openMode::directory, outcome::otherFailure, escape},
        {"juncOutside\\secret.txt", openMode::read, outcome::otherFailure, escape},
        {"mnt", openMode::read, outcome::otherFailure, escape},
        {"wsl", openMode::read, outcome::otherFailure, escape},
        {"cloud.txt", openMode::read, outcome::otherFailure, loop},
        {"clouddir\\x", openMode::read, outcome::otherFailure, loop},
        {"app.exe", openMode::read, outcome::otherFailure, loop},
        {"dedup.bin", openMode::read, outcome::opened},
        // A look-up opens what is there, a link or junction itself included.
        {"juncInside", openMode::lookup, outcome::opened},
        {"absInside", openMode::lookup, outcome::opened},
        {"rel\\up", openMode::lookup, outcome::opened},
    };
    for (const auto& c : cases) check(Root.get(), c);
}

TEST_F(FakeResolution, AHandleOpenedBeneathAnotherIsABoundaryOfItsOwn) {
    auto a = openBeneath(Root.get(), "a", openMode::directory);
    ASSERT_TRUE(a.ok());
    const resolveCase cases[] = {
        {"b\\file.txt", openMode::read, outcome::opened},
        {"up", openMode::read, outcome::otherFailure, escape},
        {"..\\notes.txt", openMode::read, outcome::otherFailure, escape},
    };
    for (const auto& c : cases) check(a.Value.get(), c);
}

TEST_F(FakeResolution, SharingViolationsMeetDataOpensOnly) {
    const resolveCase cases[] = {
        {"held.txt", openMode::read, outcome::otherFailure},
        {"held.txt", openMode::writeOpen, outcome::otherFailure},
        {"held.txt", openMode::lookup, outcome::opened},
    };
    for (const auto& c : cases) check(Root.get(), c);
}

}  // namespace
}  // namespace rooted::testing
