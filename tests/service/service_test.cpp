// The service loop end to end in-process: request lines in, response lines out, on both targets.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/process.h"
#include "support/fixture.h"

namespace rooted {
namespace {

using testing::initLine;
using testing::jsonString;
using testing::runServiceOn;
using testing::tempTree;

// The answer to the line init() builds, whose id is 1. Responses are compared as whole strings, so
// the order of members counts as well as their values, and a success has no "error" member at all.
const std::string okInit = R"({"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false})";

// The general refusal. Tests use it where the answer must not be one of the more specific codes,
// which go through coded().
std::string refused(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"error":"ROOTED_FILESYSTEM_REFUSED","hasUnread":false,"bytesWritten":0,"truncated":false})";
}
// The code is pasted in as it stands, so it must need no JSON escaping.
std::string coded(int id, const char* code) {
    return R"({"id":)" + std::to_string(id) + R"(,"error":")" + code + R"(","hasUnread":false,"bytesWritten":0,"truncated":false})";
}
// A success with nothing to carry. Reading an empty file, listing an empty directory and writing
// empty contents all answer like this, because empty "bytes" and "entries" are left out of the
// response.
std::string plain(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"hasUnread":false,"bytesWritten":0,"truncated":false})";
}

// Cuts the output at each line feed and drops the feed, so "a\nb\n" gives "a" and "b". A tail
// without a line feed fails the test and is not returned. An empty line would be kept as an empty
// string and so show up in the counts the tests assert.
std::vector<std::string> splitLines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a response without its line feed";
        if (end == std::string::npos) break;
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Sends all requests through one run of the service. The number of lines returned is evidence in
// itself: fewer responses than requests means the service ended early, and the last response shows
// at which request.
std::vector<std::string> serve(const std::vector<std::string>& requests) {
    std::string input;
    for (const auto& r : requests) input += r + "\n";
    return splitLines(runServiceOn(input));
}

// gtest builds a new fixture for each test, so a test may rename, overwrite or delete what is in
// the tree without affecting another.
class Service : public ::testing::Test {
protected:
    // Some sizes matter. With maxCharacters 1 a read may return 4 * 1 + 4 = 8 bytes, so eight.txt
    // fits exactly and nine.txt has one byte too many. ten.txt is longer than the "abc" written
    // over it, so a tail left behind would show.
    void SetUp() override {
        Tree.file("notes.txt", "hello world");
        Tree.file("nine.txt", "123456789");
        Tree.file("eight.txt", "12345678");
        Tree.file("empty.txt", "");
        Tree.file("ten.txt", "0123456789");
        Tree.directory("emptydir");
        Tree.directory("proj/sub");
        Tree.file("a&b.txt", "");
    }
    std::string init() const { return initLine({Tree.root()}); }
    // Computed anew from the directory that is at "proj" now. A test that replaces the directory
    // must take the digest first if it wants the old one.
    std::string projectIdentity() const { return testing::identityOf(Tree.at("proj")).Digest; }

    tempTree Tree;
};

TEST_F(Service, SessionStatesAndTheOrderOfRefusals) {
    // Both lines before init are refused and leave the service running. "INIT" does not count as
    // init: operation names are matched with their case, unlike the keys of a request. After init
    // there is one root, so only index 0 is valid and both 1 and -1 are refused.
    auto out = serve({
        R"({"id":2,"operation":"list","root":0,"path":"."})",  // before init: refused, service goes on
        R"({"id":3,"operation":"INIT","roots":[]})",           // not an init
        init(),
        R"({"id":4,"operation":"list","root":1,"path":"."})",
        R"({"id":5,"operation":"list","root":-1,"path":"."})",
        "{}",
        R"({"id":6,"operation":"frobnicate","root":0,"path":"notes.txt"})",
        R"({"id":7,"operation":"frobnicate","root":0,"path":"../x"})",
        R"({"id":8,"operation":"init","roots":[{"path":"x","dev":"1","ino":"2"}]})",  // second init ends it
        R"({"id":9,"operation":"list","root":0,"path":"."})",
    });
    // Ten requests but nine answers: the second init is refused as id 8 and ends the service, so
    // id 9 is never answered.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], refused(2));
    EXPECT_EQ(out[1], refused(3));
    EXPECT_EQ(out[2], okInit);
    EXPECT_EQ(out[3], refused(4));
    EXPECT_EQ(out[4], refused(5));
    // An object without an id is still a request; it is answered with id 0.
    EXPECT_EQ(out[5], refused(0));
    EXPECT_EQ(out[6], refused(6));
    EXPECT_EQ(out[7], refused(7));
    EXPECT_EQ(out[8], refused(8));
}

