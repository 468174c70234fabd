// The filesystem primitives beneath a directory handle: one table of cases for every implementation
// of the seam, the real disk's or the scripted NTFS tree's, by the program it is built in.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boundary/identity.h"
#include "platform/crypto.h"
#ifndef _WIN32
#include "platform/posix/sha256.h"
#endif
#include "support/case_tree.h"
#include "support/element.h"
#include "support/outcome.h"

namespace rooted::testing {
namespace {

// Drives the handle-based file operations through a small tree that is built anew for each test.
// The filesTest fixture opens the tree's root, and most tests reach objects beneath it by a single
// name, through open when the error matters and openOk when they just need the handle; listAll
// gathers listings. linksTest adds three symbolic links to the same tree. Where systems differ, as
// in case folding, share modes and mounts, caseBackendHere says what to expect or whether to skip.
// The last two tests, for device names and SHA-256, need no tree.
struct listedEntry {
    std::string Name;
    objectInfo Info;
};

// The entries a listing passes, kept so a test can look at them all.
result<std::vector<listedEntry>> listAll(nativeHandle directory, std::size_t maxEntries) {
    // Each name is copied into a string of its own, since the callback is handed just a view of
    // it.
    std::vector<listedEntry> all;
    auto passed = listDirectory(directory, maxEntries, [&](std::string_view name, const objectInfo& info) {
        all.push_back(listedEntry{std::string(name), info});
    });
    if (!passed.ok()) return passed.Error;
    // The returned count must equal the number of callback calls, so each test that lists through
    // here checks that as well. It is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(passed.Value, all.size());
    return all;
}

// A root holding file.txt ("hello world") and the directory sub, opened as the tests' parent.
class filesTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on Root being
    // open.
    void SetUp() override {
        Tree.file("file.txt", "hello world");
        Tree.directory("sub");
        auto opened = openAbsoluteDirectory(Tree.root());
        ASSERT_TRUE(opened.ok()) << opened.Error.Message;
        Root = std::move(opened.Value);
    }

    // Opens one name relative to Root. The default 0600 gives the owner read and write; the
    // read-only test passes its own value.
    result<openedElement> open(std::string_view name, openMode mode, bool mustBeDirectory = false,
                               unsigned permissions = 0600) {
        return openElement(Root.get(), element(name), mode, mustBeDirectory, permissions);
    }

    // For steps where neither an error nor a link is expected. Either one fails the test but does
    // not stop it, and the handle is handed over as it is.
    ownedHandle openOk(std::string_view name, openMode mode) {
        auto opened = open(name, mode);
        EXPECT_TRUE(opened.ok()) << name << ": " << opened.Error.Message;
        EXPECT_EQ(opened.Value.Link, linkKind::none) << name;
        return std::move(opened.Value.Handle);
    }

