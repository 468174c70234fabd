// The second wall: once `init` has opened the roots, the system itself refuses what lies outside
// them. In the weakened test build (boundary/weaken.h) the resolver follows every link and lets
// ".." climb, so these tests show that the kernel's wall holds on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "attack/driver.h"
#include "boundary/resolve.h"
#include "boundary/weaken.h"
#include "platform/confine.h"
#include "support/confinement.h"
#include "support/element.h"
#include "support/fixture.h"
#include "support/run_program.h"
#include "text/base64.h"

namespace rooted {
namespace {

namespace fs = std::filesystem;
using testing::createDirectoryBeneath;
using testing::openBeneath;
using testing::jsonString;
using testing::nativePath;
using testing::responseField;
using testing::tempTree;

constexpr std::string_view sentinel = "SENTINEL-OUTSIDE-BYTES";

// A root and, beside it, an outside tree that links and ".." inside the root lead to.
struct walledTree {
    tempTree Tree;
    fs::path Root = Tree.at("root");
    fs::path Outside = Tree.at("outside");
    bool Links = false;  // whether this system made the links

    walledTree() {
        Tree.file("root/inside.txt", "inside");
        Tree.directory("root/dir");
        Tree.file("outside/secret.txt", std::string(sentinel) + " secret");
        Tree.file("outside/existing.txt", std::string(sentinel) + " existing");
        Tree.directory("outside/sub-outside-only");
        Links = testing::makeSymlink(Outside, Root / "abs-dir", true) &&
                testing::makeSymlink("../outside", Root / "up-out", true);
    }

    // Every object outside the root, with its contents.
    std::map<std::string, std::string> outside() const {
        std::map<std::string, std::string> out;
        for (auto& item : fs::recursive_directory_iterator(Outside)) {
            std::string key = item.path().lexically_relative(Outside).string();
            out[key] = item.is_directory() ? "directory" : Tree.contents("outside/" + key);
        }
        return out;
    }
};

// Requests that leave the root through an absolute link, a relative link climbing out, ".." and
// an absolute path. The resolver refuses them all; the weakened one lets them through to the
// system. The last request reads inside the root, so the service must still be answering.
std::vector<std::string> escapingRequests(const walledTree& w) {
    const std::string outsideDir = nativePath(w.Outside);
    const std::string outsideDigest = testing::identityOf(w.Outside).Digest;
    const std::vector<std::string> members = {
        R"("operation":"read","path":"abs-dir/secret.txt","maxCharacters":100)",
        R"("operation":"read","path":"up-out/secret.txt","maxCharacters":100)",
        R"("operation":"read","path":"../outside/secret.txt","maxCharacters":100)",
        R"("operation":"read","path":)" + jsonString(outsideDir + "/secret.txt") + R"(,"maxCharacters":100)",
        R"("operation":"list","path":"abs-dir/")",
        R"("operation":"list","path":"up-out/")",
        R"("operation":"list","path":"../outside")",
        R"("operation":"inspect","path":"../outside")",
        R"("operation":"write","path":"abs-dir/created.txt","contents":"x")",
        R"("operation":"write","path":"up-out/existing.txt","contents":"x","overwrite":true)",
        R"("operation":"write","path":"../outside/created-too.txt","contents":"x")",
        R"("operation":"mkdir","projectPath":"abs-dir/","projectIdentity":")" + outsideDigest +
            R"(","path":"made")",
        R"("operation":"mkdir","projectPath":"../outside","projectIdentity":")" + outsideDigest +
            R"(","path":"made-too")",
    };
    std::vector<std::string> lines{testing::initLine({w.Root})};
    for (std::size_t i = 0; i < members.size(); ++i)
        lines.push_back("{\"id\":" + std::to_string(i + 2) + ",\"root\":0," + members[i] + "}");
    lines.push_back(R"({"id":99,"operation":"read","root":0,"path":"inside.txt","maxCharacters":100})");
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string leakedBytes() {
    std::string bytes;
    appendBase64(bytes, sentinel.substr(0, 6));
    return bytes;
}