TEST_F(Service, FailedInitEndsTheService) {
    Tree.directory("r1");
    Tree.directory("r2");
    Tree.directory("r3");
    auto good = initLine({Tree.at("r1"), Tree.at("r2"), Tree.at("r3")});
    auto id2 = testing::identityOf(Tree.at("r2"));
    auto wrong = good;
    // Spoils one root of three, which must be enough to fail the whole init. The search for the
    // inode number starts at "r2", so the same digits in an earlier root are not hit. Appending
    // "0" turns 1234 into 12340, which is still a well-formed number but the wrong one.
    wrong.replace(wrong.find(id2.Ino, wrong.find("r2")), id2.Ino.size(), id2.Ino + "0");
    struct initCase {
        std::string Line;
        std::string Expected;
    };
    // A valid request sent after each failing init. If the service were still running, this line
    // would bring a second response, so a count of one shows that it ended.
    const std::string next = R"({"id":9,"operation":"list","root":0,"path":"."})";
    const initCase cases[] = {
        {R"({"id":1,"operation":"init","roots":[]})", refused(1)},
        {R"({"id":1,"operation":"init","roots":null})", refused(1)},
        {wrong, coded(1, "ROOTED_FILESYSTEM_ROOT_CHANGED")},
        {R"({"id":1,"operation":"init","roots":[{"path":"","dev":"1","ino":"1"}]})", coded(1, "ROOTED_FILESYSTEM_ROOT_CHANGED")},
    };
    // An empty or null list is a bad request and gets the general refusal; a root that does not
    // match its stated identity gets the root's own code.
    for (const auto& c : cases) {
        auto out = serve({c.Line, next});
        ASSERT_EQ(out.size(), 1u) << c.Line;
        EXPECT_EQ(out[0], c.Expected) << c.Line;
    }
    // 129 roots in one init. The comma goes before every entry but the first, which keeps the
    // array valid JSON, so the line is answered with a refusal instead of ending the service
    // silently as a malformed one would.
    std::string many = R"({"id":1,"operation":"init","roots":[)";
    for (int i = 0; i < 129; ++i) many += std::string(i ? "," : "") + R"({"path":"x"})";
    auto out = serve({many + "]}", next});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], refused(1));
    // The counterpart of the cases above: the same three roots with nothing altered are accepted
    // and the next request is answered, so the refusal of the altered line comes from the changed
    // inode number.
    EXPECT_EQ(serve({good, next}).size(), 2u);
}

TEST_F(Service, IdentityWrittenDifferentlyNeverMatches) {
    auto id = testing::identityOf(Tree.root());
    auto path = jsonString(testing::nativePath(Tree.root()));
    // The identity is compared as text. For a device "2049" these are "02049", " 2049" and
    // "+2049", which a lenient number parser would all read as 2049. The path and the inode number
    // stay right, so only the spelling of dev can cause the refusal.
    for (const std::string& dev : {"0" + id.Dev, " " + id.Dev, "+" + id.Dev}) {
        auto out = serve({R"({"id":1,"operation":"init","roots":[{"path":)" + path + R"(,"dev":")" + dev +
                          R"(","ino":")" + id.Ino + R"("}]})"});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], coded(1, "ROOTED_FILESYSTEM_ROOT_CHANGED")) << dev;
    }
}