    // Declared before Root on purpose: members are destroyed in reverse order, so the root handle
    // is closed before the tree goes away.
    caseTree Tree;
    ownedHandle Root;
};

// An Expected of none asks for success, with a valid handle and no link reported.
struct openCase {
    const char* Name;
    openMode Mode;
    bool MustBeDirectory;
    errorKind Expected;
};

// All rows share one tree, and no row should change it: the two that name new.txt also demand a
// directory, which a write open cannot give, so they fail with wrongType before anything is
// created.
TEST_F(filesTest, openElementByModeAndObject) {
    const openCase cases[] = {
        {"file.txt", openMode::read, false, errorKind::none},
        {"file.txt", openMode::lookup, false, errorKind::none},
        {"file.txt", openMode::writeOpen, false, errorKind::none},
        {"sub", openMode::directory, false, errorKind::none},
        {"sub", openMode::read, false, errorKind::none},
        {"sub", openMode::read, true, errorKind::none},
        {"sub", openMode::lookup, false, errorKind::none},
        {".", openMode::directory, false, errorKind::none},
        {".", openMode::read, false, errorKind::none},
        {"missing", openMode::read, false, errorKind::notFound},
        {"missing", openMode::directory, false, errorKind::notFound},
        {"missing", openMode::lookup, false, errorKind::notFound},
        // An element that has to be a directory and is a file does not exist as one.
        {"file.txt", openMode::directory, false, errorKind::notFound},
        {"file.txt", openMode::read, true, errorKind::notFound},
        {"file.txt", openMode::writeCreate, false, errorKind::exists},
        {"sub", openMode::writeCreate, false, errorKind::exists},
        {"sub", openMode::writeOpen, false, errorKind::wrongType},
        {".", openMode::writeOpen, false, errorKind::wrongType},
        {"new.txt", openMode::writeOpen, true, errorKind::wrongType},
        {"new.txt", openMode::writeCreate, true, errorKind::wrongType},
    };
    for (const auto& c : cases) {
        auto opened = open(c.Name, c.Mode, c.MustBeDirectory);
        // The mode is printed as its number, to tell apart the rows that share a name.
        SCOPED_TRACE(std::string(c.Name) + " mode " + std::to_string(static_cast<int>(c.Mode)) +
                     (c.MustBeDirectory ? " as directory" : ""));
        EXPECT_EQ(outcomeOf(opened.Error), c.Expected);
        if (opened.ok()) {
            EXPECT_TRUE(opened.Value.Handle.valid());
            EXPECT_EQ(opened.Value.Link, linkKind::none);
        }
    }
    // The refused write opens created nothing and left the file alone.
    EXPECT_FALSE(Tree.exists("new.txt"));
    // This also covers the row that opened file.txt for writing and succeeded: opening alone must
    // not truncate.
    EXPECT_EQ(Tree.contents("file.txt"), "hello world");
}

// Where the file system folds case, names that differ in case only name the same object, for
// creating as for opening; elsewhere they are other names.
TEST_F(filesTest, namesDifferingInCaseOnly) {
    // The expectations follow what the backend says of itself, so the same lines hold on both
    // kinds of file system.
    const bool blind = caseBackendHere().CaseBlind;
    SCOPED_TRACE(caseBackendHere().Name);
    const errorKind sameObject = blind ? errorKind::none : errorKind::notFound;
    EXPECT_EQ(outcomeOf(open("FILE.TXT", openMode::read).Error), sameObject);
    EXPECT_EQ(outcomeOf(open("Sub", openMode::directory).Error), sameObject);
    // Where case matters, this really makes a second directory beside sub, and the next line a
    // second file beside file.txt.
    EXPECT_EQ(createDirectory(Root.get(), element("SUB"), 0755).Kind, blind ? errorKind::exists : errorKind::none);
    EXPECT_EQ(outcomeOf(open("File.txt", openMode::writeCreate).Error), blind ? errorKind::exists : errorKind::none);
    // Whichever way the creation went, the original file must not have been opened and emptied in
    // its place.
    EXPECT_EQ(Tree.contents("file.txt"), "hello world");
}

// A file used as the parent gives the same answer as a missing name, so a caller walking down a
// path needs no separate case for it.
TEST_F(filesTest, aFileIsNoParentDirectory) {
    ownedHandle file = openOk("file.txt", openMode::read);
    auto beneath = openElement(file.get(), element("x"), openMode::read, false);
    EXPECT_EQ(outcomeOf(beneath.Error), errorKind::notFound);
}

TEST_F(filesTest, queryInfoReportsTypeAndSize) {
    // The temporary handle lives until the end of the full expression, so it is still open while
    // queryInfo runs.
    auto file = queryInfo(openOk("file.txt", openMode::read).get());
    ASSERT_TRUE(file.ok()) << file.Error.Message;
    EXPECT_TRUE(file.Value.regular());
    // "hello world" is 11 bytes long.
    EXPECT_EQ(file.Value.Size, 11u);

    // A look-up handle gives no access to the content but must still be good enough to ask for the
    // type.
    auto viaLookup = queryInfo(openOk("file.txt", openMode::lookup).get());
    ASSERT_TRUE(viaLookup.ok());
    EXPECT_TRUE(viaLookup.Value.regular());

    // The answer must not depend on which mode the directory was opened with.
    for (auto mode : {openMode::directory, openMode::read, openMode::lookup}) {
        auto dir = queryInfo(openOk("sub", mode).get());
        ASSERT_TRUE(dir.ok()) << dir.Error.Message;
        EXPECT_TRUE(dir.Value.Directory);
        EXPECT_FALSE(dir.Value.Symlink || dir.Value.Irregular);
    }
}

// The one query that serves both must answer as the two separate ones do, object by object.
TEST_F(filesTest, infoAndIdentityTogetherMatchTheSeparateQueries) {
    // Each pair is spelled out because a braced list in a range for needs elements of one type;
    // all three deduce to a const char* with an openMode.
    for (auto [name, mode] : {std::pair{".", openMode::read}, std::pair{"sub", openMode::directory},
                              std::pair{"file.txt", openMode::read}}) {
        ownedHandle handle = openOk(name, mode);
        auto facts = queryInfoAndIdentity(handle.get());
        auto info = queryInfo(handle.get());
        auto id = queryIdentity(handle.get());
        // The identity inside the combined answer is a result of its own, so it can fail while the
        // info succeeds and has to be checked separately.
        ASSERT_TRUE(facts.ok() && facts.Value.Identity.ok() && info.ok() && id.ok()) << name;
        EXPECT_EQ(facts.Value.Info.Directory, info.Value.Directory) << name;
        EXPECT_EQ(facts.Value.Info.regular(), info.Value.regular()) << name;
        EXPECT_EQ(facts.Value.Info.Size, info.Value.Size) << name;
        EXPECT_EQ(facts.Value.Identity.Value.Dev, id.Value.Dev) << name;
        EXPECT_EQ(facts.Value.Identity.Value.Ino, id.Value.Ino) << name;
    }
}

TEST_F(filesTest, openAbsoluteDirectoryFailures) {
    auto empty = openAbsoluteDirectory("");
    EXPECT_EQ(empty.Error.Kind, errorKind::notFound);

    auto missing = openAbsoluteDirectory(Tree.at("missing"));
    EXPECT_EQ(missing.Error.Kind, errorKind::notFound);

    // Here a file in place of the directory is wrongType, whereas openElement answers notFound for
    // file.txt in directory mode.
    auto file = openAbsoluteDirectory(Tree.at("file.txt"));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.Error.Kind, errorKind::wrongType);
}

