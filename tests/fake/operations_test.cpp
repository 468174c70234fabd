// The five operations over the answers NTFS gives: what each reports for junctions, links, other
// reparse points, names in other letter case and files another process holds.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "boundary/perform.h"
#include "fake/scene.h"
#include "protocol/codes.h"

namespace rooted::testing {
namespace {

// The result code the service would answer with.
std::string codeOf(const result<response>& done) {
    // Empty means success. A code the operation set itself goes before the one derived from the
    // error's kind.
    if (!done.Error) return "";
    if (!done.Value.Error.empty()) return done.Value.Error;
    return codeFor(done.Error.Kind);
}

// Each test builds the scene anew and opens its root, so what one test writes does not reach the
// next.
class FakeOperations : public ::testing::Test {
protected:
    void SetUp() override {
        buildScene();
        Root = openFake(rootPath);
    }

    result<response> run(request req) {
        // Root is open on both sides of the count, so any difference comes from perform itself.
        // The check covers failed operations as well as successful ones.
        std::size_t before = fake::openHandles();
        auto done = perform(Root.get(), req);
        EXPECT_EQ(fake::openHandles(), before) << req.Operation << " " << req.Path << ": a handle was left open";
        return done;
    }

    static request op(std::string_view operation, std::string_view path) {
        // A test sets the project, contents or overwrite fields afterwards if it needs them.
        request req;
        req.Operation = std::string(operation);
        req.Path = std::string(path);
        req.MaxCharacters = 100;
        return req;
    }