TEST_F(Service, MalformedLinesEndTheServiceWithoutAResponse) {
    const std::string list = R"({"id":2,"operation":"list","root":0,"path":"emptydir"})";
    // Each line fails in its own way: empty, blank, not JSON, a byte order mark before valid JSON,
    // an id with a fraction or in quotes, text after the object, an array instead of an object,
    // and an object never closed.
    const std::string bad[] = {"", "   ", "not json", "\xEF\xBB\xBF" + list, R"({"id":7.0})",
                               R"({"id":"7"})", list + " x", "[1]", "{\"id\":1"};
    for (const auto& line : bad) {
        // The valid request after the bad line would be answered if the service went on. The raw
        // output is compared, so even a stray line feed in place of a response would fail.
        auto out = runServiceOn(init() + "\n" + line + "\n" + list + "\n");
        EXPECT_EQ(out, okInit + "\n") << "line: " << line;
    }
    // A line must fit in 4,194,304 bytes with its line feed.
    std::string longest = R"({"id":2,"operation":"list","root":0,"path":"emptydir","x":")";
    // Pads an unknown member, which the service ignores. The 2 leaves room for the closing quote
    // and brace, making 4,194,303 bytes; the line feed brings it to exactly 4,194,304. The small
    // read size makes the line arrive in some forty pieces.
    longest += std::string(4194303 - longest.size() - 2, 'a') + "\"}";
    ASSERT_EQ(longest.size(), 4194303u);
    EXPECT_EQ(splitLines(runServiceOn(init() + "\n" + longest + "\n", 100000)).size(), 2u);
    std::string tooLong = longest;
    // The extra byte goes in before the closing quote and brace, so the JSON stays valid and
    // length is the only thing wrong: 4,194,305 bytes with the line feed.
    tooLong.insert(tooLong.size() - 2, "a");
    EXPECT_EQ(runServiceOn(init() + "\n" + tooLong + "\n" + list + "\n", 100000), okInit + "\n");
    // Leaving out the line feed does not rescue the line: 4,194,304 bytes without one are refused
    // too, also without a response.
    EXPECT_EQ(runServiceOn(init() + "\n" + tooLong, 100000), okInit + "\n");
}

TEST_F(Service, FramingIsExact) {
    const std::string list = R"({"id":2,"operation":"list","root":0,"path":"emptydir"})";
    // CR LF is the same as LF, a last line without a line feed still counts, lines split across
    // reads are joined, and keys are matched without regard to case.
    auto out = runServiceOn(init() + "\r\n" + list + "\r\n" +
                                R"({"ID":3,"OPERATION":"list","ROOT":0,"PATH":"emptydir"})",
                            3);
    // The raw text is compared here, not split lines, to show that a request ending in CR LF is
    // still answered with a bare line feed.
    EXPECT_EQ(out, okInit + "\n" + plain(2) + "\n" + plain(3) + "\n");
}

TEST_F(Service, ReadReturnsAtMostFourBytesACharacterAndFour) {
    auto id = projectIdentity();
    // Ids 7 to 9 name a missing file on purpose. They get the general refusal and not the code for
    // a missing file, so the range of maxCharacters, 1 to 200000, is checked before the file is
    // looked for. Id 11 shows that 200000 itself is accepted.
    auto out = serve({
        init(),
        R"({"id":2,"operation":"read","root":0,"path":"nine.txt","maxCharacters":1})",
        R"({"id":3,"operation":"read","root":0,"path":"eight.txt","maxCharacters":1})",
        R"({"id":4,"operation":"read","root":0,"path":"empty.txt","maxCharacters":5})",
        R"({"id":5,"operation":"read","root":0,"path":"missing.txt","maxCharacters":5})",
        R"({"id":6,"operation":"read","root":0,"path":"emptydir","maxCharacters":5})",
        R"({"id":7,"operation":"read","root":0,"path":"missing.txt","maxCharacters":0})",
        R"({"id":8,"operation":"read","root":0,"path":"missing.txt","maxCharacters":-1})",
        R"({"id":9,"operation":"read","root":0,"path":"missing.txt","maxCharacters":200001})",
        R"({"id":10,"operation":"read","root":0,"path":"notes.txt\\x","maxCharacters":5})",
        R"({"id":11,"operation":"read","root":0,"path":"notes.txt","maxCharacters":200000})",
        R"({"id":12,"operation":"read","root":0,"projectPath":"proj","projectIdentity":")" + id +
            R"(","path":"..\\notes.txt","maxCharacters":5})",
    });
    ASSERT_EQ(out.size(), 12u);
    // The budget is 8 bytes, so "12345678" comes back and the ninth byte is reported as unread.
    // eight.txt returns the same bytes with hasUnread false: filling the budget exactly is not
    // taken as a sign of more.
    EXPECT_EQ(out[1], R"({"id":2,"bytes":"MTIzNDU2Nzg=","hasUnread":true,"bytesWritten":0,"truncated":false})");
    EXPECT_EQ(out[2], R"({"id":3,"bytes":"MTIzNDU2Nzg=","hasUnread":false,"bytesWritten":0,"truncated":false})");
    EXPECT_EQ(out[3], plain(4));
    EXPECT_EQ(out[4], coded(5, "ROOTED_FILESYSTEM_NOT_FOUND"));
    // A directory that exists but cannot be read as a file is refused, which is a different answer
    // from that for a missing name.
    EXPECT_EQ(out[5], refused(6));
    EXPECT_EQ(out[6], refused(7));
    EXPECT_EQ(out[7], refused(8));
    EXPECT_EQ(out[8], refused(9));
    // The JSON escape stands for a single backslash. It separates names, as the refusal of
    // "..\notes.txt" in id 12 shows, so this asks for an "x" beneath a regular file and finds
    // none.
    EXPECT_EQ(out[9], coded(10, "ROOTED_FILESYSTEM_NOT_FOUND"));
    EXPECT_EQ(out[10], R"({"id":11,"bytes":"aGVsbG8gd29ybGQ=","hasUnread":false,"bytesWritten":0,"truncated":false})");
    EXPECT_EQ(out[11], refused(12));  // the project directory is a boundary of its own
}

