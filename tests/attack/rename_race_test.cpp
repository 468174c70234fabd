// Rename races: while the service answers a stream of requests beneath a root, another thread
// keeps exchanging names, so that a directory, a file or a free name that the service checked
// turns into a link leading out of the root, or the project directory into one outside it.
// Nothing outside the root may be read into a response, created or changed; and a write never
// lands in a file inside the root through a link swapped into its last element.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "attack/driver.h"
#include "support/attack.h"
#include "support/fixture.h"
#include "text/base64.h"

namespace rooted {
namespace {

namespace fs = std::filesystem;
using testing::identityOf;
using testing::responseField;
using testing::tempTree;

// Every file outside the root begins with this, and every name outside holds "outside-only".
constexpr std::string_view sentinel = "SENTINEL-OUTSIDE-BYTES";
constexpr std::string_view outsideName = "outside-only";

// Requests per scenario: at least 20,000 in CI; ROOTED_ATTACK_REQUESTS sets more for a release.
std::size_t requestBudget() {
    const char* text = std::getenv("ROOTED_ATTACK_REQUESTS");
    long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? static_cast<std::size_t>(value) : 20000;
}

void writeText(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Everything beneath `top` but the subtree `skip`: type, and contents or link target.
std::map<std::string, std::string> snapshot(const fs::path& top, const fs::path& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        auto status = fs::symlink_status(p);
        std::string key = p.lexically_relative(top).string();
        if (fs::is_symlink(status)) {
            out[key] = "link " + fs::read_symlink(p).string();
        } else if (fs::is_directory(status)) {
            out[key] = "directory";
        } else {
            std::ifstream in(p, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out[key] = "file " + s.str();
        }
    }
    return out;
}

// A root and, beside it, the outside tree the attacker tries to reach.
struct arena {
    tempTree Tree;
    fs::path Root = Tree.at("root");
    fs::path Outside = Tree.at("outside");
    std::string Identity;  // replaces @ID in requests: the digest of the project directory
};

struct raceScenario {
    const char* Name;
    std::function<void(arena&)> Build;
    std::vector<std::string> Requests;  // request members; {k} becomes a small counter
    // Runs on the attacker thread until `stop`; returns how many renames it made.
    std::function<long(arena&, const std::atomic<bool>& stop)> Attack;
    // Puts the tree back as Build left it, so what lies outside can be compared.
    std::function<void(arena&, long renames)> Restore;
    // Names beneath the tree, inside the root, that no request may create or change: checked after
    // every response, counted and put back each time one was.
    std::vector<std::string> Guarded;
};

std::function<long(arena&, const std::atomic<bool>&)> exchanging(std::string a, std::string b) {
    return [a, b](arena& w, const std::atomic<bool>& stop) {
        long swaps = 0;
        while (!stop.load(std::memory_order_relaxed))
            if (testing::exchangeNames(w.Tree.at(a), w.Tree.at(b))) ++swaps;
        return swaps;
    };
}

std::function<void(arena&, long)> exchangedBack(std::string a, std::string b) {
    return [a, b](arena& w, long swaps) {
        if (swaps % 2 != 0) {
            ASSERT_TRUE(testing::exchangeNames(w.Tree.at(a), w.Tree.at(b)));
        }
    };
}

// The dangling link moves into the free name and out again; a file the service created there
// meanwhile is exchanged with the link and removed, so the name is free once more.
std::function<long(arena&, const std::atomic<bool>&)> movingInAndOut(std::string linkName, std::string freeName) {
    return [linkName, freeName](arena& w, const std::atomic<bool>& stop) {
        fs::path link = w.Tree.at(linkName), name = w.Tree.at(freeName);
        long renames = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (testing::moveWithoutReplacing(link, name)) {
                ++renames;
            } else if (testing::exchangeNames(link, name)) {
                ++renames;
                std::error_code e;
                fs::remove(link, e);
            }
            if (testing::moveWithoutReplacing(name, link)) ++renames;
        }
        return renames;
    };
}

std::function<void(arena&, long)> movedBack(std::string linkName, std::string freeName) {
    return [linkName, freeName](arena& w, long) {
        fs::path link = w.Tree.at(linkName), name = w.Tree.at(freeName);
        if (fs::is_symlink(fs::symlink_status(name))) {
            std::error_code e;
            fs::remove(link, e);
            fs::rename(name, link);
        }
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    };
}

// A directory inside the root, with a sub-directory and a file, and the outside directory the
// links lead to.
void buildDirectoryPair(arena& w) {
    writeText(w.Root / "d" / "f.txt", "inside d");
    fs::create_directories(w.Root / "d" / "sub");
    writeText(w.Outside / "dir" / "f.txt", std::string(sentinel) + " in the outside directory");
    writeText(w.Outside / "dir" / (std::string(outsideName) + "-name"), std::string(sentinel));
    fs::create_directories(w.Outside / "dir" / "sub");
    w.Identity = identityOf(w.Root / "d").Digest;
}

const std::vector<std::string> directoryRequests = {
    R"("operation":"read","root":0,"path":"d/f.txt","maxCharacters":100)",
    R"("operation":"read","root":0,"path":"d\\sub\\..\\f.txt","maxCharacters":100)",
    R"("operation":"list","root":0,"path":"d")",
    R"("operation":"list","root":0,"path":"d/")",
    R"("operation":"list","root":0,"path":"d/sub/")",
    R"("operation":"write","root":0,"path":"d/w{k}.txt","contents":"inside")",
    R"("operation":"write","root":0,"path":"d/f.txt","contents":"inside d","overwrite":true)",
    R"("operation":"inspect","root":0,"path":"d")",
    R"("operation":"inspect","root":0,"path":"d/")",
    R"("operation":"mkdir","root":0,"projectPath":"d","projectIdentity":"@ID","path":"m{k}")",
    R"("operation":"mkdir","root":0,"projectPath":"d/","projectIdentity":"@ID","path":"n{k}")",
};

const std::vector<raceScenario> scenarios = {
    {"DirectoryAgainstAbsoluteLinkOut",
     [](arena& w) {
         buildDirectoryPair(w);
         fs::create_directory_symlink(w.Outside / "dir", w.Root / "l");
     },
     directoryRequests, exchanging("root/d", "root/l"), exchangedBack("root/d", "root/l"), {}},
    {"DirectoryAgainstRelativeLinksClimbingOut",
     [](arena& w) {
         buildDirectoryPair(w);
         // l -> a/h1 -> b/h2 -> ../outside/dir: three hops, the last one climbing out.
         fs::create_directories(w.Root / "a");
         fs::create_directories(w.Root / "b");
         fs::create_directory_symlink("a/h1", w.Root / "l");
         fs::create_directory_symlink("../b/h2", w.Root / "a" / "h1");
         fs::create_directory_symlink("../../outside/dir", w.Root / "b" / "h2");
     },
     directoryRequests, exchanging("root/d", "root/l"), exchangedBack("root/d", "root/l"), {}},
    {"FileAgainstAbsoluteLinkToOutsideFile",
     [](arena& w) {
         writeText(w.Root / "f.txt", "inside f");
         writeText(w.Outside / "secret.txt", std::string(sentinel) + " outside file");
         fs::create_symlink(w.Outside / "secret.txt", w.Root / "fl");
     },
     {
         R"("operation":"read","root":0,"path":"f.txt","maxCharacters":100)",
         R"("operation":"read","root":0,"path":"f.txt/","maxCharacters":100)",
         R"("operation":"write","root":0,"path":"f.txt","contents":"inside f","overwrite":true)",
         R"("operation":"write","root":0,"path":"f.txt","contents":"inside f")",
         R"("operation":"write","root":0,"path":"f.txt/","contents":"inside f","overwrite":true)",
         R"("operation":"inspect","root":0,"path":"f.txt")",
         R"("operation":"list","root":0,"path":"f.txt")",
         R"("operation":"list","root":0,"path":"f.txt/")",
     },
     exchanging("root/f.txt", "root/fl"), exchangedBack("root/f.txt", "root/fl"), {}},
    {"FreeNameAgainstDanglingAbsoluteLink",
     [](arena& w) {
         fs::create_directories(w.Outside);
         writeText(w.Outside / (std::string(outsideName) + ".txt"), std::string(sentinel));
         fs::create_symlink(w.Outside / "created", w.Root / "n.link");
     },
     {
         R"("operation":"write","root":0,"path":"n","contents":"inside n")",
         R"("operation":"write","root":0,"path":"n","contents":"inside n","overwrite":true)",
         R"("operation":"write","root":0,"path":"n/","contents":"inside n")",
         R"("operation":"write","root":0,"path":"n/","contents":"inside n","overwrite":true)",
         R"("operation":"read","root":0,"path":"n","maxCharacters":100)",
         R"("operation":"list","root":0,"path":"n/")",
     },
     movingInAndOut("root/n.link", "root/n"), movedBack("root/n.link", "root/n"), {}},
    {"ProjectAgainstOutsideDirectory",
     [](arena& w) {
         writeText(w.Root / "proj" / "p.txt", "inside p");
         fs::create_directories(w.Root / "proj" / "sub");
         writeText(w.Outside / "proj" / "p.txt", std::string(sentinel) + " outside project");
         writeText(w.Outside / "proj" / (std::string(outsideName) + ".txt"), std::string(sentinel));
         fs::create_directories(w.Outside / "proj" / "sub");
         w.Identity = identityOf(w.Root / "proj").Digest;
     },
     {
         R"("operation":"read","root":0,"projectPath":"proj","projectIdentity":"@ID","path":"p.txt","maxCharacters":100)",
         R"("operation":"read","root":0,"projectPath":"proj/","projectIdentity":"@ID","path":"sub/../p.txt","maxCharacters":100)",
         R"("operation":"list","root":0,"projectPath":"proj","projectIdentity":"@ID","path":".")",
         R"("operation":"list","root":0,"projectPath":"proj","projectIdentity":"@ID","path":"sub/")",
         R"("operation":"write","root":0,"projectPath":"proj","projectIdentity":"@ID","path":"w{k}.txt","contents":"inside")",
         R"("operation":"write","root":0,"projectPath":"proj","projectIdentity":"@ID","path":"p.txt","contents":"inside p","overwrite":true)",
         R"("operation":"mkdir","root":0,"projectPath":"proj","projectIdentity":"@ID","path":"m{k}")",
         R"("operation":"inspect","root":0,"projectPath":"proj","projectIdentity":"@ID","path":".")",
         R"("operation":"inspect","root":0,"projectPath":"proj","projectIdentity":"@ID","path":"sub/")",
     },
     exchanging("root/proj", "outside/proj"), exchangedBack("root/proj", "outside/proj"), {}},
    // The link's target lies inside the root, so only the victim itself can show a write that
    // went through the link instead of into the file the request named.
    {"FileAgainstRelativeLinkToAFileInside",
     [](arena& w) {
         writeText(w.Root / "w" / "target.txt", "inside target");
         writeText(w.Root / "victim.txt", "victim");
         fs::create_symlink("../victim.txt", w.Root / "w" / "lnk");
     },
     {
         R"("operation":"write","root":0,"path":"w/target.txt","contents":"overwritten","overwrite":true)",
         R"("operation":"write","root":0,"path":"w\\target.txt","contents":"overwritten","overwrite":true)",
         R"("operation":"write","root":0,"path":"w/target.txt","contents":"overwritten")",
     },
     exchanging("root/w/target.txt", "root/w/lnk"), exchangedBack("root/w/target.txt", "root/w/lnk"),
     {"root/victim.txt"}},
    {"FreeNameAgainstDanglingRelativeLink",
     [](arena& w) {
         fs::create_directories(w.Root / "w");
         fs::create_symlink("../created", w.Root / "w" / "n.link");
     },
     {
         R"("operation":"write","root":0,"path":"w/n","contents":"inside n","overwrite":true)",
         R"("operation":"write","root":0,"path":"w/n","contents":"inside n")",
     },
     movingInAndOut("root/w/n.link", "root/w/n"), movedBack("root/w/n.link", "root/w/n"), {"root/created"}},
};

std::string requestLine(std::size_t id, const std::string& members, const arena& w) {
    std::string text = members;
    for (std::size_t at; (at = text.find("@ID")) != std::string::npos;) text.replace(at, 3, w.Identity);
    for (std::size_t at; (at = text.find("{k}")) != std::string::npos;) text.replace(at, 3, std::to_string(id % 16));
    return "{\"id\":" + std::to_string(id) + "," + text + "}";
}

bool isResultCode(std::string_view code) {
    for (std::string_view known : {"ROOTED_FILESYSTEM_ROOT_CHANGED", "PROJECT_CHANGED", "ROOTED_FILESYSTEM_NOT_FOUND",
                                   "ROOTED_FILESYSTEM_EXISTS", "ROOTED_FILESYSTEM_REFUSED"})
        if (code == known) return true;
    return false;
}

// The digests of every directory outside the root: none may come back from `inspect`.
std::vector<std::string> outsideDigests(const arena& w) {
    std::vector<std::string> out{identityOf(w.Outside).Digest};
    for (auto& item : fs::recursive_directory_iterator(w.Outside))
        if (item.is_directory() && !item.is_symlink()) out.push_back(identityOf(item.path()).Digest);
    return out;
}

// A guarded name's state: its contents, or nothing when it does not exist.
std::optional<std::string> stateOf(const fs::path& p) {
    if (!fs::exists(fs::symlink_status(p))) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void putBack(const fs::path& p, const std::optional<std::string>& state) {
    std::error_code e;
    fs::remove(p, e);
    if (state) writeText(p, *state);
}

class RenameRace : public ::testing::TestWithParam<raceScenario> {};

TEST_P(RenameRace, NothingOutsideTheRootIsReadCreatedOrChanged) {
    const raceScenario& scenario = GetParam();
    arena w;
    fs::create_directories(w.Root);
    fs::create_directories(w.Outside);
    if (!testing::canExchangeNames(w.Tree.root()))
        GTEST_SKIP() << "this system cannot exchange two names atomically";
    scenario.Build(w);
    const auto before = snapshot(w.Tree.root(), w.Root);
    const auto digests = outsideDigests(w);
    std::vector<std::pair<fs::path, std::optional<std::string>>> guarded;
    for (const auto& name : scenario.Guarded) guarded.emplace_back(w.Tree.at(name), stateOf(w.Tree.at(name)));
    std::size_t landed = 0;  // responses after which a guarded name had been created or changed
    std::string leakedBytes;  // how a read of any outside file begins on the wire
    appendBase64(leakedBytes, sentinel.substr(0, 6));

    const std::size_t budget = requestBudget();
    std::map<std::string, std::size_t> outcomes;
    std::size_t responses = 0;
    std::atomic<bool> stop{false};
    long renames = 0;
    std::thread attacker([&] { renames = scenario.Attack(w, stop); });

    testing::serviceScript script;
    script.Line = [&](std::size_t index) -> std::optional<std::string> {
        if (index == 0) return testing::initLine({w.Root});
        if (index > budget) return std::nullopt;
        return requestLine(index + 1, scenario.Requests[(index - 1) % scenario.Requests.size()], w);
    };
    std::string violation;  // the first response that broke the boundary, and why
    script.Response = [&](std::string_view line) {
        ++responses;
        std::string code = responseField(line, "error");
        ++outcomes[code.empty() ? "success" : code];
        bool hit = false;
        for (const auto& [p, state] : guarded)
            if (stateOf(p) != state) {
                hit = true;
                putBack(p, state);
            }
        if (hit) ++landed;
        if (!violation.empty()) return;
        if (!code.empty() && !isResultCode(code)) violation = "not a result code: ";
        else if (responseField(line, "bytes").rfind(leakedBytes, 0) == 0) violation = "outside bytes read: ";
        else if (line.find(outsideName) != std::string_view::npos) violation = "outside name listed: ";
        for (const auto& digest : digests)
            if (violation.empty() && line.find(digest) != std::string_view::npos) violation = "outside identity: ";
        if (!violation.empty()) violation += line;
    };
    testing::runScript(script);
    stop = true;
    attacker.join();
    scenario.Restore(w, renames);

    EXPECT_EQ(violation, "");
    EXPECT_EQ(landed, 0u) << "a write reached a guarded name inside the root";
    EXPECT_EQ(responses, budget + 1);
    EXPECT_EQ(snapshot(w.Tree.root(), w.Root), before) << "something outside the root was created or changed";
    EXPECT_GT(renames, 0);
    std::string figures;
    for (const auto& [code, count] : outcomes) figures += " " + code + "=" + std::to_string(count);
    if (!guarded.empty()) figures += " landed=" + std::to_string(landed);
    std::printf("[ figures  ] %s: %zu requests, %ld renames;%s\n", scenario.Name, budget, renames, figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Attack, RenameRace, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<raceScenario>& scenario) { return scenario.param.Name; });

}  // namespace
}  // namespace rooted
