// The 128-bit file id beside the 64-bit index, which NTFS forms from the same number.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/fixture.h"

namespace rooted::testing {
namespace {

TEST(FileId, TheSystemGivesA128BitIdThatExtendsTheIndex) {
    tempTree tree;
    auto opened = openAbsoluteDirectory(nativePath(tree.root()));
    ASSERT_TRUE(opened.ok());
    auto id = queryIdentity(opened.Value.get());
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(id.Value.HasFileId) << "no FileIdInfo from this system";
    EXPECT_EQ(id.Value.FileIdVolume & 0xFFFFFFFFu, id.Value.Dev);
    std::uint64_t low = 0;
    for (std::size_t i = 0; i < 8; ++i) low |= std::uint64_t{id.Value.FileId[i]} << (8 * i);
    EXPECT_EQ(low, id.Value.Ino);
    for (std::size_t i = 8; i < 16; ++i) EXPECT_EQ(id.Value.FileId[i], 0) << i;
}

}  // namespace
}  // namespace rooted::testing