TEST_F(Service, ListAndInspect) {
    Tree.directory("big");
    // The temporary stream creates an empty file and closes it at once, so no handles pile up over
    // a thousand files.
    for (int i = 0; i < 1001; ++i) std::ofstream(Tree.at("big/f" + std::to_string(i)));
    Tree.directory("full");
    for (int i = 0; i < 1000; ++i) std::ofstream(Tree.at("full/f" + std::to_string(i)));
    Tree.file("one/x&y.txt", "");
    Tree.directory("one/d");
    auto out = serve({
        init(),
        R"({"id":2,"operation":"list","root":0,"path":"emptydir"})",
        R"({"id":3,"operation":"list","root":0,"path":"notes.txt"})",
        R"({"id":4,"operation":"list","root":0,"path":"big"})",
        R"({"id":5,"operation":"list","root":0,"path":"full"})",
        R"({"id":6,"operation":"list","root":0,"path":"one"})",
        R"({"id":7,"operation":"inspect","root":0,"path":"."})",
        R"({"id":8,"operation":"inspect","root":0,"path":"notes.txt"})",
        R"({"id":9,"operation":"inspect","root":0,"path":"proj"})",
        R"({"id":10,"operation":"list","root":0,"path":"missing"})",
    });
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[1], plain(2));
    EXPECT_EQ(out[2], coded(3, "ROOTED_FILESYSTEM_NOT_FOUND"));
    EXPECT_NE(out[3].find(R"("truncated":true)"), std::string::npos);
    // Counts opening braces: one for the response object and one for each entry, so 1001 means
    // 1000 entries. The directory with 1001 files is cut there and marked truncated; the one with
    // exactly 1000 gives the same count but is not truncated.
    EXPECT_EQ(std::count(out[3].begin(), out[3].end(), '{'), 1001);
    EXPECT_NE(out[4].find(R"("truncated":false)"), std::string::npos);
    EXPECT_EQ(std::count(out[4].begin(), out[4].end(), '{'), 1001);
    EXPECT_TRUE(out[5] == R"({"id":6,"hasUnread":false,"bytesWritten":0,"entries":[{"name":"x\u0026y.txt","type":"file"},{"name":"d","type":"directory"}],"truncated":false})" ||
                out[5] == R"({"id":6,"hasUnread":false,"bytesWritten":0,"entries":[{"name":"d","type":"directory"},{"name":"x\u0026y.txt","type":"file"}],"truncated":false})")
        << out[5];
    EXPECT_EQ(out[6], R"({"id":7,"hasUnread":false,"bytesWritten":0,"truncated":false,"identity":")" +
                          testing::identityOf(Tree.root()).Digest + "\"}");
    // A regular file gets different answers from the two operations: inspect refuses it, while
    // list, in id 3, reports that no such directory was found.
    EXPECT_EQ(out[7], refused(8));
    EXPECT_NE(out[8].find(projectIdentity()), std::string::npos);
    EXPECT_EQ(out[9], coded(10, "ROOTED_FILESYSTEM_NOT_FOUND"));
}

