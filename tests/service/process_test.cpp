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

// A caller may hand over non-blocking pipes: a read that finds nothing yet, or a response that
// finds the pipe full, waits as on a blocking pipe instead of ending the service early.
TEST(Process, NonBlockingStandardStreamsAreWaitedOn) {
    testing::tempTree tree;
    tree.file("big.bin", std::string(1000000, 'x'));
    const std::string read = R"({"id":2,"operation":"read","root":0,"path":"big.bin","maxCharacters":200000})" "\n";
    const std::string input = testing::initLine({tree.root()}) + "\n" + read + read + read;
    const std::size_t half = input.size() - read.size() / 2;
    auto run = testing::runRootedOnNonBlockingPipes(std::string_view(input).substr(0, half),
                                                    std::string_view(input).substr(half));
    if (!run.Started) GTEST_SKIP() << "this system's pipes are not made non-blocking by the caller here";
    EXPECT_EQ(run.Status, 0u);
    const std::string answer = R"({"id":2,"bytes":")" + std::string(1066672, 'e') + "\"";
    std::size_t responses = 0, complete = 0;
    for (std::size_t at = 0; at < run.Output.size();) {
        std::size_t end = run.Output.find('\n', at);
        if (end == std::string::npos) break;
        ++responses;
        // The base64 of 800004 bytes of "x" is "eHh4" repeated; only its length matters here.
        if (end - at > answer.size()) ++complete;
        at = end + 1;
    }
    EXPECT_EQ(responses, 4u);
    EXPECT_EQ(complete, 3u);
    EXPECT_EQ(run.Output.size(), 62 + 3 * (answer.size() + std::string(R"(,"hasUnread":true,"bytesWritten":0,"truncated":false})").size() + 1));
}

}  // namespace
}  // namespace rooted
