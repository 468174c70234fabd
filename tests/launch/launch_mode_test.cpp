// The real program in launch mode: exit statuses, the working directory, standard input, links on
// the launch path, and every class of refusal, each shown to start nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fixture.h"
#include "support/junction.h"
#include "support/run_program.h"

namespace rooted::testing {
namespace {

const std::string refusedLine = "ROOTED_CWD_REFUSED: could not start in the approved directory\n";
const std::string unavailableLine =
    "ROOTED_PROGRAM_UNAVAILABLE: program could not be found on this machine\n";

std::string jsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
    return out + "]";
}

struct launchCase {
    std::string RootPath;
    std::string Dev;
    std::string Ino;
    std::string Path = ".";
    std::string Program;
    std::vector<std::string> Args;
    std::string ProjectIdentity;
};

std::string requestText(const launchCase& c) {
    return R"({"roots":[{"path":)" + jsonString(c.RootPath) + R"(,"dev":)" + jsonString(c.Dev) +
           R"(,"ino":)" + jsonString(c.Ino) + R"(}],"path":)" + jsonString(c.Path) +
           R"(,"program":)" + jsonString(c.Program) + R"(,"args":)" + jsonArray(c.Args) +
           R"(,"projectIdentity":)" + jsonString(c.ProjectIdentity) + "}";
}

programRun launch(std::string_view input, const std::vector<environmentChange>& changes = {},
                  const fs::path& workingDirectory = {}) {
    return runRooted({"--exec"}, input, changes, workingDirectory);
}

class LaunchMode : public ::testing::Test {
protected:
    LaunchMode() {
        tree.directory("root/sub");
        root = tree.at("root");
        dirIdentity id = identityOf(root);
        base.RootPath = nativePath(root);
        base.Dev = id.Dev;
        base.Ino = id.Ino;
        base.Program = shell.Program;
    }

    // A request that, if it ran, would leave a marker file in the launch directory.
    launchCase writingMarker(std::string path = ".") const {
        launchCase c = base;
        c.Path = std::move(path);
        c.Args = {shell.Flag, "echo ran > marker"};
        return c;
    }

    // Whether any marker was written anywhere in the tree.
    bool anyMarker() const {
        for (const auto& e : fs::recursive_directory_iterator(tree.root()))
            if (e.path().filename() == "marker") return true;
        return false;
    }