TEST_F(Service, WriteCreatesExclusivelyOrOverwritesOnlyRegularFiles) {
    // The largest contents accepted. Adding one "y" makes 2,000,001 bytes, which is refused. Both
    // lines stay well below the limit on line length, so the refusal concerns the contents and not
    // the framing.
    std::string big(2000000, 'x');
    auto out = serve({
        init(),
        R"({"id":2,"operation":"write","root":0,"path":"new.txt","contents":"abc"})",
        R"({"id":3,"operation":"write","root":0,"path":"ten.txt","contents":"abc"})",
        R"({"id":4,"operation":"write","root":0,"path":"emptydir","contents":"abc"})",
        R"({"id":5,"operation":"write","root":0,"path":"ten.txt","contents":"abc","overwrite":true})",
        R"({"id":6,"operation":"write","root":0,"path":"emptydir","contents":"abc","overwrite":true})",
        R"({"id":7,"operation":"write","root":0,"path":"max.txt","contents":")" + big + "\"}",
        R"({"id":8,"operation":"write","root":0,"path":"over.txt","contents":")" + big + "y\"}",
        R"({"id":9,"operation":"write","root":0,"path":"void.txt","contents":""})",
        R"({"id":10,"operation":"write","root":0,"path":"missing/x.txt","contents":"abc"})",
        R"({"id":11,"operation":"write","root":0,"path":"slash.txt/","contents":"abc","overwrite":true})",
        R"({"id":12,"operation":"write","root":0,"path":"../escape.txt","contents":"abc"})",
    });
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[1], R"({"id":2,"hasUnread":false,"bytesWritten":3,"truncated":false})");
    EXPECT_EQ(out[2], coded(3, "ROOTED_FILESYSTEM_EXISTS"));
    // Without overwrite, a directory in the way is simply an existing name. With overwrite, in id
    // 6, it is refused, because only a regular file may be overwritten.
    EXPECT_EQ(out[3], coded(4, "ROOTED_FILESYSTEM_EXISTS"));
    EXPECT_EQ(out[4], R"({"id":5,"hasUnread":false,"bytesWritten":3,"truncated":false})");
    EXPECT_EQ(out[5], refused(6));
    EXPECT_EQ(out[6], R"({"id":7,"hasUnread":false,"bytesWritten":2000000,"truncated":false})");
    EXPECT_EQ(out[7], refused(8));
    // Writing nothing gives the same response as any empty success, so whether void.txt was really
    // created has to be checked on disk below.
    EXPECT_EQ(out[8], plain(9));
    EXPECT_EQ(out[9], coded(10, "ROOTED_FILESYSTEM_NOT_FOUND"));
    EXPECT_EQ(out[10], refused(11));
    EXPECT_EQ(out[11], refused(12));
    EXPECT_EQ(Tree.contents("new.txt"), "abc");
    // The file held ten bytes. Had it not been truncated before the write, it would now read
    // "abc3456789".
    EXPECT_EQ(Tree.contents("ten.txt"), "abc");
    // Compared inside EXPECT_TRUE so that a failure prints the message and not two strings of two
    // million characters.
    EXPECT_TRUE(Tree.contents("max.txt") == big) << "the two-megabyte line arrived altered";
    // The refused write must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(Tree.at("over.txt")));
    EXPECT_TRUE(std::filesystem::exists(Tree.at("void.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(Tree.at("emptydir")));
    EXPECT_FALSE(std::filesystem::exists(Tree.at("slash.txt")));
}

TEST_F(Service, MkdirOnlyMakesOneChildOfAVerifiedProject) {
    auto id = projectIdentity();
    // Builds a mkdir request with the right project and digest, so that in ids 2, 3, 5, 6 and 7
    // only the path decides the answer. jsonString supplies the quotes around the path.
    auto inProject = [&](int n, std::string_view path) {
        return R"({"id":)" + std::to_string(n) + R"(,"operation":"mkdir","root":0,"projectPath":"proj","projectIdentity":")" +
               id + R"(","path":)" + jsonString(path) + "}";
    };
    auto out = serve({
        init(),
        inProject(2, "made"),
        inProject(3, "made"),
        R"({"id":4,"operation":"mkdir","root":0,"path":"made"})",
        inProject(5, "."),
        inProject(6, "sub/deeper"),
        inProject(7, "again/"),
        R"({"id":8,"operation":"mkdir","root":0,"projectPath":"proj","path":"x"})",
        R"({"id":9,"operation":"mkdir","root":0,"projectPath":"proj","projectIdentity":"00","path":"x"})",
        R"({"id":10,"operation":"list","root":0,"projectPath":"../x","projectIdentity":"00","path":"../y"})",
    });
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[1], plain(2));
    EXPECT_EQ(out[2], coded(3, "ROOTED_FILESYSTEM_EXISTS"));
    // Without a project, mkdir is refused even directly beneath an approved root.
    EXPECT_EQ(out[3], refused(4));
    // The path must be one plain name. The project itself, a name below an existing subdirectory
    // and a name with a trailing slash are all refused.
    EXPECT_EQ(out[4], refused(5));
    EXPECT_EQ(out[5], refused(6));
    EXPECT_EQ(out[6], refused(7));
    // A project path without its identity is answered like one with a wrong identity, not like a
    // badly formed request.
    EXPECT_EQ(out[7], coded(8, "PROJECT_CHANGED"));
    EXPECT_EQ(out[8], coded(9, "PROJECT_CHANGED"));
    // Both the project and the path lead out here. The answer is the project's code, so the
    // project is checked before the path is considered.
    EXPECT_EQ(out[9], coded(10, "PROJECT_CHANGED"));
    EXPECT_TRUE(std::filesystem::is_directory(Tree.at("proj/made")));
    EXPECT_FALSE(std::filesystem::exists(Tree.at("made")));
    EXPECT_FALSE(std::filesystem::exists(Tree.at("proj/again")));
}

