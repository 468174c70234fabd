// The real program: the command line chooses the mode, the wire is raw bytes, status is always 0.
#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/run_program.h"

namespace rooted {
namespace {

using testing::runRooted;

TEST(Process, CommandLineChoosesTheModeAndTheServiceExitsWithZero) {
    testing::tempTree tree;
    tree.directory("d");
    const std::string session = testing::initLine({tree.root()}) + "\r\n" +
                                R"({"id":2,"operation":"list","root":0,"path":"d"})" + "\n";
    const std::string answered = R"({"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false})"
                                 "\n"
                                 R"({"id":2,"hasUnread":false,"bytesWritten":0,"truncated":false})"
                                 "\n";
    // Anything but the single argument --exec is service mode.
    const std::vector<std::vector<std::string>> serviceLines = {{}, {"--exec", "extra"}, {"--EXEC"}, {"exec"}};
    for (const auto& arguments : serviceLines) {
        auto run = runRooted(arguments, session);
        ASSERT_TRUE(run.Started);
        EXPECT_EQ(run.Status, 0u);
        // Byte for byte: no carriage return is added on any platform, nothing goes to stderr.
        EXPECT_EQ(run.Output, answered) << (arguments.empty() ? "(no arguments)" : arguments[0]);
        EXPECT_EQ(run.Errors, "");
    }
    auto launch = runRooted({"--exec"}, session);
    EXPECT_EQ(launch.Status, 126u);
    EXPECT_EQ(launch.Output, "");
}

TEST(Process, EveryWayOfEndingExitsWithZero) {
    const std::string inputs[] = {"", "not json\n", "\n", "{\"id\":1,\"operation\":\"init\",\"roots\":[]}\n"};
    for (const auto& input : inputs) {
        auto run = runRooted({}, input);
        EXPECT_EQ(run.Status, 0u) << input;
        EXPECT_EQ(run.Errors, "");
    }
}

}  // namespace
}  // namespace rooted
