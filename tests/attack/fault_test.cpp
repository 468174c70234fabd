// Faults from outside the protocol: a reader that goes away, a file-size limit, an approved root
// removed or replaced after `init`, and handles that must not pile up over many requests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "attack/driver.h"
#include "support/attack.h"
#include "support/fixture.h"

namespace rooted {
namespace {

namespace fs = std::filesystem;
using testing::initLine;
using testing::jsonString;
using testing::responseField;
using testing::tempTree;

TEST(Faults, StandardOutputClosedEarlyEndsTheServiceWithStatusZero) {
    tempTree tree;
    tree.file("f.txt", "inside");
    std::string input = initLine({tree.root()}) + "\n";
    for (int id = 2; id < 200; ++id)
        input += R"({"id":)" + std::to_string(id) + R"(,"operation":"read","root":0,"path":"f.txt","maxCharacters":9})" "\n";
    auto run = testing::runRootedWithOutputClosed(input);
    if (!run.Started) GTEST_SKIP() << "this system cannot start the program with its output closed";
    // 0, not 128 + SIGPIPE, and not a sanitizer's failure status either.
    EXPECT_EQ(run.Status, 0u);
}

// A new file and an overwrite alike: an overwrite empties the file before it writes, so the old
// contents are gone once the write is cut short.
TEST(Faults, WriteCutShortByFileSizeLimitReportsTheBytesThatReachedTheFile) {
    for (bool overwrite : {false, true}) {
        tempTree tree;
        const std::size_t limit = 4096;
        if (overwrite) tree.file("big.txt", "the old contents");
        std::string input = initLine({tree.root()}) + "\n" +
                            R"({"id":2,"operation":"write","root":0,"path":"big.txt","contents":)" +
                            jsonString(std::string(10000, 'x')) + (overwrite ? ",\"overwrite\":true" : "") + "}\n" +
                            R"({"id":3,"operation":"read","root":0,"path":"big.txt","maxCharacters":1})" "\n";
        auto run = testing::runRootedWithFileSizeLimit(input, limit);
        if (!run.Started) GTEST_SKIP() << "this system has no file-size limit for a process";
        EXPECT_EQ(run.Status, 0u);
        // The cut write is answered, with its count, and the service goes on to the next request.
        EXPECT_EQ(run.Output, R"({"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false})" "\n"
                              R"({"id":2,"error":"ROOTED_FILESYSTEM_REFUSED","hasUnread":false,"bytesWritten":4096,"truncated":false})" "\n"
                              R"({"id":3,"bytes":"eHh4eHh4eHg=","hasUnread":true,"bytesWritten":0,"truncated":false})" "\n")
            << (overwrite ? "overwrite" : "new file");
        EXPECT_EQ(tree.contents("big.txt"), std::string(limit, 'x'));
    }
}

std::string filledLine(const std::string& prefix, const std::string& item, const std::string& suffix) {
    std::string line = prefix;
    // The longest line the service takes: 4,194,303 bytes and its line feed.
    while (line.size() + 2 * item.size() + 1 + suffix.size() <= 4194303) line += item + ",";
    return line + item + suffix;
}