TEST_F(Service, AReplacedProjectOrRootIsNoLongerServed) {
    // Taken before the rename, since the request below has to carry the digest of the directory
    // that is about to be replaced.
    auto id = projectIdentity();
    auto ident = testing::identityOf(Tree.at("proj"));
    std::string listProject = R"({"id":2,"operation":"list","root":0,"projectPath":"proj","projectIdentity":")" + id + R"(","path":"."})";
    // The directory is replaced by another of the same name between requests.
    std::filesystem::rename(Tree.at("proj"), Tree.at("proj-old"));
    Tree.directory("proj");
    // The old directory still exists under its new name, so its inode number is in use and the new
    // directory cannot have it. The case where the number is given out again has a test of its own
    // below.
    ASSERT_NE(testing::identityOf(Tree.at("proj")).Ino, ident.Ino);
    // The project was replaced before this run started, yet init succeeds because the root itself
    // is unchanged. Only the request that names the project notices.
    auto out = serve({init(), listProject});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], coded(2, "PROJECT_CHANGED"));
}

// inspect and mkdir act on the directory the root's path leads to now, so once the approved
// directory has been renamed away and another made at its path they refuse, while list keeps to
// the directory init opened.
TEST_F(Service, ARootReplacedAfterInitIsReopenedAndRefused) {
    if (systemPathFlavour() != pathFlavour::posix)
        GTEST_SKIP() << "Windows holds the root without sharing it for deletion, so it cannot be renamed away "
                        "while the service runs; the fake shows a root replaced there";
    const std::string inspectRoot = R"({"id":2,"operation":"inspect","root":0,"path":"."})";
    // The requests are built before the change is made, so init and the mkdir both carry the
    // identity of the directory approved at first.
    auto out = splitLines(testing::runServiceChangingAfterFirst(
        {init(), inspectRoot,
         R"({"id":3,"operation":"mkdir","root":0,"projectPath":".","projectIdentity":")" +
             testing::identityOf(Tree.root()).Digest + R"(","path":"made"})",
         R"({"id":4,"operation":"list","root":0,"path":"proj"})"},
        [&] {
            std::filesystem::rename(Tree.root(), Tree.root().string() + "-approved");
            std::filesystem::create_directory(Tree.root());
        }));
    // This directory lies beside the tree's root and not in it, so the test removes it itself at
    // the end.
    std::filesystem::path approved = Tree.root().string() + "-approved";
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1], coded(2, "PROJECT_CHANGED"));
    EXPECT_EQ(out[2], coded(3, "PROJECT_CHANGED"));
    // The new directory at the root's path is empty. Finding "sub" in "proj" therefore proves that
    // list still works in the directory opened by init.
    EXPECT_NE(out[3].find(R"({"name":"sub","type":"directory"})"), std::string::npos) << out[3];
    EXPECT_FALSE(std::filesystem::exists(approved / "made"));
    EXPECT_FALSE(std::filesystem::exists(Tree.at("made")));
    std::filesystem::remove_all(approved);
}