    ownedHandle Root;
};

TEST_F(FakeOperations, ListingTypesEachKindOfObject) {
    auto done = run(op("list", "."));
    ASSERT_EQ(codeOf(done), "");
    std::map<std::string, std::string> types;
    for (std::size_t i = 0; i < done.Value.Entries.Slots.size(); ++i) {
        entry e = entryAt(done.Value.Entries, i);
        types[std::string(e.Name)] = e.Type;
    }
    // The scene holds more than this, climb and held.txt among them, and those are not compared. A
    // name missing from the listing fails, because the map gives an empty type for it. clouddir
    // lists as a directory although the next test shows that listing it is refused.
    const std::pair<const char*, const char*> expected[] = {
        {"notes.txt", "file"}, {"a", "directory"}, {"rel", "other"}, {"relfile", "other"},
        {"juncInside", "other"}, {"mnt", "other"}, {"wsl", "other"}, {"cloud.txt", "other"},
        {"clouddir", "directory"}, {"app.exe", "other"}, {"dedup.bin", "file"},
    };
    for (const auto& [name, type] : expected) EXPECT_EQ(types[name], type) << name;
}

struct operationCase {
    const char* Operation;
    const char* Path;
    const char* Code;  // empty for success
};

TEST_F(FakeOperations, ReparsePointsAreRefusedWhereverTheyStand) {
    // The cases share one scene. The writes among them are all meant to fail, so the order does
    // not matter. Listing notes.txt gives not found, in line with the kind openElement gives a
    // file opened as a directory.
    const operationCase cases[] = {
        {"list", "juncInside", codeRefused},
        {"list", "mnt", codeRefused},
        {"list", "clouddir", codeRefused},
        {"list", "rel", ""},
        {"list", "notes.txt", codeNotFound},
        {"read", "relfile", ""},
        {"read", "NOTES.TXT", ""},
        {"read", "dedup.bin", ""},
        {"read", "juncInside\\b\\file.txt", codeRefused},
        {"read", "absInside\\b\\file.txt", codeRefused},
        {"read", "climb", codeRefused},
        {"read", "cloud.txt", codeRefused},
        {"read", "held.txt", codeRefused},
        {"read", "a", codeRefused},
        {"inspect", "juncInside", codeRefused},
        {"inspect", "rel", ""},
        {"inspect", "notes.txt", codeRefused},
        {"write", "juncInside\\new.txt", codeRefused},
        {"write", "mnt\\new.txt", codeRefused},
        {"write", "missing\\new.txt", codeNotFound},
        {"write", "NOTES.TXT", codeExists},
        {"write", "A", codeExists},
    };
    for (const auto& c : cases) {
        auto done = run(op(c.Operation, c.Path));
        EXPECT_EQ(codeOf(done), c.Code) << c.Operation << " " << c.Path;
    }
    // A code alone would not show a file made before the refusal, so the tree is looked at as
    // well.
    EXPECT_FALSE(fake::exists("C:\\work\\root\\a\\new.txt"));
    EXPECT_FALSE(fake::exists("C:\\work\\outside\\new.txt"));
    EXPECT_EQ(fake::contents("C:\\work\\root\\notes.txt"), "notes");
}

TEST_F(FakeOperations, ReadThroughARelativeLinkGivesItsTarget) {
    // Goes through the link and then names both elements in other letter case, so link resolution
    // and folding are tried together.
    auto done = run(op("read", "rel\\B\\FILE.TXT"));
    ASSERT_EQ(codeOf(done), "");
    EXPECT_EQ(done.Value.Bytes, "inner");
    // The identity has to be that of the directory the link leads to, not of the link.
    EXPECT_EQ(run(op("inspect", "rel")).Value.Identity, digestAt("C:\\work\\root\\a"));
}

TEST_F(FakeOperations, WritesCreateOnceAndOverwriteOnlyFilesNoOneHolds) {
    request create = op("write", "a\\new.txt");
    create.Contents = "first";
    EXPECT_EQ(codeOf(run(create)), "");
    create.Path = "A\\NEW.TXT";  // the same name to NTFS
    EXPECT_EQ(codeOf(run(create)), codeExists);
    request overwrite = op("write", "A\\New.txt");
    overwrite.Overwrite = true;
    // Shorter than "first" on purpose: if the old contents were not cut off, the file would read
    // "2ndst".
    overwrite.Contents = "2nd";
    EXPECT_EQ(codeOf(run(overwrite)), "");
    EXPECT_EQ(fake::contents("C:\\work\\root\\a\\new.txt"), "2nd");
    // The request still asks to overwrite, so the refusal comes from the hold and not from the
    // name being taken.
    overwrite.Path = "held.txt";
    EXPECT_EQ(codeOf(run(overwrite)), codeRefused);
    EXPECT_EQ(fake::contents("C:\\work\\root\\held.txt"), "held");
}

// The write open itself stops at a reparse point in the last element, so no link is written
// through, whichever way the request asks to write; links earlier in the path are still followed.
TEST_F(FakeOperations, WritesNeverGoThroughALinkInTheLastElement) {
    struct writeCase {
        const char* Path;
        bool Overwrite;
        const char* Code;
    };
    // An exclusive write to juncInside reports that the name exists, as openElement checks for a
    // collision before it looks at reparse points. The last case has its link in the middle of the
    // path, so the file is created in the directory that rel leads to.
    const writeCase cases[] = {
        {"relfile", true, codeRefused},     {"relfile", false, codeRefused},
        {"RELFILE", true, codeRefused},     {"climb", true, codeRefused},
        {"absInside", true, codeRefused},   {"juncInside", true, codeRefused},
        {"juncInside", false, codeExists},  {"cloud.txt", true, codeRefused},
        {"rel\\new.txt", true, ""},
    };
    for (const auto& c : cases) {
        request req = op("write", c.Path);
        req.Overwrite = c.Overwrite;
        // None of the files checked below held this text before, so a write that slipped through a
        // link would show in their contents.
        req.Contents = "changed";
        EXPECT_EQ(codeOf(run(req)), c.Code) << c.Path << (c.Overwrite ? " overwrite" : " exclusive");
    }
    EXPECT_EQ(fake::contents("C:\\work\\root\\notes.txt"), "notes");
    EXPECT_EQ(fake::contents("C:\\work\\root\\a\\new.txt"), "changed");
    EXPECT_EQ(fake::contents("C:\\work\\outside\\secret.txt"), "SECRET");
}

TEST_F(FakeOperations, ProjectDirectoriesAreReachedOnlyWithoutReparsePoints) {
    struct projectCase {
        const char* ProjectPath;
        const char* Code;
    };
    // Every case sends the digest of a, so only the way the project path is reached can change the
    // answer. a, A and rel come to the same directory; the others must fail with one and the same
    // code, whatever stopped them.
    const std::string digest = digestAt("C:\\work\\root\\a");
    const projectCase cases[] = {
        {"a", ""},
        {"A", ""},
        {"rel", ""},
        {"juncInside", codeProjectChanged},
        {"absInside", codeProjectChanged},
        {"notes.txt", codeProjectChanged},
    };
    for (const auto& c : cases) {
        request req = op("list", ".");
        req.ProjectPath = c.ProjectPath;
        req.ProjectIdentity = digest;
        EXPECT_EQ(codeOf(run(req)), c.Code) << c.ProjectPath;
    }
}

TEST_F(FakeOperations, MkdirMeetsWhateverStandsThereInAnyLetterCase) {
    request req = op("mkdir", "made");
    req.ProjectPath = "a";
    req.ProjectIdentity = digestAt("C:\\work\\root\\a");
    EXPECT_EQ(codeOf(run(req)), "");
    // The new directory belongs beneath the project a, not directly beneath the root.
    EXPECT_TRUE(fake::exists("C:\\work\\root\\a\\made"));
    // MADE collides with the directory just created, so the successful call has to come first. The
    // request keeps its project, so B and up are also looked for inside a.
    for (const char* name : {"MADE", "B", "up"}) {
        req.Path = name;
        EXPECT_EQ(codeOf(run(req)), codeExists) << name;
    }
}

}  // namespace
}  // namespace rooted::testing