// A line of any shape costs the decoder no more than its limits need, and memory running out ends
// either mode as a failure of its own instead of aborting the process.
TEST(Faults, AddressSpaceLimitNeitherAbortsNorIsReachedByAnyLine) {
    const std::string initNoRoots = "{\"id\":1,\"operation\":\"init\",\"roots\":[]}\n";
    const std::string refusedInit =
        R"({"id":1,"error":"ROOTED_FILESYSTEM_REFUSED","hasUnread":false,"bytesWritten":0,"truncated":false})" "\n";
    const std::string refusedLine = "ROOTED_CWD_REFUSED: could not start in the approved directory\n";
    // What the program needs to start and answer, found by trying to the mebibyte, whatever the
    // build, so that one more mebibyte leaves no room for a 4 MiB line.
    std::uint64_t need = 0;
    for (std::uint64_t mib = 4; mib <= 1024 && need == 0; mib += 1) {
        auto run = testing::runRootedWithAddressSpaceLimit({}, initNoRoots, mib << 20);
        if (!run.Started) GTEST_SKIP() << "this system has no address-space limit for a process";
        if (run.Output == refusedInit) need = mib << 20;
    }
    ASSERT_NE(need, 0u);

    const std::string roots = filledLine(R"({"id":1,"operation":"init","roots":[)", "{}", "]}");
    const std::string args = filledLine(R"({"id":1,"operation":"init","roots":[],"args":[)", "\"\"", "]}");
    struct row {
        const char* What;
        std::vector<std::string> Arguments;
        std::string Input;
        std::uint64_t Limit;
        std::uint32_t Status;
        std::string Output, Errors;
    };
    const row rows[] = {
        // A million roots or arguments: refused for their number, as four would be.
        {"service, roots", {}, roots + "\n", need + (64 << 20), 0, refusedInit, ""},
        {"service, args", {}, args + "\n", need + (64 << 20), 0, refusedInit, ""},
        {"launch, roots", {"--exec"}, roots, need + (64 << 20), 126, "", refusedLine},
        {"launch, args", {"--exec"}, args, need + (64 << 20), 126, "", refusedLine},
        // No room for the line itself: the service ends as for a line it cannot read, launch mode
        // refuses.
        {"service, out of memory", {}, roots + "\n", need + (1 << 20), 0, "", ""},
        {"launch, out of memory", {"--exec"}, roots, need + (1 << 20), 126, "", refusedLine},
    };
    for (const row& r : rows) {
        auto run = testing::runRootedWithAddressSpaceLimit(r.Arguments, r.Input, r.Limit);
        EXPECT_EQ(run.Status, r.Status) << r.What << " under " << (r.Limit >> 20) << " MiB";
        EXPECT_EQ(run.Output, r.Output) << r.What;
        EXPECT_EQ(run.Errors, r.Errors) << r.What;
    }
}

// Runs `init` of the given roots, then `act`, then each request, and returns the responses to
// the requests.
std::vector<std::string> afterInit(const std::string& init, const std::function<void()>& act,
                                   const std::vector<std::string>& requests) {
    std::vector<std::string> responses;
    testing::serviceScript script;
    script.Line = [&](std::size_t index) -> std::optional<std::string> {
        if (index == 0) return init;
        if (index == 1) act();
        if (index > requests.size()) return std::nullopt;
        return requests[index - 1];
    };
    script.Response = [&](std::string_view line) { responses.emplace_back(line); };
    testing::runScript(script);
    responses.erase(responses.begin());
    return responses;
}

