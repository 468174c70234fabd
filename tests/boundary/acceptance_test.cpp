// The path acceptance test over a table of paths.
#include <gtest/gtest.h>

#include "boundary/acceptance.h"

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
    acceptanceCase{"...", true}, acceptanceCase{".. ", true}, acceptanceCase{"COM0", true},
    acceptanceCase{"LPT0.txt", true}, acceptanceCase{"COM10", true}, acceptanceCase{"nulx", true},
    acceptanceCase{"CONOUT", true}, acceptanceCase{"a/../b/../c", true},
    acceptanceCase{"nul.\0x"sv, true},  // a NUL byte ends the name the system would be asked about
    acceptanceCase{"", false}, acceptanceCase{"..", false}, acceptanceCase{"../a", false},
    acceptanceCase{"\\a", false}, acceptanceCase{"/a", false}, acceptanceCase{"C:a", false},
    acceptanceCase{"a:b", false}, acceptanceCase{"a/b:stream", false}, acceptanceCase{"CON", false},
    acceptanceCase{"con", false}, acceptanceCase{"con.txt", false}, acceptanceCase{"aux ", false},
    acceptanceCase{"NUL", false}, acceptanceCase{"lpt9.log", false}, acceptanceCase{"conin$", false},
    acceptanceCase{"CONOUT$", false}, acceptanceCase{"COM\xC2\xB9", false}, acceptanceCase{"lpt\xC2\xB3", false},
    acceptanceCase{"x/CON/y", false}, acceptanceCase{"a\\..\\..\\b", false}, acceptanceCase{"a/../../b", false},
    acceptanceCase{"a/b/../../..", false}));

}  // namespace
}  // namespace rooted