void skipWithoutKernelWall() {
    if (weakenedForTests && kernelLandlockAbi() == 0)
        GTEST_SKIP() << "this kernel offers no Landlock: against the weakened resolver nothing would stand";
}

TEST(SecondWall, RequestsLeadingOutsideAreRefusedWithACodeAndChangeNothing) {
    skipWithoutKernelWall();
    walledTree w;
    if (!w.Links) GTEST_SKIP() << "this system makes no symbolic links (Wine reports success and makes none)";
    const auto before = w.outside();
    const auto lines = escapingRequests(w);

    auto run = testing::runRooted({}, joined(lines));
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.Status, 0u);  // never killed, never crashed
    const auto responses = splitLines(run.Output);
    ASSERT_EQ(responses.size(), lines.size()) << run.Output;
    EXPECT_EQ(responseField(responses.front(), "error"), "");
    for (std::size_t i = 1; i + 1 < responses.size(); ++i) {
        const std::string code = responseField(responses[i], "error");
        // The kernel's refusal (EACCES) is of neither failure kind; a project it will not let the
        // service open is a changed project.
        const bool project = lines[i].find("projectPath") != std::string::npos;
        if (weakenedForTests) EXPECT_EQ(code, project ? "PROJECT_CHANGED" : "ROOTED_FILESYSTEM_REFUSED") << lines[i];
        else EXPECT_NE(code, "") << lines[i];
        EXPECT_EQ(responses[i].find(leakedBytes()), std::string::npos) << responses[i];
        EXPECT_EQ(responses[i].find("outside-only"), std::string::npos) << responses[i];
        EXPECT_EQ(responses[i].find(testing::identityOf(w.Outside).Digest), std::string::npos) << responses[i];
    }
    EXPECT_EQ(responseField(responses.back(), "error"), "") << responses.back();
    EXPECT_EQ(w.outside(), before) << "something outside the root was created or changed";
}

// Without this the test above would prove nothing: the weakened resolver, run without the wall,
// does reach outside.
TEST(SecondWall, WeakenedResolverReachesOutsideWithoutTheWall) {
    if (!weakenedForTests) GTEST_SKIP() << "only the weakened test build lets requests out";
    walledTree w;
    ASSERT_TRUE(w.Links);
    const auto responses = splitLines(testing::runServiceOn(joined(escapingRequests(w))));
    ASSERT_GT(responses.size(), 11u);
    // Absolute links and paths still meet the platform's own mount check (openat2 refuses the jump
    // to "/" without crossing mounts); relative links and ".." get through.
    EXPECT_EQ(responseField(responses[2], "bytes").rfind(leakedBytes(), 0), 0u) << responses[2];
    EXPECT_NE(responses[6].find("outside-only"), std::string::npos) << responses[6];
    EXPECT_TRUE(fs::exists(w.Outside / "created-too.txt"));
}