TEST(Faults, ApprovedRootRemovedAfterInitFailsEachOperationAndTheServiceGoesOn) {
    tempTree tree;
    tree.file("a/f.txt", "inside a");
    tree.directory("a/p");
    tree.file("b/g.txt", "inside b");
    const std::string project = testing::identityOf(tree.at("a/p")).Digest;
    bool removed = false;
    auto responses = afterInit(initLine({tree.at("a"), tree.at("b")}),
                               [&] {
                                   std::error_code e;
                                   fs::remove_all(tree.at("a"), e);
                                   removed = !e;
                               },
                               {
                                   R"({"id":2,"operation":"list","root":0,"path":"."})",
                                   R"({"id":3,"operation":"read","root":0,"path":"f.txt","maxCharacters":9})",
                                   R"({"id":4,"operation":"write","root":0,"path":"new.txt","contents":"x"})",
                                   R"({"id":5,"operation":"write","root":0,"path":"f.txt","contents":"x","overwrite":true})",
                                   R"({"id":6,"operation":"inspect","root":0,"path":"."})",
                                   R"({"id":7,"operation":"mkdir","root":0,"projectPath":"p","projectIdentity":")" + project + R"(","path":"m"})",
                                   R"({"id":8,"operation":"read","root":1,"path":"g.txt","maxCharacters":9})",
                               });
    // Windows refuses to remove a directory the service holds open, which is its own protection.
    if (!removed) GTEST_SKIP() << "this system does not remove a directory that is held open";
    const std::vector<std::string> expected = {"ROOTED_FILESYSTEM_NOT_FOUND", "ROOTED_FILESYSTEM_NOT_FOUND",
                                               "ROOTED_FILESYSTEM_NOT_FOUND", "ROOTED_FILESYSTEM_NOT_FOUND",
                                               "PROJECT_CHANGED", "PROJECT_CHANGED", ""};
    ASSERT_EQ(responses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(responseField(responses[i], "error"), expected[i]) << responses[i];
    EXPECT_FALSE(fs::exists(tree.at("a"))) << "nothing may be created where the removed root was";
}

TEST(Faults, ApprovedRootReplacedAfterInitKeepsReadersOnTheApprovedDirectory) {
    tempTree tree;
    tree.file("a/old.txt", "approved");
    tree.directory("a/p");
    const std::string project = testing::identityOf(tree.at("a/p")).Digest;
    bool replaced = false;
    auto responses = afterInit(initLine({tree.at("a")}),
                               [&] {
                                   std::error_code e;
                                   fs::rename(tree.at("a"), tree.at("a.approved"), e);
                                   if (e) return;
                                   // The impostor holds a project directory of the same name.
                                   tree.file("a/new.txt", "impostor");
                                   tree.directory("a/p");
                                   replaced = true;
                               },
                               {
                                   R"({"id":2,"operation":"inspect","root":0,"path":"."})",
                                   R"({"id":3,"operation":"mkdir","root":0,"projectPath":"p","projectIdentity":")" + project + R"(","path":"m"})",
                                   R"({"id":4,"operation":"list","root":0,"path":"."})",
                                   R"({"id":5,"operation":"read","root":0,"path":"old.txt","maxCharacters":20})",
                                   R"({"id":6,"operation":"read","root":0,"path":"new.txt","maxCharacters":20})",
                               });
    if (!replaced) GTEST_SKIP() << "this system does not rename a directory that is held open";
    ASSERT_EQ(responses.size(), 5u);
    EXPECT_EQ(responseField(responses[0], "error"), "PROJECT_CHANGED");
    EXPECT_EQ(responseField(responses[0], "identity"), "");
    EXPECT_EQ(responseField(responses[1], "error"), "PROJECT_CHANGED");
    EXPECT_FALSE(fs::exists(tree.at("a/p/m")));
    EXPECT_FALSE(fs::exists(tree.at("a.approved/p/m")));
    // list and read stay on the directory that was approved.
    EXPECT_NE(responses[2].find(R"({"name":"old.txt","type":"file"})"), std::string::npos) << responses[2];
    EXPECT_EQ(responses[2].find("new.txt"), std::string::npos) << responses[2];
    EXPECT_EQ(responseField(responses[3], "bytes"), "YXBwcm92ZWQ=");  // "approved"
    EXPECT_EQ(responseField(responses[4], "error"), "ROOTED_FILESYSTEM_NOT_FOUND");
}

TEST(Faults, NamedPipeWithNobodyAtTheOtherEndNeverBlocksTheService) {
    tempTree tree;
    if (!testing::makeNamedPipe(tree.at("pipe"))) GTEST_SKIP() << "this system has no named pipes";
    // Each of these would wait for a peer forever if the open or the read could block. A service
    // still at work after half a minute is released by opening the pipe's other end, so that the
    // test fails instead of hanging.
    std::vector<std::string> responses;
    std::promise<void> answered;
    std::future<void> done = answered.get_future();
    std::thread service([&] {
        responses = afterInit(initLine({tree.root()}), [] {},
                              {
                                  R"({"id":2,"operation":"read","root":0,"path":"pipe","maxCharacters":9})",
                                  R"({"id":3,"operation":"write","root":0,"path":"pipe","contents":"x","overwrite":true})",
                                  R"({"id":4,"operation":"write","root":0,"path":"pipe","contents":"x"})",
                                  R"({"id":5,"operation":"list","root":0,"path":"pipe"})",
                                  R"({"id":6,"operation":"inspect","root":0,"path":"pipe"})",
                              });
        answered.set_value();
    });
    const bool blocked = done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
    while (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout)
        testing::releaseNamedPipeWaiters(tree.at("pipe"));
    service.join();
    EXPECT_FALSE(blocked) << "the service waited on the named pipe for a peer";
    const std::vector<std::string> expected = {"ROOTED_FILESYSTEM_REFUSED", "ROOTED_FILESYSTEM_REFUSED",
                                               "ROOTED_FILESYSTEM_EXISTS", "ROOTED_FILESYSTEM_NOT_FOUND",
                                               "ROOTED_FILESYSTEM_REFUSED"};
    ASSERT_EQ(responses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(responseField(responses[i], "error"), expected[i]) << responses[i];
}

TEST(Faults, ManyRequestsOfEveryKindLeaveNoHandleOpen) {
    tempTree tree;
    tree.file("f.txt", "inside");
    tree.directory("d/sub");
    tree.directory("p");
    // Where links cannot be made, the write through one becomes a plain write.
    (void)testing::makeSymlink("f.txt", tree.at("link"), false);
    const std::string project = testing::identityOf(tree.at("p")).Digest;
    const std::string inProject = R"("projectPath":"p","projectIdentity":")" + project + R"(")";
    // Successes and failures of every operation, each of which opens and closes something.
    std::vector<std::string> kinds = {
        R"("operation":"list","root":0,"path":".")",
        R"("operation":"list","root":0,"path":"d/")",
        R"("operation":"list","root":0,"path":"missing")",
        R"("operation":"list","root":0,"path":"f.txt")",
        R"("operation":"read","root":0,"path":"f.txt","maxCharacters":3)",
        R"("operation":"read","root":0,"path":"d","maxCharacters":3)",
        R"("operation":"read","root":0,"path":"missing","maxCharacters":3)",
        R"("operation":"read","root":0,"path":"f.txt","maxCharacters":0)",
        R"("operation":"write","root":0,"path":"w{k}.txt","contents":"x")",
        R"("operation":"write","root":0,"path":"f.txt","contents":"inside","overwrite":true)",
        R"("operation":"write","root":0,"path":"d","contents":"x","overwrite":true)",
        R"("operation":"write","root":0,"path":"link","contents":"x","overwrite":true)",
        R"("operation":"write","root":0,"path":"missing/x","contents":"x")",
        R"("operation":"mkdir","root":0,)" + inProject + R"(,"path":"m{k}")",
        R"("operation":"mkdir","root":0,"path":"m")",
        R"("operation":"mkdir","root":0,)" + inProject + R"(,"path":"a/b")",
        R"("operation":"inspect","root":0,"path":".")",
        R"("operation":"inspect","root":0,"path":"f.txt")",
        R"("operation":"inspect","root":0,)" + inProject + R"(,"path":".")",
        R"("operation":"list","root":0,"projectPath":"p","projectIdentity":"0000","path":".")",
        R"("operation":"list","root":0,"projectPath":"f.txt","projectIdentity":"0000","path":".")",
        R"("operation":"list","root":0,"path":"../x")",
        R"("operation":"list","root":7,"path":".")",
        R"("operation":"rename","root":0,"path":".")",
    };
    const std::size_t total = 10000;
    long afterInitCount = -1, atEnd = -1;
    std::size_t failures = 0;
    testing::serviceScript script;
    script.Line = [&](std::size_t index) -> std::optional<std::string> {
        if (index == 0) return initLine({tree.root()});
        if (index == 1) afterInitCount = testing::openHandleCount();
        if (index > total) {
            atEnd = testing::openHandleCount();
            return std::nullopt;
        }
        std::string members = kinds[(index - 1) % kinds.size()];
        if (auto at = members.find("{k}"); at != std::string::npos) members.replace(at, 3, std::to_string(index % 40));
        return R"({"id":)" + std::to_string(index + 1) + "," + members + "}";
    };
    script.Response = [&](std::string_view line) {
        if (!responseField(line, "error").empty()) ++failures;
    };
    long before = testing::openHandleCount();
    testing::runScript(script);
    if (before < 0) GTEST_SKIP() << "this system does not report how many handles a process holds";
    EXPECT_EQ(atEnd, afterInitCount) << "handles left open by " << total << " requests";
    // The root table's handle is gone once the service has ended.
    EXPECT_EQ(testing::openHandleCount(), before);
    EXPECT_GT(failures, total / 2) << "the mix must exercise the failure paths";
}

}  // namespace
}  // namespace rooted
