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