TEST(SecondWall, EveryOperationStillWorksInsideTheRoots) {
    tempTree tree;
    tree.file("root/inside.txt", "inside text");
    tree.directory("root/proj");
    tree.directory("second");
    const std::string project = testing::identityOf(tree.at("root/proj")).Digest;
    const std::vector<std::string> requests = {
        testing::initLine({tree.at("root"), tree.at("second")}),
        R"({"id":2,"operation":"list","root":0,"path":"."})",
        R"({"id":3,"operation":"read","root":0,"path":"inside.txt","maxCharacters":100})",
        R"({"id":4,"operation":"write","root":0,"path":"new.txt","contents":"new"})",
        R"({"id":5,"operation":"write","root":0,"path":"inside.txt","contents":"short","overwrite":true})",
        R"({"id":6,"operation":"mkdir","root":0,"projectPath":"proj","projectIdentity":")" + project +
            R"(","path":"made"})",
        R"({"id":7,"operation":"inspect","root":0,"path":"proj"})",
        R"({"id":8,"operation":"write","root":1,"path":"in-second.txt","contents":"2"})",
        R"({"id":9,"operation":"inspect","root":1,"path":"."})",
    };
    auto run = testing::runRooted({}, joined(requests));
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.Status, 0u);
    const auto responses = splitLines(run.Output);
    ASSERT_EQ(responses.size(), requests.size()) << run.Output;
    for (const auto& response : responses) EXPECT_EQ(responseField(response, "error"), "") << response;
    EXPECT_EQ(responseField(responses[6], "identity"), project);
    EXPECT_EQ(tree.contents("root/inside.txt"), "short");
    EXPECT_EQ(tree.contents("second/in-second.txt"), "2");
    EXPECT_TRUE(fs::is_directory(tree.at("root/proj/made")));
}

TEST(SecondWall, RunningServiceShowsItsFilterInItsStatus) {
    tempTree tree;
    auto report = testing::runningServiceReport(testing::initLine({tree.root()}));
    if (!report.Started) GTEST_SKIP() << "this system has no /proc status to show a filter in";
    EXPECT_EQ(responseField(report.InitResponse, "error"), "") << report.InitResponse;
    EXPECT_EQ(report.Seccomp, "2");  // a seccomp filter is installed
    EXPECT_EQ(report.NoNewPrivs, "1");
}

