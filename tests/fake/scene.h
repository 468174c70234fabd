// The tree most fake-platform tests share: an approved root holding every kind of object NTFS
// can show, with a sentinel beside it that nothing may reach.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "boundary/identity.h"
#include "text/reparse_data.h"
#include "fake/tree.h"
#include "platform/files.h"
#include "support/sha256.h"

namespace rooted::testing {

inline constexpr const char* rootPath = "C:\\work\\root";

inline void buildScene() {
    fake::reset();
    fake::directory("C:\\work");
    fake::directory("C:\\work\\root");
    fake::directory("C:\\work\\outside");
    fake::file("C:\\work\\outside\\secret.txt", "SECRET");
    fake::file("C:\\work\\root\\notes.txt", "notes");
    fake::directory("C:\\work\\root\\a");
    fake::directory("C:\\work\\root\\a\\b");
    fake::file("C:\\work\\root\\a\\b\\file.txt", "inner");
    fake::symlink("C:\\work\\root\\a\\up", "..\\notes.txt", true, false);
    fake::symlink("C:\\work\\root\\rel", "a", true, true);
    fake::symlink("C:\\work\\root\\relfile", "notes.txt", true, false);
    fake::symlink("C:\\work\\root\\inner", "a\\..\\notes.txt", true, false);
    fake::symlink("C:\\work\\root\\climb", "..\\outside\\secret.txt", true, false);
    fake::symlink("C:\\work\\root\\absInside", "C:\\work\\root\\a", false, true);
    fake::symlink("C:\\work\\root\\fromVolume", "\\work\\root\\a", true, true);
    fake::junction("C:\\work\\root\\juncInside", "C:\\work\\root\\a");
    fake::junction("C:\\work\\root\\juncOutside", "C:\\work\\outside");
    fake::mountVolume("C:\\work\\root\\mnt");
    fake::reparsePoint("C:\\work\\root\\cloud.txt", reparseTag::cloud, false);
    fake::reparsePoint("C:\\work\\root\\clouddir", reparseTag::cloud, true);
    fake::reparsePoint("C:\\work\\root\\app.exe", reparseTag::appExecLink, false);
    fake::reparsePoint("C:\\work\\root\\wsl", reparseTag::lxSymlink, false);
    fake::reparsePoint("C:\\work\\root\\dedup.bin", reparseTag::dedup, false);
    fake::file("C:\\work\\root\\held.txt", "held");
    fake::holdUnshared("C:\\work\\root\\held.txt");
    // Eight links in a chain end at notes.txt; nine is one too many.
    for (int i = 1; i <= 9; ++i) {
        std::string next = i == 8 ? std::string("notes.txt") : std::string("c").append(std::to_string(i + 1));
        fake::symlink(std::string("C:\\work\\root\\c").append(std::to_string(i)), next, true, false);
    }
    fake::symlink("C:\\work\\root\\d1", "c1", true, false);
}

inline ownedHandle openFake(std::string_view path) {
    auto opened = openAbsoluteDirectory(path);
    EXPECT_TRUE(opened.ok()) << path;
    return std::move(opened.Value);
}

// The identity of a directory as `init` and the launch request give it, from the tree's own
// record of the object rather than through the code under test.
inline identityText identityAt(std::string_view path) {
    return identityText{std::to_string(fake::serialOf(path)), std::to_string(fake::indexOf(path))};
}

// The digest `inspect` must report: SHA-256 of "dev:ino", by the tests' own SHA-256.
inline std::string digestAt(std::string_view path) {
    identityText id = identityAt(path);
    return sha256Hex(id.Dev + ":" + id.Ino);
}

}  // namespace rooted::testing