// An identity is the pair of Dev and Ino. Three ways to the root, the held handle, "." beneath it
// and a fresh open by path, must agree on both parts.
TEST_F(filesTest, identityTellsDirectoriesApart) {
    auto root = queryIdentity(Root.get());
    auto self = queryIdentity(openOk(".", openMode::read).get());
    auto again = openAbsoluteDirectory(Tree.root());
    ASSERT_TRUE(again.ok());
    auto reopened = queryIdentity(again.Value.get());
    auto sub = queryIdentity(openOk("sub", openMode::directory).get());
    ASSERT_TRUE(root.ok() && self.ok() && reopened.ok() && sub.ok());

    EXPECT_EQ(root.Value.Dev, self.Value.Dev);
    EXPECT_EQ(root.Value.Ino, self.Value.Ino);
    EXPECT_EQ(root.Value.Dev, reopened.Value.Dev);
    EXPECT_EQ(root.Value.Ino, reopened.Value.Ino);
    // The subdirectory is on the same device, so the inode number alone tells it from the root.
    EXPECT_EQ(root.Value.Dev, sub.Value.Dev);
    EXPECT_NE(root.Value.Ino, sub.Value.Ino);
}

// The path stays the same in all three calls and the expected identity varies. sub shares the
// device and differs in Ino, while elsewhere shares Ino and differs in Dev, so a check that
// ignored either half would let one of them through.
TEST_F(filesTest, reopenedRootMustBeTheHeldOne) {
    // The held root's identity, read once when it was verified, stands for it on every reopen.
    auto held = queryIdentity(Root.get());
    auto sub = queryIdentity(openOk("sub", openMode::directory).get());
    ASSERT_TRUE(held.ok() && sub.ok());
    const auto path = Tree.root();
    fileIdentity elsewhere = held.Value;
    elsewhere.Dev += 1;
    EXPECT_TRUE(reopenHeldRoot(held.Value, path).ok());
    EXPECT_EQ(reopenHeldRoot(sub.Value, path).Error.Kind, errorKind::identityChanged);
    EXPECT_EQ(reopenHeldRoot(elsewhere, path).Error.Kind, errorKind::identityChanged);
}

