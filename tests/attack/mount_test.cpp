// Mount points: a filesystem mounted above an approved root is how the system is laid out and must
// not stop a launch; one mounted beneath the root can lead anywhere and must, and is listed as
// what it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixture.h"
#include "support/mount.h"
#include "support/run_program.h"

namespace rooted {
namespace {

namespace fs = std::filesystem;
using testing::jsonString;
using testing::tempTree;

std::string launchRequest(const fs::path& root, std::string_view path, const fs::path& program) {
    const auto id = testing::identityOf(root);
    return R"({"roots":[{"path":)" + jsonString(testing::nativePath(root)) + R"(,"dev":")" + id.Dev +
           R"(","ino":")" + id.Ino + R"("}],"path":)" + jsonString(path) + R"(,"program":)" +
           jsonString(testing::nativePath(program)) + "}";
}

TEST(Mounts, LaunchBeneathAFilesystemMountedAboveTheRootStarts) {
    tempTree tree;
    tree.directory("disk/approved/d");
    tree.directory("mnt");
    // Like a root on /home or on a /tmp of its own: the path from the volume root crosses a mount.
    testing::bindMount mount(tree.at("disk"), tree.at("mnt"));
    if (!mount.made()) GTEST_SKIP() << "this system or user cannot make a bind mount";
    const fs::path pwd = "/bin/pwd";
    if (!fs::exists(pwd)) GTEST_SKIP() << "no /bin/pwd to report the working directory";
    auto run = testing::runRooted({"--exec"}, launchRequest(tree.at("mnt/approved"), "d", pwd));
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_EQ(run.Output, testing::nativePath(tree.at("mnt/approved/d")) + "\n");
}

TEST(Mounts, LaunchThroughAMountPointBeneathTheRootIsRefused) {
    tempTree tree;
    tree.directory("root/m");
    tree.directory("outside");
    testing::bindMount mount(tree.at("outside"), tree.at("root/m"));
    if (!mount.made()) GTEST_SKIP() << "this system or user cannot make a bind mount";
    const fs::path pwd = "/bin/pwd";
    if (!fs::exists(pwd)) GTEST_SKIP() << "no /bin/pwd to report the working directory";
    auto run = testing::runRooted({"--exec"}, launchRequest(tree.at("root"), "m", pwd));
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.Status, 126u);
    EXPECT_EQ(run.Output, "");
}

TEST(Mounts, AMountPointBeneathTheRootIsListedAsOther) {
    tempTree tree;
    tree.directory("root/m");
    tree.directory("root/d");
    tree.directory("outside");
    testing::bindMount mount(tree.at("outside"), tree.at("root/m"));
    if (!mount.made()) GTEST_SKIP() << "this system or user cannot make a bind mount";
    std::string out = testing::runServiceOn(testing::initLine({tree.at("root")}) + "\n" +
                                            R"({"id":2,"operation":"list","root":0,"path":"."})" + "\n");
    EXPECT_NE(out.find(R"({"name":"m","type":"other"})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"name":"d","type":"directory"})"), std::string::npos) << out;
}

}  // namespace
}  // namespace rooted
