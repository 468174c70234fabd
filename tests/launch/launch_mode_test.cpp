// The real program in launch mode: exit statuses, the working directory, standard input, links on
// the launch path, and every class of refusal, each shown to start nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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

// A run that never started proves nothing, least of all that something was refused, so it fails
// the test with the reason.
programRun launch(std::string_view input, const std::vector<environmentChange>& changes = {},
                  const fs::path& workingDirectory = {}) {
    programRun run = runRooted({"--exec"}, input, changes, workingDirectory);
    if (!run.Started) ADD_FAILURE() << "the test could not start rooted: " << run.StartFailure;
    return run;
}

// Whether `path` exists within a minute.
// Waits up to a minute: 600 looks a tenth of a second apart, and never past a minute by the clock.
// Under Wine both bounds were seen to fail alone, sleeps returning at once and the clock not
// passing the deadline; each ends the wait where the other does not.
bool appears(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 600 && !fs::exists(path) && std::chrono::steady_clock::now() < deadline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(path);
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

    // Starts `command` through rooted, ends rooted in each way this system can, and expects the
    // caller's output to end within `bound` each time.
    void expectOutputEndsWithRooted(const std::string& command, std::chrono::seconds bound, const char* what) const {
        launchCase c = base;
        c.Args = {shell.Flag, command};
        const char* names[] = {"asked to terminate", "interrupted", "hung up on", "ended outright"};
        for (stopKind kind : {stopKind::terminate, stopKind::interrupt, stopKind::hangUp, stopKind::outright}) {
            if (!systemCanStop(kind)) continue;
            backgroundRun run = startRooted({"--exec"}, requestText(c));
            ASSERT_TRUE(readOutputUntil(*run, "started")) << outputSoFar(*run);
            stopRooted(*run, kind);
            waitForRooted(*run);
            EXPECT_TRUE(outputEndsWithin(*run, bound)) << what << " outlived rooted " << names[static_cast<int>(kind)];
        }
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

// Windows takes no current directory longer than MAX_PATH, so such a launch directory is refused
// there rather than handed over in a form the program could not use; Linux enters it by handle.
TEST_F(LaunchMode, ALaunchDirectoryBeyondTheClassicPathLimit) {
    std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f') +
                       "/" + std::string(60, 'g') + "/" + std::string(60, 'h');
    tree.directory("root/" + deep);
    ASSERT_GT(nativePath(root / deep).size(), 259u);
    programRun run = launch(requestText(writingMarker(deep)));
    if (searchAddsExtensions()) {
        // The refusal comes before anything is started.
        EXPECT_EQ(run.Status, 126u);
        EXPECT_EQ(run.Errors, refusedLine);
    } else {
        EXPECT_EQ(run.Status, 0u) << run.Errors;
        EXPECT_TRUE(fs::exists(root / deep / "marker"));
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

// A program whose file is there but cannot be started (here: a script whose interpreter is
// missing, which exec reports as a missing file) is no program that could not be found.
TEST_F(LaunchMode, AStartThatFailsWithTheFileThereIsARefusal) {
    if (searchAddsExtensions()) GTEST_SKIP() << "the missing-interpreter case is a Linux one";
    tree.file("root/tool", "#!/nonexistent/interpreter\n");
    fs::permissions(root / "tool", fs::perms::owner_all);
    launchCase c = base;
    c.Program = nativePath(root / "tool");
    c.Args = {};
    programRun run = launch(requestText(c));
    EXPECT_EQ(run.Status, 126u);
    EXPECT_EQ(run.Errors, refusedLine);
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

TEST_F(LaunchMode, BatchFileArgumentsNoQuotingCarries) {
    if (!searchAddsExtensions()) GTEST_SKIP() << "batch files are a Windows matter";
    std::string script = writeMarkerScript(root, "tool", root / "marker");
    launchCase c = base;
    c.Program = nativePath(root / script);
    for (const char* argument : {"%PATH%", "a%b", "\"", "a\"&echo x>injected", "a\nb", "a\r\necho x>injected"}) {
        c.Args = {argument};
        programRun run = launch(requestText(c));
        ASSERT_TRUE(run.Started) << argument;
        EXPECT_EQ(run.Status, 126u) << argument;
        EXPECT_EQ(run.Errors, refusedLine) << argument;
        EXPECT_FALSE(anyMarker()) << argument;
        EXPECT_FALSE(fs::exists(root / "injected")) << argument;
    }
    // Found by the search, named in another case, or with trailing dots and spaces: still a batch file.
    for (std::string program : {std::string("tool"), nativePath(root / "TOOL.BAT"), nativePath(root / "tool.bat. .")}) {
        c.Program = program;
        c.Args = {"100%"};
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
    // Only the file the search resolved ever runs, whatever its path holds between the quotation
    // marks it is given; a path with a character that acts even there is refused.
    tree.file("root/a&b (x86)/tool.bat", "@echo [%~1]\r\n");
    tree.file("root/100%/tool.bat", "@echo ran> marker\r\n");
    c.Args = {"one"};
    c.Program = nativePath(root / "a&b (x86)" / "tool.bat");
    run = launch(requestText(c));
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    EXPECT_EQ(run.Output, "[one]\r\n");
    c.Program = nativePath(root / "100%" / "tool.bat");
    run = launch(requestText(c));
    EXPECT_EQ(run.Errors, refusedLine);
}

// The interpreter splits an unquoted argument at its delimiters and reads no backslash as an
// escape, so each argument must reach %~1 exactly as it was given.
TEST_F(LaunchMode, BatchFileArgumentsArriveWhole) {
    if (!searchAddsExtensions()) GTEST_SKIP() << "batch files are a Windows matter";
    tree.file("root/args.bat", "@echo [%~1] [%~2] [%~3]\r\n");
    struct row {
        std::vector<std::string> Args;
        const char* Output;
    };
    const row rows[] = {
        {{"a,b"}, "[a,b] [] []"},
        {{"a;b", "c=d"}, "[a;b] [c=d] []"},
        {{"--name=value", "x"}, "[--name=value] [x] []"},
        {{"a b\\", "c\\"}, "[a b\\] [c\\] []"},
        {{R"(C:\dir\)", "", "last"}, R"([C:\dir\] [] [last])"},
        {{"tab\there"}, "[tab\there] [] []"},
    };
    launchCase c = base;
    c.Program = nativePath(root / "args.bat");
    for (const row& r : rows) {
        c.Args = r.Args;
        programRun run = launch(requestText(c));
        EXPECT_EQ(run.Status, 0u) << r.Output << ": " << run.Errors;
        EXPECT_EQ(run.Output, std::string(r.Output) + "\r\n");
    }
}

// With delayed expansion off, the interpreter's own characters are literal inside the quotation
// marks each such argument gets; %1 gives the argument back with them.
TEST_F(LaunchMode, BatchFileArgumentsMayHoldTheInterpretersOwnCharacters) {
    if (!searchAddsExtensions()) GTEST_SKIP() << "batch files are a Windows matter";
    tree.file("root/quoted.bat", "@echo [%1] [%2]\r\n");
    struct row {
        std::vector<std::string> Args;
        const char* Output;
    };
    const row rows[] = {
        {{"Tom & Jerry", R"(C:\Program Files (x86)\x)"}, R"*(["Tom & Jerry"] ["C:\Program Files (x86)\x"])*"},
        {{"a&echo x>injected", "a|b"}, R"(["a&echo x>injected"] ["a|b"])"},
        {{"a<b", "a^b"}, R"(["a<b"] ["a^b"])"},
        {{"(x)", "!PATH!"}, R"*(["(x)"] ["!PATH!"])*"},
    };
    launchCase c = base;
    c.Program = nativePath(root / "quoted.bat");
    for (const row& r : rows) {
        c.Args = r.Args;
        programRun run = launch(requestText(c));
        EXPECT_EQ(run.Status, 0u) << r.Output << ": " << run.Errors;
        EXPECT_EQ(run.Output, std::string(r.Output) + "\r\n");
        EXPECT_FALSE(fs::exists(root / "injected")) << r.Output;
    }
}

// A bare name that the search resolves to a batch file on PATH must not be looked up again by the
// interpreter, whose own search would begin in the launch directory.
TEST_F(LaunchMode, TheBatchFileTheSearchFoundIsTheOneThatRuns) {
    if (!searchAddsExtensions()) GTEST_SKIP() << "batch files are a Windows matter";
    tree.file("root/bin/tool.bat", "@echo from PATH\r\n");
    tree.file("root/tool.cmd", "@echo planted in the launch directory\r\n");
    tree.file("root/tool.bat", "@echo planted in the launch directory\r\n");
    launchCase c = base;
    c.Program = "tool";
    for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
        c.Args = args;
        // The interpreter is the system's own, whatever ComSpec says.
        programRun run = launch(requestText(c), {{"PATH", nativePath(root / "bin")},
                                                 {"ComSpec", nativePath(root / "tool.cmd")}});
        EXPECT_EQ(run.Status, 0u) << run.Errors;
        EXPECT_EQ(run.Output, "from PATH\r\n");
    }
    // It runs in the launch directory all the same.
    tree.file("root/bin/where.bat", "@cd\r\n");
    c.Program = "where";
    c.Args = {};
    programRun run = launch(requestText(c), {{"PATH", nativePath(root / "bin")}});
    EXPECT_EQ(run.Output, nativePath(root) + "\r\n");
}

// Ending rooted before its program has ended ends the program too, so that nothing it started
// keeps running, holding the caller's pipes.
TEST_F(LaunchMode, EndingRootedEndsItsProgram) {
    expectOutputEndsWithRooted(longRunningCommand(), std::chrono::seconds(30), "the program");
}

// Whatever way rooted is ended, what the program started ends with it, inside the program's process
// group or out of it: the caller's pipes close once rooted is gone. Each process would hold them
// for a minute.
TEST_F(LaunchMode, EndingRootedEndsEverythingTheProgramStarted) {
    expectOutputEndsWithRooted(programTreeCommand(), std::chrono::seconds(10), "what the program started");
}

// A terminating signal sent to rooted reaches the program itself, which may end as it sees fit;
// rooted then passes on the status the program chose.
TEST_F(LaunchMode, TerminatingSignalsArePassedOnToTheProgram) {
    if (searchAddsExtensions()) GTEST_SKIP() << "signals are a Linux matter";
    launchCase c = base;
    c.Args = {shell.Flag, "trap 'echo passed on; exit 7' TERM INT HUP; echo started; "
                          "while :; do sleep 0.1; done"};
    for (stopKind kind : {stopKind::terminate, stopKind::interrupt, stopKind::hangUp}) {
        backgroundRun run = startRooted({"--exec"}, requestText(c));
        ASSERT_TRUE(readOutputUntil(*run, "started")) << outputSoFar(*run);
        stopRooted(*run, kind);
        EXPECT_EQ(waitForRooted(*run), 7u) << static_cast<int>(kind);
        EXPECT_TRUE(outputEndsWithin(*run, std::chrono::seconds(30)));
        EXPECT_NE(outputSoFar(*run).find("passed on"), std::string::npos) << static_cast<int>(kind);
    }
}

// What the program leaves running after it has ended normally is the program's business, and is
// left alone when rooted exits.
TEST_F(LaunchMode, ANormalEndLeavesWhatTheProgramStartedRunning) {
    launchCase c = base;
    c.Args = {shell.Flag, backgroundCommand(tree.at("scripts"), root / "go", root / "marker")};
    programRun run = launch(requestText(c));
    ASSERT_EQ(run.Status, 0u) << run.Errors;
    tree.file("root/go", "");
    EXPECT_TRUE(appears(root / "marker")) << "the program's background process did not survive rooted";
}

}  // namespace
}  // namespace rooted::testing