TEST_F(filesTest, exclusiveCreationWritesANewFile) {
    ownedHandle created = openOk("new.txt", openMode::writeCreate);
    auto info = queryInfo(created.get());
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info.Value.regular());
    EXPECT_EQ(info.Value.Size, 0u);
    auto written = writeAll(created.get(), "abc");
    ASSERT_TRUE(written.ok()) << written.Error.Message;
    EXPECT_EQ(written.Value, 3u);
    // Closes the file before its content is read back by path.
    created.reset();
    EXPECT_EQ(Tree.contents("new.txt"), "abc");

    // The second creation must fail and leave the three bytes alone, not open the file or empty
    // it.
    auto second = open("new.txt", openMode::writeCreate);
    EXPECT_EQ(second.Error.Kind, errorKind::exists);
    EXPECT_EQ(Tree.contents("new.txt"), "abc");
}

TEST_F(filesTest, newFileIsReadOnlyOnlyWithoutOwnerWrite) {
    // The returned handle is dropped at once, which closes the file. It was made with the default
    // 0600, so it has the owner write bit that 0400 below lacks.
    openOk("writable.txt", openMode::writeCreate);
    auto readOnly = open("readonly.txt", openMode::writeCreate, false, 0400);
    ASSERT_TRUE(readOnly.ok()) << readOnly.Error.Message;
    readOnly.Value.Handle.reset();
    EXPECT_TRUE(Tree.writable("writable.txt"));
    EXPECT_FALSE(Tree.writable("readonly.txt"));
    // A read-only file cannot be removed on Windows, so the fixture could not clear it.
    Tree.makeWritable("readonly.txt");
}

TEST_F(filesTest, writeOpenNeitherTruncatesNorRecreates) {
    // Writing starts at position 0 of the existing content, so "HE" replaces two bytes and the
    // other nine stay.
    ownedHandle file = openOk("file.txt", openMode::writeOpen);
    ASSERT_TRUE(writeAll(file.get(), "HE").ok());
    file.reset();
    EXPECT_EQ(Tree.contents("file.txt"), "HEllo world");

    // The same mode creates the file when the name is free, which sets it apart from a plain open.
    ownedHandle fresh = openOk("fresh.txt", openMode::writeOpen);
    fresh.reset();
    EXPECT_TRUE(Tree.isFile("fresh.txt"));
}

TEST_F(filesTest, truncateToZeroKeepsThePosition) {
    ownedHandle file = openOk("file.txt", openMode::writeOpen);
    ASSERT_TRUE(writeAll(file.get(), "HE").ok());
    // The call returns an error that converts to true on failure, so false means that it worked.
    ASSERT_FALSE(truncateToZero(file.get()));
    auto info = queryInfo(file.get());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.Value.Size, 0u);
    // The position is still 2, so the next write leaves a gap of zero bytes before it.
    ASSERT_TRUE(writeAll(file.get(), "x").ok());
    file.reset();
    // The length 3 is needed: built from the literal alone, the string would end at the first zero
    // byte and be empty.
    EXPECT_EQ(Tree.contents("file.txt"), std::string("\0\0x", 3));
}