    tempTree tree;
    fs::path root;
    testShell shell = systemShell();
    launchCase base;
};

TEST_F(LaunchMode, PassesTheProgramsExitStatusOn) {
    struct row {
        std::string Command;
        std::uint32_t Status;
    };
    const row rows[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 126", 126}, {crashCommand(), crashStatus()}};
    for (const row& r : rows) {
        launchCase c = base;
        c.Args = {shell.Flag, r.Command};
        programRun run = launch(requestText(c));
        ASSERT_TRUE(run.Started);
        EXPECT_EQ(run.Status, r.Status) << r.Command;
        EXPECT_EQ(run.Errors, "") << r.Command;
    }
}

TEST_F(LaunchMode, StartsInTheLaunchDirectory) {
    for (const char* path : {".", "sub", "sub/", "sub\\.\\"}) {
        programRun run = launch(requestText(writingMarker(path)));
        EXPECT_EQ(run.Status, 0u) << path << ": " << run.Errors;
        fs::path expected = std::string_view(path) == "." ? root / "marker" : root / "sub" / "marker";
        EXPECT_TRUE(fs::exists(expected)) << path;
        fs::remove(expected);
    }
}

TEST_F(LaunchMode, FindsABareNameOnPathAndHandsOverOutput) {
    launchCase c = base;
    c.Program = shell.BareName;
    c.Args = {shell.Flag, "echo out&& echo err 1>&2"};
    programRun run = launch(requestText(c));
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_EQ(run.Output.substr(0, 3), "out");
    EXPECT_EQ(run.Errors.substr(0, 3), "err");
}

// Only the handles the program gets are handed over, each once, whether standard error is its own,
// the same as standard output, or missing.
TEST_F(LaunchMode, StandardErrorSharedOrMissing) {
    launchCase c = base;
    c.Args = {shell.Flag, "echo out&& echo err 1>&2"};
    programRun merged = runRooted({"--exec"}, requestText(c), {}, {}, errorStream::merged);
    EXPECT_EQ(merged.Status, 0u);
    EXPECT_NE(merged.Output.find("out"), std::string::npos);
    EXPECT_NE(merged.Output.find("err"), std::string::npos);
    c.Args = {shell.Flag, "echo out"};
    programRun missing = runRooted({"--exec"}, requestText(c), {}, {}, errorStream::missing);
    EXPECT_EQ(missing.Status, 0u);
    EXPECT_EQ(missing.Output.substr(0, 3), "out");
}

// Everything beyond the first 4 MiB stays unread in the pipe; the program must not see it, because
// its standard input is the null device.
TEST_F(LaunchMode, ProgramReadsEndOfInputAtOnce) {
    launchCase c = base;
    c.Args = {shell.Flag, copyInputCommand()};
    std::string input = requestText(c);
    input.resize(4194304, ' ');
    for (int i = 0; i < 10000; ++i) input += "leftover\n";
    programRun run = launch(input);
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_EQ(run.Output.find("leftover"), std::string::npos);
}

// A caller may keep its end of standard input open after the request: the program starts as soon
// as the first value is complete, and input that can never become a request is refused at once.
TEST_F(LaunchMode, StartsOnceTheRequestIsCompleteThoughInputStaysOpen) {
    const std::string request = requestText(writingMarker());
    struct row {
        const char* What;
        std::string Input;
        std::uint32_t Status;
    };
    const row rows[] = {
        {"the request alone", request, 0},
        {"with more after it", request + "\n{\"more\":", 0},
        {"after white space", " \r\n" + request, 0},
        {"not JSON", "run it", 126},
        {"a value cut off by the limit", std::string(4194304 - 10, ' ') + request, 126},
    };
    for (const row& r : rows) {
        programRun run = runRooted({"--exec"}, r.Input, {}, {}, errorStream::separate, inputEnd::keptOpen);
        ASSERT_TRUE(run.Started);
        EXPECT_EQ(run.Status, r.Status) << r.What << ": " << run.Errors;
        EXPECT_EQ(fs::exists(root / "marker"), r.Status == 0) << r.What;
        fs::remove(root / "marker");
    }
}

// The refusal line meets a standard error nobody reads: the status is still 126, not a signal's.
TEST_F(LaunchMode, RefusesWithStatus126WhenStandardErrorHasNoReader) {
    for (const std::string& input : {std::string("run it"), requestText(writingMarker(".."))}) {
        programRun run = runRooted({"--exec"}, input, {}, {}, errorStream::readerGone);
        ASSERT_TRUE(run.Started);
        EXPECT_EQ(run.Status, 126u) << input;
    }
    EXPECT_FALSE(anyMarker());
}

// Launch mode ignores a broken pipe for itself only; the program it starts has the default action.
TEST_F(LaunchMode, StartedProgramKeepsTheDefaultBrokenPipeAction) {
    if (brokenPipeCommand().empty()) GTEST_SKIP() << "this system has no SIGPIPE";
    launchCase c = base;
    c.Args = {shell.Flag, brokenPipeCommand()};
    programRun run = launch(requestText(c));
    EXPECT_EQ(run.Status, brokenPipeStatus()) << run.Errors;
}

TEST_F(LaunchMode, ReadsAtMostTheFirst4MiB) {
    std::string request = requestText(writingMarker());
    // A value whose last byte is the limit's last byte is taken; one byte later it is cut off.
    std::string fits = std::string(4194304 - request.size(), ' ') + request + "garbage";
    programRun run = launch(fits);
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_TRUE(fs::exists(root / "marker"));
    fs::remove(root / "marker");

    programRun cut = launch(" " + fits);
    EXPECT_EQ(cut.Status, 126u);
    EXPECT_EQ(cut.Errors, refusedLine);
    EXPECT_FALSE(anyMarker());
}

TEST_F(LaunchMode, RefusalsStartNothing) {
    tree.file("root/notes.txt", "x");
    dirIdentity subId = identityOf(root / "sub");
    writeMarkerScript(root / "sub" / "bin", "tool", root / "sub" / "marker");

    struct row {
        const char* What;
        std::string Input;
        const std::string& Line;
    };
    auto with = [&](auto change) {
        launchCase c = writingMarker();
        change(c);
        return requestText(c);
    };
    std::string twoRoots = requestText(writingMarker());
    twoRoots.replace(twoRoots.find("[{"), 2, "[{\"path\":\"x\"},{");
    const row rows[] = {
        // decoding
        {"empty input", "", refusedLine},
        {"not JSON", "run it", refusedLine},
        {"wrong type", with([](launchCase&) {}).replace(0, 1, "{\"path\":7,"), refusedLine},
        {"top-level array", "[" + with([](launchCase&) {}) + "]", refusedLine},
        // shape
        {"two roots", twoRoots, refusedLine},
        {"empty program", with([](launchCase& c) { c.Program = ""; }), refusedLine},
        {"101 arguments", with([](launchCase& c) { c.Args.resize(101, "x"); }), refusedLine},
        {"path ..", with([](launchCase& c) { c.Path = ".."; }), refusedLine},
        // Not a batch file: no system takes a NUL in a program or its arguments; a program name
        // with one is found nowhere.
        {"NUL in an argument", [&] {
             std::string text = with([](launchCase&) {});
             return text.replace(text.find("marker"), 6, "marker\\u0000x");
         }(), refusedLine},
        {"NUL in the program", [&] {
             std::string text = with([](launchCase&) {});
             const std::string program = jsonString(base.Program);
             return text.replace(text.find(program), program.size(),
                                 program.substr(0, program.size() - 1) + "\\u0000x\"");
         }(), unavailableLine},
        {"path climbing", with([](launchCase& c) { c.Path = "sub/../.."; }), refusedLine},
        {"absolute path", with([&](launchCase& c) { c.Path = nativePath(root); }), refusedLine},
        {"empty path", with([](launchCase& c) { c.Path = ""; }), refusedLine},
        // verification
        {"root identity", with([](launchCase& c) { c.Ino += "0"; }), refusedLine},
        {"missing directory", with([](launchCase& c) { c.Path = "gone"; }), refusedLine},
        {"file as directory", with([](launchCase& c) { c.Path = "notes.txt"; }), refusedLine},
        {"project identity", with([](launchCase& c) { c.ProjectIdentity = std::string(64, '0'); }), refusedLine},
        {"identity of another directory",
         with([&](launchCase& c) { c.ProjectIdentity = subId.Digest; }), refusedLine},
        // lookup
        {"found nowhere", with([](launchCase& c) { c.Program = "no-such-program-anywhere"; }), unavailableLine},
        {"absolute but missing",
         with([&](launchCase& c) { c.Program = nativePath(root / "missing.exe"); }), unavailableLine},
        {"relative with directory part",
         with([](launchCase& c) { c.Path = "sub"; c.Program = "bin/tool"; c.Args = {}; }), refusedLine},
        // Longer than any system takes: refused as not to be found, or as not to be started.
        {"program longer than any path",
         with([&](launchCase& c) { c.Program = nativePath(root / std::string(140000, 'p')); }), unavailableLine},
        {"argument longer than any system takes",
         with([](launchCase& c) { c.Args.push_back(std::string(140000, 'a')); }), refusedLine},
        {"relative and missing",
         with([](launchCase& c) { c.Path = "sub"; c.Program = "bin/none"; c.Args = {}; }), unavailableLine},
    };
    for (const row& r : rows) {
        programRun run = launch(r.Input);
        ASSERT_TRUE(run.Started);
        EXPECT_EQ(run.Status, 126u) << r.What;
        EXPECT_EQ(run.Errors, r.Line) << r.What;
        EXPECT_EQ(run.Output, "") << r.What;
        EXPECT_FALSE(anyMarker()) << r.What;
    }

    // The same file by its absolute path starts; so the refusal above was the lookup's own.
    launchCase c = base;
    c.Path = "sub";
    c.Program = nativePath(root / "sub" / "bin" / writeMarkerScript(root / "sub" / "bin", "tool", root / "sub" / "marker"));
    c.Args = {};
    programRun run = launch(requestText(c));
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_TRUE(fs::exists(root / "sub" / "marker"));
}

TEST_F(LaunchMode, RefusesAProgramFoundOnlyInTheCurrentDirectory) {
    fs::path elsewhere = tree.at("cwd");
    writeMarkerScript(elsewhere, "tool", elsewhere / "marker");
    launchCase c = base;
    c.Program = "tool";
    c.Args = {};
    std::string input = requestText(c);
    const std::string path = nativePath(tree.at("empty-bin"));
    tree.directory("empty-bin");

    programRun run = launch(input, {{"PATH", path}, {"NoDefaultCurrentDirectoryInExePath", std::nullopt}}, elsewhere);
    EXPECT_EQ(run.Status, 126u);
    EXPECT_EQ(run.Errors, refusedLine);
    // With the current directory left out of the search, the program is simply not there.
    run = launch(input, {{"PATH", path}, {"NoDefaultCurrentDirectoryInExePath", ""}}, elsewhere);
    EXPECT_EQ(run.Status, 126u);
    EXPECT_EQ(run.Errors, unavailableLine);
    // A relative PATH entry counts like the current directory.
    run = launch(input, {{"PATH", "."}, {"NoDefaultCurrentDirectoryInExePath", ""}}, elsewhere);
    EXPECT_EQ(run.Errors, refusedLine);
    EXPECT_FALSE(anyMarker());
    // The same file found through an absolute PATH entry is started.
    run = launch(input, {{"PATH", nativePath(elsewhere)}}, elsewhere);
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_TRUE(fs::exists(elsewhere / "marker"));
}

TEST_F(LaunchMode, LinksOnTheLaunchPath) {
    tree.directory("root/real");
    if (!makeSymlink("real", root / "relative", true) || !makeSymlink(root / "real", root / "absolute", true))
        GTEST_SKIP() << "this system cannot make symbolic links that it reports as links (Wine)";
    // A relative link that stays inside the root is resolved like any name: the program starts in
    // its target.
    programRun run = launch(requestText(writingMarker("relative")));
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_TRUE(fs::exists(root / "real" / "marker"));
    fs::remove(root / "real" / "marker");
    // An absolute link is refused although its target lies inside the root.
    run = launch(requestText(writingMarker("absolute")));
    EXPECT_EQ(run.Status, 126u);
    EXPECT_EQ(run.Errors, refusedLine);
    EXPECT_FALSE(anyMarker());
}

// The directories above the root are named by the system, not by the request: names that no
// request path may hold do not stop a launch beneath them.
TEST_F(LaunchMode, StartsBeneathDirectoriesNoRequestPathCouldName) {
    if (systemPathFlavour() != pathFlavour::posix) GTEST_SKIP() << "these names exist only on Linux";
    for (const char* above : {"aux", "con.d", "a:b", "q?mark"}) {
        tree.directory(std::string(above) + "/approved/sub");
        const fs::path approved = tree.at(above) / "approved";
        dirIdentity id = identityOf(approved);
        launchCase c = writingMarker("sub");
        c.RootPath = nativePath(approved);
        c.Dev = id.Dev;
        c.Ino = id.Ino;
        programRun run = launch(requestText(c));
        EXPECT_EQ(run.Status, 0u) << above << ": " << run.Errors;
        EXPECT_TRUE(fs::exists(approved / "sub" / "marker")) << above;
    }
}

TEST_F(LaunchMode, RefusesAJunctionOnTheLaunchPath) {
    if (!makeJunction(root / "sub", root / "junction"))
        GTEST_SKIP() << "this system cannot make junctions that it reports as reparse points "
                        "(none on Linux; Wine drops them)";
    for (const char* path : {"junction", "junction/.", "junction\\deeper\\.."}) {
        programRun run = launch(requestText(writingMarker(path)));
        EXPECT_EQ(run.Status, 126u) << path;
        EXPECT_EQ(run.Errors, refusedLine) << path;
        EXPECT_FALSE(anyMarker()) << path;
    }
}

TEST_F(LaunchMode, BatchFileArgumentsTheInterpreterWouldActOn) {
    if (!searchAddsExtensions()) GTEST_SKIP() << "batch files are a Windows matter";
    std::string script = writeMarkerScript(root, "tool", root / "marker");
    launchCase c = base;
    c.Program = nativePath(root / script);
    for (const char* argument : {"a&echo x>injected", "a|b", "%PATH%", "a^b", "\"", "a\nb", "(x)", "!x!"}) {
        c.Args = {argument};
        programRun run = launch(requestText(c));
        EXPECT_EQ(run.Status, 126u) << argument;
        EXPECT_EQ(run.Errors, refusedLine) << argument;
        EXPECT_FALSE(anyMarker()) << argument;
        EXPECT_FALSE(fs::exists(root / "injected")) << argument;
    }
    // Found by the search, named in another case, or with trailing dots and spaces: still a batch file.
    for (std::string program : {std::string("tool"), nativePath(root / "TOOL.BAT"), nativePath(root / "tool.bat. .")}) {
        c.Program = program;
        c.Args = {"a&b"};
        programRun run = launch(requestText(c), {{"PATH", nativePath(root)}});
        EXPECT_EQ(run.Errors, refusedLine) << program;
        EXPECT_FALSE(anyMarker()) << program;
    }
    // Plain arguments, spaces included, reach it.
    c.Program = nativePath(root / script);
    c.Args = {"plain", "with space", ""};
    programRun run = launch(requestText(c));
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_TRUE(fs::exists(root / "marker"));
}

}  // namespace
}  // namespace rooted::testing