// ext4 gives a deleted directory's inode number to the next directory made, mostly at once, so
// `dev` and `ino` alone would let a digest taken before pass for the directory made after. Each
// try deletes the project directory and makes it again under the same name.
TEST_F(Service, ADirectoryDeletedAndMadeAgainHasAnotherDigest) {
    if (systemPathFlavour() != pathFlavour::posix)
        GTEST_SKIP() << "NTFS keeps a sequence number in the file index; under Wine the index is the host's "
                        "inode number, so this is shown on Linux";
    const std::string inspectProject = R"({"id":2,"operation":"inspect","root":0,"path":"proj"})";
    // The opening text is 12 characters long and the digest after it 64. A response without an
    // identity gives an empty string, which the assertion against projectIdentity() catches on
    // each try before the directory is deleted.
    auto digestIn = [](const std::string& line) {
        std::size_t at = line.find(R"("identity":")");
        return at == std::string::npos ? std::string() : line.substr(at + 12, 64);
    };
    int reused = 0;
    // The system need not hand out the same inode number every time, so the exchange is repeated
    // to make the hard case likely.
    const int tries = 20;
    for (int i = 0; i < tries; ++i) {
        auto before = serve({init(), inspectProject});
        ASSERT_EQ(before.size(), 2u);
        std::string old = digestIn(before[1]);
        ASSERT_EQ(old, projectIdentity());
        std::string wasIno = testing::lookAt(Tree.at("proj")).Ino;
        // Asked before the deletion. Where the file system gives nothing beyond the inode number
        // to tell the two directories apart, the expectations below could not hold.
        if (!testing::madeAgainCanBeToldApart(Tree.at("proj")))
            GTEST_SKIP() << "this file system reports neither an inode generation nor a birth time";
        std::filesystem::remove_all(Tree.at("proj"));
        Tree.directory("proj");
        if (testing::lookAt(Tree.at("proj")).Ino == wasIno) ++reused;
        // A new run of the service sees only the new directory. Its digest must differ from the
        // old one, and both list and mkdir must reject the old digest.
        auto out = serve({init(), inspectProject,
                          R"({"id":3,"operation":"list","root":0,"projectPath":"proj","projectIdentity":")" + old +
                              R"(","path":"."})",
                          R"({"id":4,"operation":"mkdir","root":0,"projectPath":"proj","projectIdentity":")" + old +
                              R"(","path":"made"})"});
        ASSERT_EQ(out.size(), 4u);
        EXPECT_NE(digestIn(out[1]), old) << "try " << i;
        EXPECT_EQ(digestIn(out[1]), projectIdentity()) << "try " << i;
        EXPECT_EQ(out[2], coded(3, "PROJECT_CHANGED")) << "try " << i;
        EXPECT_EQ(out[3], coded(4, "PROJECT_CHANGED")) << "try " << i;
    }
    // Reuse is reported and not required: the test also passes when no number came back, and this
    // count shows how often the hard case really occurred.
    RecordProperty("inodeNumberReused", reused);
    std::printf("the inode number was given again in %d of %d tries\n", reused, tries);
}