TEST_F(filesTest, readFromStartIgnoresThePosition) {
    ownedHandle file = openOk("file.txt", openMode::read);
    char buffer[64];
    // Asks for fewer bytes than the file holds and must get exactly those five, "hello".
    auto partial = readFromStart(file.get(), buffer, 5);
    ASSERT_TRUE(partial.ok()) << partial.Error.Message;
    EXPECT_EQ(std::string(buffer, partial.Value), "hello");

    // Same handle again: a read that continued from the position would give " world". The buffer
    // is larger than the file, so the returned count of 11 marks where the data ends.
    auto whole = readFromStart(file.get(), buffer, sizeof buffer);
    ASSERT_TRUE(whole.ok()) << whole.Error.Message;
    EXPECT_EQ(std::string(buffer, whole.Value), "hello world");
}

TEST_F(filesTest, readFromStartOfAnEmptyFile) {
    Tree.file("empty.txt", "");
    char buffer[8];
    // The end of the file at once is a success with a count of zero, not an error.
    auto got = readFromStart(openOk("empty.txt", openMode::read).get(), buffer, sizeof buffer);
    ASSERT_TRUE(got.ok()) << got.Error.Message;
    EXPECT_EQ(got.Value, 0u);
}

// The directory has 20 files and one subdirectory, 21 entries in all. Reaching the bound is no
// error: the listing just stops after 5.
TEST_F(filesTest, listDirectoryStopsAtTheBound) {
    std::set<std::string> files;
    for (int i = 0; i < 20; ++i) {
        std::string name = "entry" + std::to_string(i) + ".txt";
        Tree.file("many/" + name, "x");
        files.insert(name);
    }
    Tree.directory("many/nested");
    ownedHandle many = openOk("many", openMode::read);

    auto five = listAll(many.get(), 5);
    ASSERT_TRUE(five.ok()) << five.Error.Message;
    ASSERT_EQ(five.Value.size(), 5u);
    std::set<std::string> seen;
    // The order of a listing is up to the file system, so the test asks that the five be real
    // entries and all different, not which ones they are.
    for (const auto& e : five.Value) {
        EXPECT_TRUE(files.count(e.Name) || e.Name == "nested") << e.Name;
        seen.insert(e.Name);
    }
    EXPECT_EQ(seen.size(), 5u);

    // A fresh handle, so the full listing does not depend on where the bounded one left the first.
    ownedHandle again = openOk("many", openMode::read);
    auto all = listAll(again.get(), 1000);
    ASSERT_TRUE(all.ok()) << all.Error.Message;
    // 21 leaves no room for "." and "..", which the listing must drop.
    EXPECT_EQ(all.Value.size(), 21u);
    for (const auto& e : all.Value) {
        EXPECT_NE(e.Name, ".");
        EXPECT_NE(e.Name, "..");
        if (e.Name == "nested") {
            EXPECT_TRUE(e.Info.Directory);
        } else {
            EXPECT_TRUE(files.count(e.Name)) << e.Name;
            EXPECT_TRUE(e.Info.regular()) << e.Name;
        }
    }
}

