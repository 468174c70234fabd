// The launch walk over Windows final paths: drive and share roots, folder-mounted volumes, and a
// launch directory swapped for a junction or another directory while the walk runs.
#include <gtest/gtest.h>

#include "fake/scene.h"
#include "launch/verify.h"

namespace rooted::testing {
namespace {

// Runs verifyLaunchDirectory over the scripted tree and compares the final path it returns, or the
// message it refuses with. launchAt copies the root's identity from the tree as it stands, so it
// must run after the scene is built. check then makes the walk and requires that no handle is
// left. The swap test also arms a change that fires in the middle of the walk.
request launchAt(std::string_view root, std::string_view path) {
    identityText id = identityAt(root);
    request req;
    req.Roots.push_back(rootSpec{std::string(root), id.Dev, id.Ino});
    req.Path = std::string(path);
    return req;
}

struct walkCase {
    const char* Root;
    const char* Path;
    const char* FinalPath;  // null when the launch is refused
    // Left null, any refusal is accepted whatever its message.
    const char* Message = nullptr;
};

class FakeLaunchWalk : public ::testing::Test {
protected:
    void SetUp() override {
        buildScene();
        // mnt is a volume of its own, so this directory lies on another volume than the root it is
        // reached through.
        fake::directory("C:\\work\\root\\mnt\\proj");
        fake::directory("UNC\\server\\share\\team");
        fake::directory("UNC\\server\\share\\team\\proj");
    }

    void check(const walkCase& c, const request& req) {
        {
            // The result must go out of scope before the count below, in case it owns a handle.
            auto verified = verifyLaunchDirectory(req);
            if (c.FinalPath != nullptr) {
                EXPECT_TRUE(verified.ok()) << c.Root << " " << c.Path << ": " << verified.Error.Message;
                EXPECT_EQ(verified.Value.FinalPath, c.FinalPath) << c.Root << " " << c.Path;
            } else {
                EXPECT_FALSE(verified.ok()) << c.Root << " " << c.Path;
                if (c.Message != nullptr) {
                    EXPECT_STREQ(verified.Error.Message ? verified.Error.Message : "", c.Message) << c.Path;
                }
            }
        }
        // Unlike the resolution tests, this fixture holds no handle itself, so the count must
        // return to zero.
        EXPECT_EQ(fake::openHandles(), 0u) << c.Root << " " << c.Path << ": a handle was left open";
    }
};

TEST_F(FakeLaunchWalk, WalksFromTheVolumeRootOfTheFinalPath) {
    // A volume root keeps its closing backslash in the final path and other directories have none.
    // The link rel is followed, so its row ends at a.
    const walkCase cases[] = {
        {rootPath, ".", "\\\\?\\C:\\work\\root"},
        {rootPath, "a\\b", "\\\\?\\C:\\work\\root\\a\\b"},
        {rootPath, "A\\B", "\\\\?\\C:\\work\\root\\a\\b"},  // the final path keeps the stored case
        {"c:\\WORK\\Root", "a", "\\\\?\\C:\\work\\root\\a"},
        {rootPath, "rel", "\\\\?\\C:\\work\\root\\a"},
        {"C:\\", ".", "\\\\?\\C:\\"},
        {"\\\\?\\UNC\\server\\share\\team", "proj", "\\\\?\\UNC\\server\\share\\team\\proj"},
        {rootPath, "juncInside", nullptr, "path escapes from parent"},
        {rootPath, "notes.txt", nullptr, "expected a directory"},
        // The root itself is approved through the folder a volume is mounted at: the walk meets
        // the mount point on its way down and refuses it.
        {"C:\\work\\root\\mnt\\proj", ".", nullptr, "reparse ancestor refused"},
    };
    for (const auto& c : cases) check(c, launchAt(c.Root, c.Path));
}

TEST_F(FakeLaunchWalk, ADirectorySwappedDuringTheWalkIsRefused) {
    struct swapCase {
        const char* What;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*Swap)();
        const char* Message;
    };
    const swapCase cases[] = {
        {"a junction put in its place",
         [] {
             fake::remove("C:\\work\\root\\a");
             fake::junction("C:\\work\\root\\a", "C:\\work\\outside");
         },
         "reparse ancestor refused"},
        {"another directory put in its place",
         [] {
             // The replacements bear the old names, so a walk that compared paths alone would
             // accept them.
             fake::remove("C:\\work\\root\\a");
             fake::directory("C:\\work\\root\\a");
             fake::directory("C:\\work\\root\\a\\b");
         },
         "directory changed"},
        {"another directory with the same 64-bit index, as ReFS may give",
         [] {
             // The index has to be read before the removal, while the path still leads to the old
             // object.
             std::uint64_t index = fake::indexOf("C:\\work\\root\\a\\b");
             fake::remove("C:\\work\\root\\a");
             fake::directory("C:\\work\\root\\a");
             fake::directory("C:\\work\\root\\a\\b");
             fake::setIndex("C:\\work\\root\\a\\b", index);
         },
         "directory changed"},
    };
    for (const auto& c : cases) {
        // The previous row's swap altered the tree, so each row starts from a new scene.
        buildScene();
        request req = launchAt(rootPath, "a\\b");
        // Armed after the request is built: the walk starts on the old tree, and the swap follows
        // its first final-path answer.
        fake::afterNextFinalPath(c.Swap);
        SCOPED_TRACE(c.What);
        check(walkCase{rootPath, "a\\b", nullptr, c.Message}, req);
    }
}

}  // namespace
}  // namespace rooted::testing
