// The program search as tables over a made-up filesystem, for both systems' rules, and the
// system's own answers about real files.
#include "launch/lookup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/fixture.h"
#include "support/outcome.h"

namespace rooted {
namespace {

// Runs findProgram against a map from path to file facts, so that the Windows and the POSIX rules
// can both be checked without a disk. filesOf wraps the map in the two callbacks the search needs,
// one for what a path is and one for whether two paths are the same file, and expectRows compares
// a table of rows with the answers. The last two tests leave the map aside: one checks how
// extension lists and search paths are split, the other puts systemSearchFiles to work on a real
// temporary tree.
struct fakeFile {
    candidateInfo Info;
    int Id = 0;  // equal ids are the same file
};

// This and notExecutable differ in the last flag alone. directory() keeps that flag set, so a
// search that looked at it without asking for the type would wrongly accept a directory.
candidateInfo executable() { return {true, false, true, true}; }
candidateInfo notExecutable() { return {true, false, true, false}; }
candidateInfo directory() { return {true, true, false, true}; }

// Both callbacks hold the map by reference, so it has to outlive the result. Paths are matched as
// exact strings, with no folding of case or separators, so a table also fixes the spelling the
// search must probe.
searchFiles filesOf(const std::map<std::string, fakeFile>& files) {
    return {[&files](std::string_view path) {
                auto it = files.find(std::string(path));
                // A path that is not in the map gives default facts, which the search has to read
                // as no such file.
                return it == files.end() ? candidateInfo{} : it->second.Info;
            },
            [&files](std::string_view a, std::string_view b) {
                auto x = files.find(std::string(a)), y = files.find(std::string(b));
                // Both paths must be present, so two missing files do not count as the same one.
                return x != files.end() && y != files.end() && x->second.Id == y->second.Id;
            }};
}

enum class outcome { found, notFound, refused };

struct row {
    const char* Program;
    outcome Outcome;
    const char* Path = "";  // when found
};

// The checks are EXPECTs, so a failing row does not hide the rows after it, and each message names
// the program.
void expectRows(const std::vector<row>& rows, const searchEnvironment& environment,
                std::string_view launchDirectory, const std::map<std::string, fakeFile>& files) {
    searchFiles fs = filesOf(files);
    for (const row& r : rows) {
        result<std::string> got = findProgram(r.Program, launchDirectory, environment, fs);
        switch (r.Outcome) {
        case outcome::found:
            EXPECT_TRUE(got.ok()) << r.Program;
            EXPECT_EQ(got.Value, r.Path) << r.Program;
            break;
        case outcome::notFound:
            EXPECT_FALSE(got.ok()) << r.Program << " gave " << got.Value;
            EXPECT_EQ(got.Error.Kind, errorKind::notFound) << r.Program;
            break;
        case outcome::refused:
            // A refusal is told apart from a plain miss: something was found, but in a place the
            // search may not use.
            EXPECT_FALSE(got.ok()) << r.Program << " gave " << got.Value;
            EXPECT_EQ(got.Error.Kind, errorKind::refused) << r.Program;
            break;
        }
    }
}

TEST(ProgramLookup, WindowsRules) {
    const std::map<std::string, fakeFile> files = {
        {R"(C:\bin\tool.exe)", {executable(), 1}},
        {R"(C:\bin\notes.txt)", {notExecutable(), 5}},
        {R"(C:\quoted;dir\q.cmd)", {executable(), 6}},
        {R"(C:\cwd\only.exe)", {executable(), 7}},
        {R"(C:\cwd\both.exe)", {executable(), 2}},
        {R"(C:\bin\both.exe)", {executable(), 2}},
        {R"(C:\cwd\diff.exe)", {executable(), 3}},
        {R"(C:\bin\diff.exe)", {executable(), 4}},
        {R"(rel\relhit.com)", {executable(), 8}},
        {R"(C:\bin\folder.exe)", {directory(), 9}},
        {R"(C:\bin\folder.exe.com)", {executable(), 10}},
        {R"(C:\bin\order.com)", {executable(), 11}},
        {R"(C:\bin\order.exe)", {executable(), 12}},
        {R"(C:\abs\y.bat)", {executable(), 13}},
        {R"(C:\abs\y.z)", {executable(), 14}},
        {R"(\\?\C:\root\sub\bin\tool.exe)", {executable(), 15}},
        {R"(\\?\C:\root\sub\here.exe)", {executable(), 16}},
    };
    // PathExt stays unset here, so the default extensions apply, in the order .com, .exe, .bat,
    // .cmd.
    searchEnvironment environment;
    environment.Flavour = pathFlavour::windows;
    // Holds C:\bin, an empty entry, the relative rel and a quoted directory whose name contains
    // the separator.
    environment.Path = R"(C:\bin;;rel;"C:\quoted;dir")";
    environment.CurrentDirectory = R"(C:\cwd)";
    const char* launch = R"(\\?\C:\root\sub)";

    // A hit in the current directory is weighed against the one on the path. For "diff" the ids
    // are 3 in C:\cwd and 4 in C:\bin, two different files, so the search refuses. For "both" they
    // are 2 and 2, the same file, so the C:\bin spelling is returned. "only" has no second hit and
    // is refused, not reported as missing.
    expectRows(
        {
            {"tool", outcome::found, R"(C:\bin\tool.exe)"},
            {"tool.exe", outcome::found, R"(C:\bin\tool.exe)"},
            {"notes.txt", outcome::found, R"(C:\bin\notes.txt)"},
            {"q", outcome::found, R"(C:\quoted;dir\q.cmd)"},
            {"order", outcome::found, R"(C:\bin\order.com)"},
            // A directory never counts, though a file with a further extension may.
            {"folder.exe", outcome::found, R"(C:\bin\folder.exe.com)"},
            // Hits in the current directory or a relative entry are never used.
            {"only", outcome::refused},
            {"relhit", outcome::refused},
            {"diff", outcome::refused},
            {"both", outcome::found, R"(C:\bin\both.exe)"},
            {"missing", outcome::notFound},
            {".", outcome::notFound},
            {"..", outcome::notFound},
            // Absolute: an executable extension is used unchanged, unseen; otherwise searched.
            {R"(C:\abs\x.exe)", outcome::found, R"(C:\abs\x.exe)"},
            {R"(c:/abs/x.CMD)", outcome::found, R"(c:/abs/x.CMD)"},
            {R"(\\server\share\t.EXE)", outcome::found, R"(\\server\share\t.EXE)"},
            {R"(\\?\C:\abs\x.com)", outcome::found, R"(\\?\C:\abs\x.com)"},
            {R"(C:\abs\y)", outcome::found, R"(C:\abs\y.bat)"},
            {R"(C:\abs\y.z)", outcome::found, R"(C:\abs\y.z)"},
            {R"(C:\abs\none.z)", outcome::notFound},
            {R"(C:\abs.d\y)", outcome::notFound},
            // A directory part that is not absolute: beneath the launch directory, and refused.
            {R"(bin\tool)", outcome::refused},
            {"bin/tool.exe", outcome::refused},
            {R"(\bin\tool.exe)", outcome::refused},
            {"C:here.exe", outcome::refused},
            {R"(.\here)", outcome::refused},
            {R"(bin\none)", outcome::notFound},
        },
        environment, launch, files);

    // With the current directory out of the search, "only" turns from refused to not found, and
    // "diff" has no rival left to C:\bin\diff.exe.
    environment.NoDefaultCurrentDirectory = true;
    expectRows({{"only", outcome::notFound}, {"diff", outcome::found, R"(C:\bin\diff.exe)"}},
               environment, launch, files);

    // The list now replaces the defaults: q.cmd no longer matches, and order.com is passed over
    // for order.exe. C:\abs\x.com loses its executable extension, so it is looked for on the disk,
    // where the map has none.
    environment.PathExt = ".EXE";
    expectRows({{"q", outcome::notFound}, {"order", outcome::found, R"(C:\bin\order.exe)"},
                {R"(C:\abs\x.com)", outcome::notFound}},
               environment, launch, files);
}

// Names are taken as written, with no extension added. /bin comes first, yet its non-executable
// "plain" and its directory "folder" are passed over for those in /usr/bin. "both" has id 8 in
// /cwd and in /usr/bin, so it is found, while a backslash is an ordinary character and bin\tool is
// just an unknown name.
TEST(ProgramLookup, LinuxRules) {
    const std::map<std::string, fakeFile> files = {
        {"/usr/bin/tool", {executable(), 1}},
        {"/bin/plain", {notExecutable(), 2}},
        {"/usr/bin/plain", {executable(), 3}},
        {"/bin/folder", {directory(), 4}},
        {"/usr/bin/folder", {executable(), 5}},
        {"/cwd/only", {executable(), 6}},
        {"rel/relhit", {executable(), 7}},
        {"/cwd/both", {executable(), 8}},
        {"/usr/bin/both", {executable(), 8}},
        {"/root/sub/bin/tool", {executable(), 9}},
        {"/usr/bin/tool.exe", {executable(), 10}},
    };
    searchEnvironment environment;
    environment.Flavour = pathFlavour::posix;
    environment.Path = "/bin:rel::/usr/bin";
    environment.PathExt = ".EXE";  // no meaning here
    environment.CurrentDirectory = "/cwd";
    expectRows(
        {
            {"tool", outcome::found, "/usr/bin/tool"},
            {"plain", outcome::found, "/usr/bin/plain"},
            {"folder", outcome::found, "/usr/bin/folder"},
            {"only", outcome::refused},
            {"relhit", outcome::refused},
            {"both", outcome::found, "/usr/bin/both"},
            {"tool.exe", outcome::found, "/usr/bin/tool.exe"},
            {"/usr/bin/tool", outcome::found, "/usr/bin/tool"},
            {"/bin/plain", outcome::notFound},
            {"/usr/bin/tool.sh", outcome::notFound},
            {"bin/tool", outcome::refused},
            {"./bin/tool", outcome::refused},
            {"bin/none", outcome::notFound},
            {R"(bin\tool)", outcome::notFound},
            {"..", outcome::notFound},
        },
        environment, "/root/sub", files);
}

TEST(ProgramLookup, ExecutableExtensionsAndPathEntries) {
    using list = std::vector<std::string>;
    // An unset list and an empty one both mean the defaults.
    EXPECT_EQ(executableExtensions(std::nullopt), (list{".com", ".exe", ".bat", ".cmd"}));
    EXPECT_EQ(executableExtensions(""), (list{".com", ".exe", ".bat", ".cmd"}));
    // Extensions come back in lower case with a leading dot, added where it is missing, and empty
    // pieces are dropped.
    EXPECT_EQ(executableExtensions(".COM;EXE;;.Ps1;"), (list{".com", ".exe", ".ps1"}));
    // A list of separators alone is set but holds nothing, so it does not fall back to the
    // defaults.
    EXPECT_EQ(executableExtensions(";"), list{});
    // Quotes are removed wherever they stand, so C:\d"e"f becomes C:\def, and a semicolon between
    // them does not split.
    EXPECT_EQ(pathEntries(R"(C:\a;;"C:\b;c";C:\d"e"f)", pathFlavour::windows),
              (list{R"(C:\a)", R"(C:\b;c)", R"(C:\def)"}));
    // Under POSIX rules the quotes and the semicolon are part of the name; just the colon splits.
    EXPECT_EQ(pathEntries(R"(/a::"/b":/c;d)", pathFlavour::posix), (list{"/a", R"("/b")", "/c;d"}));
}

TEST(ProgramLookup, SystemFilesAnswerForRealFiles) {
    testing::tempTree tree;
    tree.file("tool", "x");
    // Has the same content as tool, so SameFile cannot pass by comparing bytes.
    tree.file("other", "x");
    tree.directory("dir");
    const std::string tool = testing::nativePath(tree.at("tool"));
    searchFiles files = systemSearchFiles();

    candidateInfo file = files.Probe(tool);
    EXPECT_TRUE(file.Exists);
    EXPECT_FALSE(file.Directory);
    EXPECT_TRUE(file.Regular);
    candidateInfo dir = files.Probe(testing::nativePath(tree.at("dir")));
    EXPECT_TRUE(dir.Exists);
    EXPECT_TRUE(dir.Directory);
    EXPECT_FALSE(files.Probe(testing::nativePath(tree.at("missing"))).Exists);

    // A different spelling of one file, which a comparison of the path strings would miss.
    EXPECT_TRUE(files.SameFile(tool, testing::nativePath(tree.at("dir/../tool"))));
    EXPECT_FALSE(files.SameFile(tool, testing::nativePath(tree.at("other"))));
    EXPECT_FALSE(files.SameFile(tool, testing::nativePath(tree.at("missing"))));
}

}  // namespace
}  // namespace rooted
