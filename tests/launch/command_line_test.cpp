// Table test of Windows command-line quoting.
#include "launch/command_line.h"

#include <gtest/gtest.h>

namespace rooted {
namespace {

TEST(CommandLine, QuotesEachArgument) {
    struct row {
        const char* Argument;
        const char* Quoted;
    };
    const row rows[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(a\b)", R"(a\b)"},
        {R"(a\\b c)", R"("a\\b c")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(end\)", R"(end\)"},
        {R"(end \)", R"("end \\")"},
        {R"(end \\)", R"("end \\\\")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(")", R"(\")"},
        {R"(\)", R"(\)"},
        {" ", R"(" ")"},
        {"a\nb", "a\nb"},
    };
    for (const row& r : rows) {
        std::string out;
        appendQuotedArgument(out, r.Argument);
        EXPECT_EQ(out, r.Quoted) << "argument: " << r.Argument;
    }
}

TEST(CommandLine, ProgramFirstThenArgumentsJoinedBySpaces) {
    EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\tool.exe)", {"", "x y", "z"}),
              R"("C:\Program Files\tool.exe" "" "x y" z)");
    EXPECT_EQ(windowsCommandLine("tool", {}), "tool");
}

}  // namespace
}  // namespace rooted

namespace rooted {
namespace {

TEST(BatchFile, RecognisedByNameWhateverTheCaseAndTrailingDotsOrSpaces) {
    struct row {
        const char* Path;
        bool Batch;
    };
    const row rows[] = {
        {R"(C:\tools\run.bat)", true},  {R"(C:\tools\RUN.Cmd)", true},
        {R"(C:\tools\x.bat. .)", true}, {"x.bat...", true},
        {R"(\\?\C:\a\x.CMD )", true},   {"x.bat/", true},
        {R"(C:\tools\run.exe)", false}, {R"(C:\tools\run.bat.exe)", false},
        {R"(C:\x.bat\run.exe)", false}, {"batch", false},
        {"x.ba", false},                {"xbat", false},
    };
    for (const row& r : rows) EXPECT_EQ(isBatchFile(r.Path), r.Batch) << r.Path;
}

// Delayed expansion is off and each argument is quoted, so only what no quoting carries is refused.
TEST(BatchFile, OnlyWhatNoQuotingCarriesIsRefused) {
    const char* uncarried[] = {"%PATH%", "100%", "\"", "a\"b", "a\rb", "a\nb"};
    for (const char* argument : uncarried) EXPECT_FALSE(batchArgumentsSafe("run.bat", {"ok", argument})) << argument;
    EXPECT_FALSE(batchArgumentsSafe("run.bat", {std::string("a\0b", 3)}));
    EXPECT_TRUE(batchArgumentsSafe(R"(C:\Program Files\run.bat)",
                                   {"", "plain", "with space", "tab\there", R"(C:\dir\)", "a=b,c;d", "*?",
                                    "Tom & Jerry", R"(C:\Program Files (x86)\x)", "a|b", "a<b>c", "a^b",
                                    "(", ")", "!x!", "wow!"}));
    for (const char* path : {R"(C:\100%\run.bat)", R"(C:\%TEMP%\run.bat)"})
        EXPECT_FALSE(batchArgumentsSafe(path, {})) << path;
    for (const char* path : {R"(C:\Program Files (x86)\run.bat)", R"(C:\a&b\run.bat)", R"(C:\a^b\run.bat)",
                             R"(C:\wow!\run.bat)"})
        EXPECT_TRUE(batchArgumentsSafe(path, {})) << path;
}

TEST(BatchFile, NoNetworkDirectory) {
    for (const char* path : {R"(\\?\UNC\server\share\work)", R"(\\?\unc\server\share)", R"(\\server\share\work)"})
        EXPECT_FALSE(batchDirectoryUsable(path)) << path;
    for (const char* path : {R"(\\?\C:\work)", R"(\\?\Z:\)", R"(C:\work)"})
        EXPECT_TRUE(batchDirectoryUsable(path)) << path;
}

TEST(BatchFile, ArgumentsArriveWholeThroughTheInterpreter) {
    struct row {
        const char* Argument;
        const char* Written;
    };
    const row rows[] = {
        {"plain", "plain"},          {"", R"("")"},
        {"a b", R"("a b")"},         {"a\tb", "\"a\tb\""},
        {"a,b", R"("a,b")"},         {"a;b", R"("a;b")"},
        {"a=b", R"("a=b")"},         {"a\x0b" "b", "\"a\x0b" "b\""},
        {"a\x0c" "b", "\"a\x0c" "b\""},
        {R"(a b\)", R"("a b\")"},    {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(a\\)", R"(a\\)"},        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"--name=x", R"("--name=x")"}, {"-x/y:z", "-x/y:z"},
        {"Tom & Jerry", R"("Tom & Jerry")"}, {"a|b<c>d^e", R"("a|b<c>d^e")"},
        {"(x86)", "\"(x86)\""},     {"!x!", R"("!x!")"},
    };
    for (const row& r : rows) {
        std::string out;
        appendBatchArgument(out, r.Argument);
        EXPECT_EQ(out, r.Written) << r.Argument;
    }
}

// The switches keep the registry out of the run: no AutoRun command, and extensions and delayed
// expansion as the quoting needs them, whatever the machine's settings.
TEST(BatchFile, CommandLineNamesTheResolvedFileForTheInterpreter) {
    EXPECT_EQ(batchCommandLine(R"(C:\Windows\system32\cmd.exe)", R"(C:\Program Files\tools\run.bat)",
                               {"a,b", "plain", ""}),
              R"(C:\Windows\system32\cmd.exe /d /e:on /v:off /s /c ""C:\Program Files\tools\run.bat" "a,b" plain """)");
    EXPECT_EQ(batchCommandLine(R"(C:\Win dows\cmd.exe)", R"(C:\t\run.cmd)", {}),
              R"("C:\Win dows\cmd.exe" /d /e:on /v:off /s /c ""C:\t\run.cmd"")");
}

}  // namespace
}  // namespace rooted