TEST_F(filesTest, listedNamesEndWhereTheNameEnds) {
    // A listing of long names first leaves their bytes behind in the buffer a later listing
    // reuses; the short names after must come back without any of them.
    std::set<std::string> shortNames;
    for (int i = 0; i < 30; ++i) {
        // 200 letters and a number, so each of these names is longer than the short ones made from
        // the same loop.
        Tree.file("long/" + std::string(200, char('a' + i % 26)) + std::to_string(i), "");
        // One to seven letters and then the number, which keeps the names distinct once the
        // letters repeat after 26. For i = 8 the name is "ii8".
        std::string name = std::string(std::size_t(1 + i % 7), char('a' + i % 26)) + std::to_string(i);
        Tree.file("short/" + name, "");
        shortNames.insert(name);
    }
    // And a name of every length the record padding can put the end at, and the longest.
    for (std::size_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 28, 29, 36, 37, 255}) {
        const std::string name(length, 'k');
        // These names hold no digit, so they cannot collide with the 30 above; together there are
        // 54, well under the bound of 100 used below.
        Tree.file("short/" + name, "");
        shortNames.insert(name);
    }
    // Has to come before the listing of the short names, or there would be no long leftovers for
    // them to pick up.
    ASSERT_TRUE(listAll(openOk("long", openMode::read).get(), 100).ok());
    auto listed = listAll(openOk("short", openMode::read).get(), 100);
    ASSERT_TRUE(listed.ok()) << listed.Error.Message;
    std::set<std::string> seen;
    for (const auto& e : listed.Value) seen.insert(e.Name);
    // Comparing whole sets catches a name with extra bytes, a name cut short and a missing entry
    // alike.
    EXPECT_EQ(seen, shortNames);
}

TEST_F(filesTest, listDirectoryOfEmptyAndOfFile) {
    Tree.directory("empty");
    auto empty = listAll(openOk("empty", openMode::read).get(), 10);
    ASSERT_TRUE(empty.ok()) << empty.Error.Message;
    EXPECT_TRUE(empty.Value.empty());

    // A handle to a file is refused with notFound, the same answer as for opening something
    // beneath a file.
    auto file = listAll(openOk("file.txt", openMode::read).get(), 10);
    EXPECT_EQ(file.Error.Kind, errorKind::notFound);
}

TEST_F(filesTest, namesBeyondAsciiRoundTrip) {
    // é, a CJK character and a character outside the basic plane (a surrogate pair in UTF-16).
    const std::string name = "caf\xC3\xA9-\xE6\x97\xA5-\xF0\x9F\x98\x80.txt";
    Tree.file(name, "x");

    auto listed = listAll(openOk(".", openMode::read).get(), 100);
    ASSERT_TRUE(listed.ok()) << listed.Error.Message;
    EXPECT_TRUE(std::any_of(listed.Value.begin(), listed.Value.end(),
                            [&](const listedEntry& e) { return e.Name == name; }));
    // The name must also work in the other direction: opening it by the same bytes reaches the
    // file with its one byte.
    auto info = queryInfo(openOk(name, openMode::read).get());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.Value.Size, 1u);
}

// A returned error converts to false when there is none, so EXPECT_FALSE means the directory was
// made. Anything that already has the name blocks it, whether a directory or a file, and stays
// what it was.
TEST_F(filesTest, createDirectoryIsExclusive) {
    EXPECT_FALSE(createDirectory(Root.get(), element("made"), 0755));
    EXPECT_TRUE(Tree.isDirectory("made"));
    EXPECT_EQ(createDirectory(Root.get(), element("made"), 0755).Kind, errorKind::exists);
    EXPECT_EQ(createDirectory(Root.get(), element("file.txt"), 0755).Kind, errorKind::exists);
    EXPECT_TRUE(Tree.isFile("file.txt"));
}

// Compares just the end of the path, because what stands before it depends on the system and on
// where the temporary tree lies.
TEST_F(filesTest, finalPathEndsWithTheDirectoryName) {
    auto path = finalPath(Root.get());
    ASSERT_TRUE(path.ok()) << path.Error.Message;
    std::string name = Tree.rootName();
    // Guards the subtraction below: the sizes are unsigned, so a path shorter than the name would
    // wrap round and substr would throw.
    ASSERT_GE(path.Value.size(), name.size());
    EXPECT_EQ(path.Value.substr(path.Value.size() - name.size()), name);
}

