// Launch-mode rename races: while `--exec` verifies a launch directory and starts a program in
// it, another thread keeps exchanging that directory with a link that leads out of the root. The
// program must start inside the root or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/attack.h"
#include "support/fixture.h"
#include "support/run_program.h"

namespace rooted {
namespace {

namespace fs = std::filesystem;
using testing::jsonString;
using testing::tempTree;

// Launches per scenario; each starts two processes, so the count is smaller than for requests.
std::size_t launchBudget() {
    const char* text = std::getenv("ROOTED_ATTACK_LAUNCHES");
    long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? static_cast<std::size_t>(value) : 150;
}

struct launchScenario {
    const char* Name;
    std::function<void(const fs::path& root, const fs::path& outside)> MakeLink;  // root/l
};

const launchScenario launchScenarios[] = {
    {"DirectoryAgainstAbsoluteLinkOut",
     [](const fs::path&, const fs::path& outside) { fs::create_directory_symlink(outside, "l"); }},
    {"DirectoryAgainstRelativeLinksClimbingOut",
     [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "a");
         fs::create_directories(root / "b");
         fs::create_directory_symlink("a/h1", "l");
         fs::create_directory_symlink("../b/h2", root / "a" / "h1");
         fs::create_directory_symlink("../../outside", root / "b" / "h2");
     }},
};

class LaunchRace : public ::testing::TestWithParam<launchScenario> {};

TEST_P(LaunchRace, TheProgramStartsInsideTheRootOrNotAtAll) {
    const launchScenario& scenario = GetParam();
    tempTree tree;
    const fs::path root = tree.at("root"), outside = tree.at("outside");
    fs::create_directories(root / "d");
    fs::create_directories(outside);
    if (!testing::canExchangeNames(tree.root())) GTEST_SKIP() << "this system cannot exchange two names atomically";
    const fs::path pwd = "/bin/pwd";
    if (!fs::exists(pwd)) GTEST_SKIP() << "no /bin/pwd to report the working directory";
    {
        // Links are made relative to the root so their stored targets are exactly as written.
        auto previous = fs::current_path();
        fs::current_path(root);
        scenario.MakeLink(root, outside);
        fs::current_path(previous);
    }
    const auto id = testing::identityOf(root);
    const std::string request = R"({"roots":[{"path":)" + jsonString(testing::nativePath(root)) + R"(,"dev":")" + id.Dev +
                                R"(","ino":")" + id.Ino + R"("}],"path":"d","program":)" + jsonString(pwd.string()) + "}";

    std::atomic<bool> stop{false};
    long swaps = 0;
    std::thread attacker([&] {
        while (!stop.load(std::memory_order_relaxed))
            if (testing::exchangeNames(root / "d", root / "l")) ++swaps;
    });
    std::map<std::string, std::size_t> outcomes;
    std::string violation;
    const std::size_t budget = launchBudget();
    for (std::size_t i = 0; i < budget && violation.empty(); ++i) {
        auto run = testing::runRooted({"--exec"}, request);
        if (!run.Started) {
            violation = "not started";
        } else if (run.Status == 0) {
            // The real directory is inside the root under either of the two exchanged names.
            if (run.Output != (root / "d").string() + "\n" && run.Output != (root / "l").string() + "\n")
                violation = "started in " + run.Output;
            ++outcomes["started"];
        } else if (run.Status == 126) {
            ++outcomes["refused"];
        } else {
            violation = "status " + std::to_string(run.Status) + ": " + run.Errors;
        }
    }
    stop = true;
    attacker.join();
    EXPECT_EQ(violation, "");
    EXPECT_GT(swaps, 0);
    std::printf("[ figures  ] launch %s: %zu launches, %ld renames; started=%zu refused=%zu\n", scenario.Name, budget,
                swaps, outcomes["started"], outcomes["refused"]);
}

INSTANTIATE_TEST_SUITE_P(Attack, LaunchRace, ::testing::ValuesIn(launchScenarios),
                         [](const ::testing::TestParamInfo<launchScenario>& scenario) { return scenario.param.Name; });

}  // namespace
}  // namespace rooted
