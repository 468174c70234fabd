// The path acceptance test over a table of paths.
#include <gtest/gtest.h>

#include "boundary/acceptance.h"

#include <string>

#include "platform/files.h"
#include "support/outcome.h"

namespace rooted {
namespace {

struct acceptanceCase {
    std::string_view Path;
    bool Accepted;
};

class PathAcceptance : public ::testing::TestWithParam<acceptanceCase> {};

TEST_P(PathAcceptance, DecidesAsExpected) {
    EXPECT_EQ(acceptsPath(GetParam().Path), GetParam().Accepted) << "path: " << GetParam().Path;
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(Table, PathAcceptance, ::testing::Values(
    acceptanceCase{".", true}, acceptanceCase{"a", true}, acceptanceCase{"a\\..", true},
    acceptanceCase{"a\\..\\b", true}, acceptanceCase{"a/./b/", true}, acceptanceCase{"a//b", true},
    acceptanceCase{"COM0", true},
    acceptanceCase{"LPT0.txt", true}, acceptanceCase{"COM10", true}, acceptanceCase{"nulx", true},
    acceptanceCase{"CONOUT", true}, acceptanceCase{"a/../b/../c", true},
    acceptanceCase{"", false}, acceptanceCase{"..", false}, acceptanceCase{"../a", false},
    acceptanceCase{"\\a", false}, acceptanceCase{"/a", false}, acceptanceCase{"C:a", false},
    acceptanceCase{"a:b", false}, acceptanceCase{"a/b:stream", false}, acceptanceCase{"CON", false},
    acceptanceCase{"con", false}, acceptanceCase{"con.txt", false}, acceptanceCase{"aux ", false},
    acceptanceCase{"NUL", false}, acceptanceCase{"lpt9.log", false}, acceptanceCase{"conin$", false},
    acceptanceCase{"CONOUT$", false}, acceptanceCase{"Prn.log", false}, acceptanceCase{"COM\xC2\xB9", false},
    acceptanceCase{"lpt\xC2\xB3", false},
    acceptanceCase{"x/CON/y", false}, acceptanceCase{"a\\..\\..\\b", false}, acceptanceCase{"a/../../b", false},
    acceptanceCase{"a/b/../../..", false}, acceptanceCase{"a?", false}, acceptanceCase{"nul.\0x"sv, false}));

// Elements made only of dots and spaces name something else where the system trims them.
TEST(PathAcceptanceOfDots, DependsOnTrimming) {
    for (std::string_view path : {"...", ".. ", "a/ ."}) EXPECT_EQ(acceptsPath(path), !trimsTrailingDotsAndSpaces()) << path;
}

// The failure says which rule refused the path.
TEST(PathAcceptanceKinds, TellEscapesFromInvalidNames) {
    EXPECT_EQ(acceptPath("../a").Error.Kind, errorKind::escape);
    EXPECT_EQ(acceptPath("CON").Error.Kind, errorKind::escape);
    EXPECT_EQ(acceptPath("a:b").Error.Kind, errorKind::escape);
    EXPECT_EQ(acceptPath("").Error.Kind, errorKind::invalidName);
    EXPECT_EQ(acceptPath("a?").Error.Kind, errorKind::invalidName);
    EXPECT_EQ(acceptPath(std::string(maxPathBytes + 1, 'a')).Error.Kind, errorKind::limit);
    EXPECT_TRUE(acceptPath(std::string(maxPathBytes, 'a')).ok());
    // The first element that breaks a rule decides; within one element an invalid character
    // outweighs a colon.
    EXPECT_EQ(acceptPath("a:?").Error.Kind, errorKind::invalidName);
    EXPECT_EQ(acceptPath("a?b:").Error.Kind, errorKind::invalidName);
    EXPECT_EQ(acceptPath("a:\0"sv).Error.Kind, errorKind::invalidName);
    EXPECT_EQ(acceptPath("a:/b?").Error.Kind, errorKind::escape);
    EXPECT_EQ(acceptPath("a?/b:").Error.Kind, errorKind::invalidName);
    EXPECT_EQ(acceptPath("CON/b?").Error.Kind, errorKind::escape);
    EXPECT_EQ(acceptPath("b?/CON").Error.Kind, errorKind::invalidName);
}

// An accepted path tells where its separators stand, from every place in it, as a plain search
// for "/" and "\" does: paths up to 64 bytes, whose separators the scan notes, and longer ones.
TEST(AcceptedPathSeparators, AreWhereASearchFindsThem) {
    const std::string base = "d/1/2/3/4/5/6/7/8/9/";
    const std::string paths[] = {
        ".", "a", "a/b", "a\\b/", "a//b", "./x/../y\\", base + std::string(43, 'x') + "/",
        base + std::string(42, 'x') + "/y", base + std::string(44, 'x') + "/", base + std::string(43, 'x') + "/y/z",
        base + base + base + base + "file.txt",
    };
    for (const std::string& path : paths) {
        auto accepted = acceptPath(path);
        ASSERT_TRUE(accepted.ok()) << path;
        for (std::size_t from = 0; from < path.size(); ++from) {
            const std::size_t found = path.find_first_of("/\\", from);
            EXPECT_EQ(accepted.Value.separatorFrom(from), found == std::string::npos ? path.size() : found)
                << path << " from " << from;
        }
    }
}

}  // namespace
}  // namespace rooted