TEST_F(filesTest, heldFileIsASharingViolation) {
    // The backend is asked first, so the hold is not even tried on a system without share modes.
    if (!caseBackendHere().ShareModes || !Tree.holdUnshared("file.txt"))
        GTEST_SKIP() << "this system has no share modes";
    for (auto mode : {openMode::read, openMode::writeOpen}) {
        auto opened = open("file.txt", mode);
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(outcomeOf(opened.Error), errorKind::io);
    }
    // A look-up asks for attributes only, which no share mode withholds.
    EXPECT_TRUE(open("file.txt", openMode::lookup).ok());
    // The first hold has to be given up before the file can be held again with other sharing.
    Tree.release();
    // Shared for writing but not for reading: the write open asks for reading too, so it fails.
    ASSERT_TRUE(Tree.holdUnshared("file.txt", true));
    EXPECT_EQ(outcomeOf(open("file.txt", openMode::writeOpen).Error), errorKind::io);
    EXPECT_EQ(outcomeOf(open("file.txt", openMode::read).Error), errorKind::io);
    // Exclusive creation meets an existing file before any sharing is looked at.
    EXPECT_EQ(outcomeOf(open("file.txt", openMode::writeCreate).Error), errorKind::exists);
}

// Links: Wine reports success for a new symbolic link and creates nothing, so these skip there.
class linksTest : public filesTest {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below can count on all three
    // links. They cover a relative link to a file, a relative link to a directory and an absolute
    // link.
    void SetUp() override {
        filesTest::SetUp();
        if (!Tree.link("rel", "file.txt", false) || !Tree.link("reldir", "sub", true) ||
            !Tree.absoluteLink("abs", "file.txt", false))
            GTEST_SKIP() << "this system cannot make symbolic links seen as such (Wine)";
    }
};

// Meeting a link is not an error: the open succeeds without a handle and says what kind of link it
// was. For a relative link it also gives the target, so the caller can decide whether to go on. An
// absolute link is reported as an escape, and its target is not compared here.
TEST_F(linksTest, openStopsAtLinks) {
    struct linkCase {
        const char* Name;
        openMode Mode;
        linkKind Expected;
        const char* Target;
    };
    const linkCase cases[] = {
        {"rel", openMode::read, linkKind::relativeLink, "file.txt"},
        {"rel", openMode::writeOpen, linkKind::relativeLink, "file.txt"},
        {"reldir", openMode::directory, linkKind::relativeLink, "sub"},
        {"reldir", openMode::read, linkKind::relativeLink, "sub"},
        {"abs", openMode::read, linkKind::escape, ""},
        {"abs", openMode::writeOpen, linkKind::escape, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " mode " + std::to_string(static_cast<int>(c.Mode)));
        auto opened = open(c.Name, c.Mode);
        ASSERT_TRUE(opened.ok()) << opened.Error.Message;
        EXPECT_EQ(opened.Value.Link, c.Expected);
        EXPECT_FALSE(opened.Value.Handle.valid());
        if (c.Expected == linkKind::relativeLink) {
            EXPECT_EQ(opened.Value.Target, c.Target);
        }
    }
    // The write opens through rel and abs must not have reached the file behind the link.
    EXPECT_EQ(Tree.contents("file.txt"), "hello world");
}

TEST_F(linksTest, lookupOpensTheLinkItself) {
    for (const char* name : {"rel", "reldir", "abs"}) {
        SCOPED_TRACE(name);
        // openOk also demands that no link is reported, so in this mode the link counts as the
        // object opened and comes back with a handle.
        ownedHandle link = openOk(name, openMode::lookup);
        auto info = queryInfo(link.get());
        ASSERT_TRUE(info.ok()) << info.Error.Message;
        EXPECT_TRUE(info.Value.Symlink);
    }
}

// The link itself already takes the name, whatever it points to, so both kinds of creation must
// answer exists. Following it could open or change an object elsewhere.
TEST_F(linksTest, exclusiveCreationNeverFollowsALink) {
    for (const char* name : {"rel", "reldir", "abs"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(name, openMode::writeCreate).Error.Kind, errorKind::exists);
        EXPECT_EQ(createDirectory(Root.get(), element(name), 0755).Kind, errorKind::exists);
    }
    EXPECT_EQ(Tree.contents("file.txt"), "hello world");
}