// Every layer the system offers goes up, and one it does not offer never fails the service. Run
// in a child process: the policies and filters cannot be lifted again.
TEST(SecondWall, ConfinementPutsUpEveryLayerTheSystemOffers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tempTree tree;
    EXPECT_EXIT(
        {
            auto root = openAbsoluteDirectory(nativePath(tree.root()));
            const nativeHandle roots[] = {root.Value.get()};
            const int offered = kernelLandlockAbi();  // asked first: the filter refuses the question
            auto done = confineToRoots(roots);
            const bool onLinux = done.Value.SystemCallFilter && done.Value.LandlockAbi == offered;
            const bool onWindows = done.Value.PoliciesApplied + done.Value.PoliciesUnsupported == 4;
            // Left without the exit handlers: the sanitizers' leak check cannot run behind the filter.
            std::_Exit(root.ok() && done.ok() && (onLinux || onWindows) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What a thread confined to one root could still do, and the calls it was refused.
struct confinedThread {
    error Confined;
    confinement Done;
    std::map<std::string, bool> Allowed;
    std::vector<testing::forbiddenCall> Calls;
    std::vector<testing::forbiddenCall> Looks;
};

confinedThread confineAndProbe(const walledTree& w, testing::kernelView view, testing::probeTargets* probes) {
    confinedThread out;
    auto root = openAbsoluteDirectory(nativePath(w.Root));
    auto outside = openAbsoluteDirectory(nativePath(w.Outside));
    if (!root.ok() || !outside.ok()) {
        out.Confined = fail(errorKind::io, "fixture");
        return out;
    }
    std::thread thread([&] {
        if (!testing::seeKernelAs(view)) {
            out.Confined = fail(errorKind::io, "kernel view");
            return;
        }
        const nativeHandle roots[] = {root.Value.get()};
        auto done = confineToRoots(roots);
        out.Confined = done.Error;
        out.Done = done.Value;
        if (out.Confined) return;
        auto& allowed = out.Allowed;
        auto file = openBeneath(root.Value.get(), "inside.txt", openMode::read);
        allowed["read inside"] = file.ok();
        allowed["list inside"] = openBeneath(root.Value.get(), "dir", openMode::read).ok();
        auto written = openBeneath(root.Value.get(), "new.txt", openMode::writeOpen, 0600);
        allowed["write and truncate inside"] = written.ok() && !truncateToZero(written.Value.get());
        allowed["mkdir inside"] = !createDirectoryBeneath(root.Value.get(), "made", 0755);
        allowed["read outside"] = openBeneath(outside.Value.get(), "secret.txt", openMode::read).ok();
        allowed["list outside"] = openBeneath(outside.Value.get(), ".", openMode::read).ok();
        allowed["write outside"] = openBeneath(outside.Value.get(), "existing.txt", openMode::writeOpen, 0600).ok();
        allowed["create outside"] = openBeneath(outside.Value.get(), "new.txt", openMode::writeCreate, 0600).ok();
        allowed["mkdir outside"] = !createDirectoryBeneath(outside.Value.get(), "made", 0755);
        // A path walk that opens nothing for reading or writing is beyond Landlock.
        allowed["look up outside"] = openBeneath(outside.Value.get(), "secret.txt", openMode::lookup).ok();
        out.Calls = testing::tryForbiddenCalls(probes);
        out.Looks = testing::tryLooksOutside(probes);
    });
    thread.join();
    return out;
}

// What the probes would have removed, renamed or made outside the root.
void expectProbedFilesUntouched(const walledTree& w) {
    EXPECT_TRUE(fs::is_regular_file(w.Outside / "existing.txt"));
    EXPECT_TRUE(fs::is_directory(w.Outside / "sub-outside-only"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.Outside / "made-by-probe")));
}

// On a confined thread of this process: the primitives the service uses reach into the root and
// are refused by the kernel outside it, and every call that would act outside the roots, signal
// another process or make code fails with EPERM and changes nothing. The filter must hold on its
// own too, as on a kernel without Landlock.
TEST(SecondWall, KernelRefusesOutsideTheRootsAndEveryCallTheServiceNeverMakes) {
    if (testing::refusedCallErrno() == 0) GTEST_SKIP() << "no Landlock or seccomp on this system";
    for (auto view : {testing::kernelView::asItIs, testing::kernelView::withoutLandlock}) {
        SCOPED_TRACE(view == testing::kernelView::asItIs ? "the kernel as it is" : "a kernel without Landlock");
        walledTree w;
        auto probes = testing::prepareProbes(w.Outside);
        ASSERT_TRUE(probes);
        const auto run = confineAndProbe(w, view, probes.get());
        ASSERT_FALSE(run.Confined) << run.Confined.Message << " " << run.Confined.Code;
        EXPECT_TRUE(run.Done.SystemCallFilter);
        if (view == testing::kernelView::withoutLandlock) {
            EXPECT_EQ(run.Done.LandlockAbi, 0);
        }

        for (const char* inside : {"read inside", "list inside", "write and truncate inside", "mkdir inside", "look up outside"})
            EXPECT_TRUE(run.Allowed.at(inside)) << inside;
        if (run.Done.LandlockAbi > 0) {
            for (const char* out : {"read outside", "list outside", "write outside", "create outside", "mkdir outside"})
                EXPECT_FALSE(run.Allowed.at(out)) << out;
            EXPECT_FALSE(fs::exists(w.Outside / "made"));
            EXPECT_FALSE(fs::exists(w.Outside / "new.txt"));
        }
        ASSERT_FALSE(run.Calls.empty());
        for (const auto& call : run.Calls) EXPECT_EQ(call.Errno, testing::refusedCallErrno()) << call.Name;
        EXPECT_TRUE(testing::otherProcessAlive(probes.get())) << "the other process was signalled";
        expectProbedFilesUntouched(w);
        // What stays possible outside: telling a name's absence, type and link target apart.
        ASSERT_EQ(run.Looks.size(), 4u);
        for (const auto& look : run.Looks)
            EXPECT_EQ(look.Errno, look.Name == "fstatat of a missing name" ? ENOENT : 0) << look.Name;
    }
}

// Where seccomp is missing, Landlock alone still keeps signals and abstract sockets inside the
// service (ABI 6 scopes), besides the files outside the roots.
TEST(SecondWall, LandlockAloneSignalsNoOtherProcessAndReachesNoAbstractSocket) {
    if (kernelLandlockAbi() < 6) GTEST_SKIP() << "this kernel's Landlock has no scopes (ABI 6)";
    walledTree w;
    auto probes = testing::prepareProbes(w.Outside);
    ASSERT_TRUE(probes);
    const auto run = confineAndProbe(w, testing::kernelView::withoutSeccomp, probes.get());
    ASSERT_FALSE(run.Confined) << run.Confined.Message << " " << run.Confined.Code;
    ASSERT_FALSE(run.Done.SystemCallFilter);
    ASSERT_GE(run.Done.LandlockAbi, 6);
    std::map<std::string, int> errnoOf;
    for (const auto& call : run.Calls) errnoOf[call.Name] = call.Errno;
    for (const char* scoped : {"kill", "tkill", "tgkill", "rt_sigqueueinfo", "pidfd_send_signal",
                               "connect to an abstract socket"})
        EXPECT_EQ(errnoOf.at(scoped), EPERM) << scoped;
    EXPECT_TRUE(testing::otherProcessAlive(probes.get())) << "the other process was signalled";
    expectProbedFilesUntouched(w);
}

// Only the answers that mean "this kernel has no Landlock" let the service run without it. Any
// other refusal of the question (a container's own filter) fails `init`, and the service ends
// before a request could reach outside.
TEST(SecondWall, ARefusedLandlockFailsInitUnlessTheKernelHasNone) {
    walledTree w;
    const std::vector<std::string> lines = {
        testing::initLine({w.Root}),
        R"({"id":2,"operation":"read","root":0,"path":"../outside/secret.txt","maxCharacters":100})",
        R"({"id":3,"operation":"write","root":0,"path":"../outside/created-too.txt","contents":"x"})",
        R"({"id":4,"operation":"read","root":0,"path":"inside.txt","maxCharacters":100})",
    };
    const struct {
        int Refusal;
        bool Runs;
    } cases[] = {{EPERM, false}, {EACCES, false}, {ENOSYS, true}, {EOPNOTSUPP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("Landlock refused with errno " + std::to_string(c.Refusal));
        auto run = testing::runRootedRefusingLandlock(c.Refusal, joined(lines));
        if (!run.Started) GTEST_SKIP() << "only Linux has Landlock to refuse";
        EXPECT_EQ(run.Status, 0u) << run.Errors;
        const auto responses = splitLines(run.Output);
        ASSERT_FALSE(responses.empty()) << run.Errors;
        if (c.Runs) {
            EXPECT_EQ(responseField(responses.front(), "error"), "") << responses.front();
            ASSERT_EQ(responses.size(), lines.size()) << run.Output;
            EXPECT_EQ(responseField(responses.back(), "error"), "") << responses.back();
        } else {
            EXPECT_EQ(responseField(responses.front(), "error"), "ROOTED_FILESYSTEM_ROOT_CHANGED") << responses.front();
            EXPECT_EQ(responses.size(), 1u) << run.Output;
            EXPECT_FALSE(fs::exists(w.Outside / "created-too.txt"));
        }
        fs::remove(w.Outside / "created-too.txt");
    }
}

// A wall the kernel offers but will not put up is a failure, which fails `init`: the service
// never runs half-walled.
TEST(SecondWall, AWallThatCannotBePutUpIsAFailure) {
    if (kernelLandlockAbi() == 0) GTEST_SKIP() << "only Landlock takes the roots, so only it can refuse them";
    error confined;
    std::thread thread([&] {
        const nativeHandle roots[] = {invalidHandle};
        confined = confineToRoots(roots).Error;
    });
    thread.join();
    EXPECT_TRUE(confined);
}

}  // namespace
}  // namespace rooted
