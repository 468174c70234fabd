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

TEST(BatchFile, ArgumentsTheInterpreterWouldActOnAreRefused) {
    const char* unsafe[] = {"a&b", "a|b", "a<b", "a>b", "a^b", "%PATH%", "!x!", "(", ")",
                            "\"", "a\rb", "a\nb"};
    for (const char* argument : unsafe) {
        EXPECT_FALSE(batchArgumentsSafe("run.bat", {"ok", argument})) << argument;
        EXPECT_FALSE(batchArgumentsSafe(std::string("C:\\") + argument + "\\run.bat", {})) << argument;
    }
    EXPECT_FALSE(batchArgumentsSafe("run.bat", {std::string("a\0b", 3)}));
    EXPECT_TRUE(batchArgumentsSafe(R"(C:\Program Files\run.bat)",
                                   {"", "plain", "with space", "tab\there", R"(C:\dir\)", "a=b,c;d", "*?"}));
}

}  // namespace
}  // namespace rooted