TEST_F(linksTest, listingMarksLinks) {
    auto listed = listAll(openOk(".", openMode::read).get(), 100);
    ASSERT_TRUE(listed.ok()) << listed.Error.Message;
    std::set<std::string> links;
    for (const auto& e : listed.Value) {
        // The facts describe the link and not its target, which is why reldir must not be marked
        // as a directory although it leads to one.
        if (e.Info.Symlink) links.insert(e.Name);
        if (e.Name == "reldir") {
            EXPECT_FALSE(e.Info.Directory);
        }
    }
    EXPECT_EQ(links, (std::set<std::string>{"abs", "rel", "reldir"}));
}

// A mount point is refused by resolution wherever it stands, so the listing does not call it a
// directory. Needs the right to make a bind mount (root on Linux).
TEST_F(filesTest, listingMarksAMountPointIrregular) {
    // The source of the mount is an ordinary directory of the same tree, so it must still be
    // listed as one while the mount point m is not.
    Tree.directory("elsewhere/inner");
    if (!caseBackendHere().Mounts || !Tree.mount("m", "elsewhere"))
        GTEST_SKIP() << "this system or user cannot make a mount point inside the tree";
    auto listed = listAll(openOk(".", openMode::read).get(), 100);
    ASSERT_TRUE(listed.ok()) << listed.Error.Message;
    std::set<std::string> directories, irregular;
    for (const auto& e : listed.Value) {
        if (e.Info.Directory) directories.insert(e.Name);
        if (e.Info.Irregular) irregular.insert(e.Name);
    }
    // Exact sets, so m turning up among the directories would fail here, as would inner, which
    // lies one level further down.
    EXPECT_EQ(directories, (std::set<std::string>{"elsewhere", "sub"}));
    EXPECT_EQ(irregular, (std::set<std::string>{"m"}));
}

TEST(deviceNames, elementsThatNameADevice) {
    // An extension, lower case or a trailing space does not stop a name from meaning the device.
    for (const char* name : {"NUL.txt", "con.txt", "aux ", "COM1.tar.gz", "lpt9.x"}) {
        EXPECT_TRUE(systemNamesDevice(name)) << name;
    }
    // The length of 7 keeps the zero byte and the y after it in the view; without it the view
    // would end at "NUL.x". The answer must take in all seven characters.
    EXPECT_FALSE(systemNamesDevice(std::string_view("NUL.x\0y", 7)));
}

// Padding adds at least one marker byte and an eight-byte length. 55 bytes make 55 + 1 + 8 = 64,
// exactly one block, while 56 no longer fit and take two. 119 bytes fill two blocks in the same
// way, since 119 + 9 = 128, and a million bytes are 15625 full blocks followed by one of padding
// alone.
TEST(sha256Digest, knownDigests) {
    // Lengths on each side of the padding's one-block and two-block forms, and many blocks.
    const struct {
        std::string Input;
        const char* Hex;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        auto digest = sha256(c.Input);
        ASSERT_TRUE(digest.ok());
        // Writes each byte as two lower-case digits, high half first: 0xba gives 11 and 10, so
        // "ba".
        auto hex = [](const sha256Digest& d) {
            std::string out;
            for (unsigned char b : d) {
                const char* digits = "0123456789abcdef";
                out += digits[b >> 4];
                out += digits[b & 15];
            }
            return out;
        };
        // Names the failing case by its length, since the longest input is a million characters.
        EXPECT_EQ(hex(digest.Value), c.Hex) << c.Input.size() << " bytes";
#ifndef _WIN32
        // The form for processors without SHA instructions, whatever this one has.
        EXPECT_EQ(hex(sha256Portable(c.Input)), c.Hex) << c.Input.size() << " bytes, portable form";
#endif
    }
}

}  // namespace
}  // namespace rooted::testing
