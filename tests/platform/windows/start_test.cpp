// What a program start on Windows hands to CreateProcessW: the working directory's form, the
// environment block's order, and the rest as the launch code built it.
#include "platform/windows/start.h"

#include "launch/lookup.h"
#include "support/fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace rooted {
namespace {

std::wstring blockOf(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const std::wstring& e : entries) block += e + L'\0';
    return block + L'\0';
}

std::vector<std::wstring> entriesOf(const std::wstring& block) {
    std::vector<std::wstring> out;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        std::size_t end = block.find(L'\0', at);
        out.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(WindowsStart, EnvironmentBlockIsSortedByNameWithSystemRootAdded) {
    struct row {
        std::vector<std::wstring> Given;
        std::vector<std::wstring> Block;
    };
    const row rows[] = {
        // Added where it sorts, not at the end; "_" sorts after the letters once they are upper case.
        {{L"=C:=C:\\work", L"Path=C:\\bin", L"SystemDrive=C:", L"SYSTEM_TOOLS=x", L"TEMP=C:\\t"},
         {L"=C:=C:\\work", L"Path=C:\\bin", L"SystemDrive=C:", L"SYSTEMROOT=C:\\Windows", L"SYSTEM_TOOLS=x", L"TEMP=C:\\t"}},
        // A block that came unsorted leaves sorted, names compared without regard to case.
        {{L"b=2", L"A=1", L"a_b=3", L"AB=4"}, {L"A=1", L"AB=4", L"a_b=3", L"b=2", L"SYSTEMROOT=C:\\Windows"}},
        // One already there, in any case, is kept and not doubled.
        {{L"TEMP=t", L"SystemRoot=D:\\Win"}, {L"SystemRoot=D:\\Win", L"TEMP=t"}},
        {{}, {L"SYSTEMROOT=C:\\Windows"}},
    };
    for (const row& r : rows) {
        std::wstring given = blockOf(r.Given);
        std::wstring block = environmentBlock(r.Given.empty() ? nullptr : given.c_str(), L"C:\\Windows");
        EXPECT_EQ(entriesOf(block), r.Block);
        EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
    }
    EXPECT_EQ(environmentBlock(nullptr, L""), std::wstring(2, L'\0'));
}

// Wine strips the \\?\ prefix from a current directory by itself, so only this seam shows what the
// system is actually given.
TEST(WindowsStart, WorkingDirectoryIsHandedOverInTheFormACurrentDirectoryTakes) {
    programStart start;
    start.Application = R"(C:\Windows\system32\cmd.exe)";
    start.CommandLine = R"(C:\Windows\system32\cmd.exe /s /c ""C:\tools\run.bat" x")";
    struct row {
        std::string Final;
        const wchar_t* Directory;  // null when the start is refused
    };
    const row rows[] = {
        {R"(\\?\C:\Users\dev\work)", L"C:\\Users\\dev\\work\\"},
        {R"(\\?\UNC\server\share\work)", L"\\\\server\\share\\work\\"},
        {R"(\\?\C:\work\dir.)", nullptr},
        {std::string(R"(\\?\C:\)") + std::string(300, 'x'), nullptr},
    };
    const std::wstring environment = blockOf({L"A=1"});
    for (const row& r : rows) {
        start.DirectoryPath = r.Final;
        result<startParameters> p = startParametersFor(start, environment.c_str(), L"C:\\Windows");
        if (r.Directory == nullptr) {
            EXPECT_FALSE(p.ok()) << r.Final;
            EXPECT_NE(p.Error.Kind, errorKind::notFound) << r.Final;
            continue;
        }
        ASSERT_TRUE(p.ok()) << r.Final;
        EXPECT_EQ(p.Value.Directory, r.Directory);
        EXPECT_EQ(p.Value.Application, L"C:\\Windows\\system32\\cmd.exe");
        EXPECT_EQ(p.Value.CommandLine, L"C:\\Windows\\system32\\cmd.exe /s /c \"\"C:\\tools\\run.bat\" x\"");
        EXPECT_EQ(entriesOf(p.Value.Environment), (std::vector<std::wstring>{L"A=1", L"SYSTEMROOT=C:\\Windows"}));
    }
}

// CreateProcessW answers a working directory that is gone with ERROR_DIRECTORY, which the error
// space files as "does not exist"; the program itself is there, so it is no missing program.
TEST(WindowsStart, AStartInAVanishedDirectoryIsNoMissingProgram) {
    testing::tempTree tree;
    tree.directory("gone");
    programStart start;
    start.Application = commandInterpreter();
    start.Arguments = {"cmd", "/c", "exit 0"};
    start.CommandLine = "cmd /c \"exit 0\"";
    start.DirectoryPath = "\\\\?\\" + testing::nativePath(tree.at("gone"));
    std::filesystem::remove(tree.at("gone"));
    result<std::uint32_t> status = runProgram(start);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.Error.Code, ERROR_DIRECTORY);
    EXPECT_EQ(status.Error.Kind, errorKind::notFound);
    EXPECT_FALSE(programGone(status.Error, start.Application, systemSearchFiles()))
        << "code " << status.Error.Code;
}

}  // namespace
}  // namespace rooted