// A read that fails after the file was opened answers with its code and no bytes at all, never
// with the prepared buffer. /proc/self/mem opens as a regular file of size 0 whose first page is
// unmapped, so reading it from the start fails. Beside it, files of size 0 that have contents.
// The records of one line are used again for the next: whatever a field of the first request or
// response held must not reach the second, which answers exactly as it does alone.
TEST_F(Service, NothingOfOneLineReachesTheNext) {
    // Listing this directory fills the response with 1000 entries and the truncated mark, so there
    // is plenty that could wrongly appear in the next answer.
    Tree.directory("big");
    for (int i = 0; i < 1001; ++i) std::ofstream(Tree.at("big/f" + std::to_string(i)));
    // Extra members to append to a request: it begins with a comma and leaves the closing brace to
    // the caller.
    const std::string project = R"(,"projectPath":"proj","projectIdentity":")" + projectIdentity() + "\"";
    struct pairCase {
        std::string First, Second;
        std::vector<std::string> Written;  // removed before each run, so both runs start alike
    };
    // Most second lines leave out something the first one set, so a leftover would change the
    // answer. A kept maxCharacters of 3 would make an incomplete read succeed, a kept project
    // would let "sub" be found, and a kept overwrite would replace ten.txt. The others check what
    // the response held: bytes, entries, the identity, an error code or a count of bytes written.
    const pairCase cases[] = {
        {R"({"id":2,"operation":"read","root":0,"path":"notes.txt","maxCharacters":3})",
         R"({"id":3,"operation":"read","root":0,"path":"notes.txt"})", {}},
        {R"({"id":2,"operation":"read","root":0,"path":"notes.txt","maxCharacters":3})",
         R"({"id":3,"operation":"read","root":0,"maxCharacters":3})", {}},
        {R"({"id":2,"operation":"read","root":0,"path":"notes.txt","maxCharacters":3})",
         R"({"root":0,"path":"notes.txt","maxCharacters":3})", {}},
        {R"({"id":2,"operation":"read","root":0,"path":"notes.txt","maxCharacters":3})",
         R"({"id":3,"operation":"list","root":0,"path":"emptydir"})", {}},
        {R"({"id":2,"operation":"read","root":0,"path":"missing","maxCharacters":3})",
         R"({"id":3,"operation":"read","root":0,"path":"ten.txt","maxCharacters":20})", {}},
        {R"({"id":2,"operation":"list","root":0,"path":"big"})",
         R"({"id":3,"operation":"list","root":0,"path":"emptydir"})", {}},
        {R"({"id":2,"operation":"list","root":0,"path":"proj"})",
         R"({"id":3,"operation":"inspect","root":0,"path":"emptydir"})", {}},
        {R"({"id":2,"operation":"inspect","root":0,"path":"proj"})",
         R"({"id":3,"operation":"list","root":0,"path":"emptydir"})", {}},
        {R"({"id":2,"operation":"list","root":0,"path":"sub")" + project + "}",
         R"({"id":3,"operation":"list","root":0,"path":"sub"})", {}},
        {R"({"id":2,"operation":"write","root":0,"path":"w.txt","contents":"abc","overwrite":true})",
         R"({"id":3,"operation":"write","root":0,"path":"ten.txt","contents":"abc"})", {"w.txt"}},
        {R"({"id":2,"operation":"write","root":0,"path":"w.txt","contents":"abc"})",
         R"({"id":3,"operation":"write","root":0,"path":"v.txt"})", {"w.txt", "v.txt"}},
        {R"({"id":2,"operation":"write","root":0,"path":"w.txt","contents":"abc"})",
         R"({"id":3,"operation":"list","root":0,"path":"emptydir"})", {"w.txt"}},
    };
    for (const pairCase& c : cases) {
        // Files written by one run would turn a later exclusive write into an "exists" answer, and
        // the two runs would then differ for a reason that has nothing to do with leftovers.
        auto clean = [&] {
            for (const std::string& name : c.Written) std::filesystem::remove(Tree.at(name));
        };
        clean();
        const auto alone = serve({init(), c.Second});
        clean();
        const auto both = serve({init(), c.First, c.Second});
        clean();
        ASSERT_EQ(alone.size(), 2u);
        ASSERT_EQ(both.size(), 3u);
        // The expected answer is whatever the second line gets on its own, so a new case needs no
        // response written out by hand. Both sides carry the same id because the same line is
        // sent.
        EXPECT_EQ(both[2], alone[1]) << "after " << c.First << "\nthen " << c.Second;
    }
}

TEST(ServiceGeneratedFiles, AFailedReadCarriesNoBytesAndUnreadBytesAreReported) {
    if (!std::filesystem::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
    // /proc/self is a symbolic link to the directory named after the process, such as /proc/4321.
    // The service runs inside this process, so the resolved directory is its own as well.
    auto self = std::filesystem::canonical("/proc/self");
    auto out = serve({initLine({self}), R"({"id":2,"operation":"read","root":0,"path":"mem","maxCharacters":100})",
                      R"({"id":3,"operation":"read","root":0,"path":"comm","maxCharacters":100})",
                      R"({"id":4,"operation":"read","root":0,"path":"status","maxCharacters":1})"});
    ASSERT_EQ(out.size(), 4u);
    // The whole response is compared, so this also shows that no "bytes" member is present.
    EXPECT_EQ(out[1], refused(2));
    // A generated file reports size 0 yet has contents: they are read up to the budget, and
    // hasUnread says whether more follow it.
    EXPECT_NE(out[2].find(R"("bytes":")"), std::string::npos) << out[2];
    // The budget is 4 * 100 + 4 = 404 bytes and the process name is far shorter, so the read
    // reaches the end of the file.
    EXPECT_NE(out[2].find(R"("hasUnread":false)"), std::string::npos) << out[2];
    EXPECT_NE(out[3].find(R"("hasUnread":true)"), std::string::npos) << out[3];
    // The budget's 8 bytes, 12 in base64, beginning "Name:" and a tab; the probe byte is not among them.
    const std::size_t bytesAt = out[3].find(R"("bytes":"TmFtZToJ)");
    ASSERT_NE(bytesAt, std::string::npos) << out[3];
    // Skips the 9 characters of the member name, colon and opening quote. The closing quote must
    // follow 12 characters later, since 8 bytes fill three base64 groups of four.
    EXPECT_EQ(out[3].find('"', bytesAt + 9), bytesAt + 9 + 12) << out[3];
}

}  // namespace
}  // namespace rooted
