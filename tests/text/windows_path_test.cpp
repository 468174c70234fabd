// Table tests of the lexical path functions.
#include "text/windows_path.h"

#include <gtest/gtest.h>

namespace rooted {
namespace {

constexpr auto win = pathFlavour::windows;
constexpr auto posix = pathFlavour::posix;

TEST(WindowsPath, VolumePart) {
    struct row {
        const char* Path;
        const char* Volume;
    };
    const row rows[] = {
        {R"(\\?\C:\Users\dev\work)", R"(\\?\C:)"},
        {R"(\\?\C:\)", R"(\\?\C:)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        {R"(\\?\UNC\server\share\dir\x)", R"(\\?\UNC\server\share)"},
        {R"(\\?\unc\server\share\dir)", R"(\\?\unc\server\share)"},
        {R"(\\?\Unc\server\share)", R"(\\?\Unc\server\share)"},
        {R"(\\?\UNC\server)", R"(\\?\UNC\server)"},
        {R"(\\?\Volume{1234}\dir)", R"(\\?\Volume{1234})"},
        {R"(\\?\UNCX\dir)", R"(\\?\UNCX)"},
        {R"(\\.\C:\dir)", R"(\\.\C:)"},
        {R"(\\server\share\dir)", R"(\\server\share)"},
        {R"(//server/share/dir)", R"(//server/share)"},
        {R"(C:\dir)", "C:"},
        {"c:dir", "c:"},
        {R"(\dir)", ""},
        {"dir", ""},
        {"", ""},
        {"1:dir", ""},
    };
    for (const row& r : rows) EXPECT_EQ(volumePart(r.Path, win), r.Volume) << r.Path;
    EXPECT_EQ(volumePart("/home/dev", posix), "");
    EXPECT_EQ(volumePart("C:/x", posix), "");
}

TEST(WindowsPath, VolumeRoot) {
    EXPECT_EQ(volumeRoot(R"(\\?\C:\Users\dev)"), R"(\\?\C:\)");
    EXPECT_EQ(volumeRoot(R"(\\?\UNC\server\share\a)"), R"(\\?\UNC\server\share\)");
    EXPECT_EQ(volumeRoot("/home/dev", posix), "/");
}

TEST(WindowsPath, CleanAndJoin) {
    struct row {
        const char* Base;
        const char* Name;
        const char* Joined;
    };
    const row windowsRows[] = {
        {R"(\\?\C:\)", "Users", R"(\\?\C:\Users)"},
        {R"(\\?\C:\Users)", "dev", R"(\\?\C:\Users\dev)"},
        {R"(\\?\C:\Users\)", "dev", R"(\\?\C:\Users\dev)"},
        {R"(\\?\C:\Users)", R"(.\a\\b/c\)", R"(\\?\C:\Users\a\b\c)"},
        {R"(\\?\C:\Users)", R"(a\..\..\..\b)", R"(\\?\C:\b)"},
        {R"(\\?\UNC\server\share\)", "dir", R"(\\?\UNC\server\share\dir)"},
        {R"(\\?\UNC\server\share)", "dir", R"(\\?\UNC\server\share\dir)"},
        {R"(\\?\UNC\server\share\)", "..", R"(\\?\UNC\server\share\)"},
        {"C:", "x", "C:x"},
        {"C:", "..", "C:.."},
        {"a", R"(..\..\b)", R"(..\b)"},
        {"a", "..", "."},
        {"", "", "."},
        {"a/b", "", R"(a\b)"},
    };
    for (const row& r : windowsRows)
        EXPECT_EQ(joinPath(r.Base, r.Name, win), r.Joined) << r.Base << " + " << r.Name;
    const row posixRows[] = {
        {"/", "home", "/home"},
        {"/home/", "dev", "/home/dev"},
        {"/home", "./a//b/", "/home/a/b"},
        {"/home", "../../..", "/"},
        {"/home", R"(a\b)", R"(/home/a\b)"},
        {"a", "../../b", "../b"},
    };
    for (const row& r : posixRows)
        EXPECT_EQ(joinPath(r.Base, r.Name, posix), r.Joined) << r.Base << " + " << r.Name;
    EXPECT_EQ(cleanPath("C:/a/./b/../c", win), R"(C:\a\c)");
}

TEST(WindowsPath, RelativePath) {
    struct row {
        pathFlavour Flavour;
        const char* Base;
        const char* Target;
        const char* Relative;  // null: fails
    };
    const row rows[] = {
        {win, R"(\\?\C:\)", R"(\\?\C:\Users\dev\work)", R"(Users\dev\work)"},
        {win, R"(\\?\C:\)", R"(\\?\C:\)", "."},
        {win, R"(\\?\c:\)", R"(\\?\C:\Users)", "Users"},
        {win, R"(\\?\C:\users\DEV)", R"(\\?\C:\Users\dev\Work)", "Work"},
        // Simple case folding, not ASCII only: the Kelvin sign matches k, sharp s never matches ss.
        {win, "C:\\\xE2\x84\xAA", "C:\\k\\x", "x"},
        {win, "C:\\ss", "C:\\\xC3\x9F\\x", R"(..\ß\x)"},
        {win, R"(\\?\C:\a\b)", R"(\\?\C:\a\c)", R"(..\c)"},
        {win, R"(\\?\UNC\server\share\)", R"(\\?\unc\SERVER\share\d)", "d"},
        {win, R"(\\?\C:\)", R"(\\?\D:\x)", nullptr},
        {win, R"(\\?\UNC\server\share\)", R"(\\?\UNC\server\other\x)", nullptr},
        {win, R"(\\?\C:\)", R"(C:\x)", nullptr},
        {win, R"(C:\)", "C:x", nullptr},
        {win, "..", "x", nullptr},
        {posix, "/", "/home/dev/work", "home/dev/work"},
        {posix, "/", "/", "."},
        {posix, "/Home", "/home/x", "../home/x"},
        {posix, "/", "rel", nullptr},
    };
    for (const row& r : rows) {
        result<std::string> got = relativePath(r.Base, r.Target, r.Flavour);
        if (r.Relative == nullptr) {
            EXPECT_FALSE(got.ok()) << r.Base << " -> " << r.Target << " gave " << got.Value;
        } else {
            ASSERT_TRUE(got.ok()) << r.Base << " -> " << r.Target;
            EXPECT_EQ(got.Value, r.Relative) << r.Base << " -> " << r.Target;
        }
    }
}

TEST(WindowsPath, LastElement) {
    struct row {
        const char* Path;
        const char* Last;
    };
    const row rows[] = {
        {R"(\\?\C:\Users\dev)", "dev"}, {R"(C:\a\b.bat\)", "b.bat"}, {"C:x.exe", "x.exe"},
        {R"(\\?\C:\)", ""},             {"a/b", "b"},                {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(lastElement(r.Path, win), r.Last) << r.Path;
    EXPECT_EQ(lastElement(R"(/usr/a\b)", posix), R"(a\b)");
}

}  // namespace
}  // namespace rooted

namespace rooted {
namespace {

TEST(WindowsPath, CurrentDirectoryForm) {
    struct row {
        std::string Final;
        const char* Form;  // null when the path has none
    };
    const std::string longElement(120, 'x');
    const row rows[] = {
        {R"(\\?\C:\Users\dev\work)", R"(C:\Users\dev\work\)"},
        {R"(\\?\c:\)", R"(c:\)"},
        {R"(\\?\C:)", R"(C:\)"},
        {R"(\\?\Z:\tmp\a b\)", R"(Z:\tmp\a b\)"},
        {R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir\)"},
        {R"(\\?\unc\server\share)", R"(\\server\share\)"},
        {R"(\\?\UNC\server)", nullptr},
        {R"(\\?\Volume{8f3c1b2a-0000-0000-0000-100000000000}\dir)", nullptr},
        {R"(\\.\C:\dir)", nullptr},
        {R"(C:\dir)", nullptr},
        // Win32 normalisation would drop the trailing dot or space and name another directory.
        {R"(\\?\C:\work\dir.)", nullptr},
        {R"(\\?\C:\work\dir \sub)", nullptr},
        {R"(\\?\C:\work\..\x)", nullptr},
        {R"(\\?\C:\work\.\x)", nullptr},
        {R"(\\?\C:\work\\x)", nullptr},
        // 259 UTF-16 units with the closing backslash fit beside the terminating null; 260 do not.
        {"\\\\?\\C:\\" + longElement + "\\" + std::string(135, 'y'), nullptr},
        {"\\\\?\\C:\\" + longElement + "\\" + std::string(134, 'y'), "fits"},
        // Counted in UTF-16 units, not bytes: 134 two-byte letters are 134 units.
        {"\\\\?\\C:\\" + longElement + "\\" + [] { std::string s; for (int i = 0; i < 134; ++i) s += "\xc3\xa9"; return s; }(), "fits"},
    };
    for (const row& r : rows) {
        result<std::string> form = currentDirectoryForm(r.Final);
        if (r.Form == nullptr) {
            EXPECT_FALSE(form.ok()) << r.Final << " gave " << form.Value;
        } else if (std::string_view(r.Form) == "fits") {
            EXPECT_TRUE(form.ok()) << r.Final;
            EXPECT_EQ(form.Value, r.Final.substr(4) + "\\");
        } else {
            EXPECT_TRUE(form.ok()) << r.Final;
            EXPECT_EQ(form.Value, r.Form) << r.Final;
        }
    }
}

}  // namespace
}  // namespace rooted
