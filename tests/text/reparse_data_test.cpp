// The decision for each reparse point, from byte fixtures laid out as the published forms.
#include "text/reparse_data.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/reparse_data.h"

namespace rooted::testing {
namespace {

// One flat outcome for a refused buffer and for each meaning of an accepted one, so that a table
// row can name either.
enum class answer { relative, escape, loop, invalid };

// Gives words to compare, so that a failed EXPECT_STREQ prints the two answers in readable form.
const char* describe(answer a) {
    switch (a) {
    case answer::relative: return "relative link";
    case answer::escape: return "escape";
    case answer::loop: return "loop";
    case answer::invalid: return "invalid reparse data";
    }
    return "?";
}

// A failed result is settled first; Meaning is read only from a result that is ok.
answer answerOf(const result<reparseLink>& r) {
    if (!r.ok()) return answer::invalid;
    switch (r.Value.Meaning) {
    case reparseMeaning::relativeLink: return answer::relative;
    case reparseMeaning::escape: return answer::escape;
    case reparseMeaning::loop: return answer::loop;
    }
    return answer::invalid;
}

// A relative link whose names are given by hand, so offsets and lengths can be wrong on purpose.
std::string handmadeLink(std::uint32_t subOffset, std::uint32_t subLength, std::uint32_t printOffset,
                         std::uint32_t printLength, std::u16string_view pathBuffer, int dataLength = -1) {
    // Four 16-bit name fields and the 32-bit flags make 12 bytes, and the path buffer follows.
    // Offsets and lengths count bytes within that buffer, not characters.
    std::string body;
    put16(body, subOffset);
    put16(body, subLength);
    put16(body, printOffset);
    put16(body, printLength);
    put32(body, symlinkFlagRelative);
    putUtf16(body, pathBuffer);
    // The stored data length is passed separately, so a case can make it disagree with the real
    // size of the body.
    return reparseBuffer(reparseTag::symlink, body, dataLength);
}

struct reparseCase {
    const char* What;
    std::string Data;
    answer Expected;
    // Compared only when a relative link is expected; the other rows leave it empty.
    std::string Target = {};
};

// A symbolic link is relative only if its flag says so and its target does not start at a root.
// For unknown tags the name-surrogate bit 0x20000000 decides: 0xA0001234 has it and is an escape,
// 0x80001234 lacks it and is a loop.
TEST(ReparseData, EachFormGetsTheAnswerItsTagAndFlagsDecide) {
    const std::string link = symlinkData(u"sub\\file.txt", u"sub\\file.txt", true);
    const reparseCase cases[] = {
        {"relative link", link, answer::relative, "sub\\file.txt"},
        {"relative link climbing", symlinkData(u"..\\..\\x", u"..\\..\\x", true), answer::relative, "..\\..\\x"},
        {"relative link beyond ASCII", symlinkData(u"d\u00e9j\u00e0", u"", true), answer::relative,
         "d\xc3\xa9j\xc3\xa0"},
        {"print name only", symlinkData(u"", u"inner", true), answer::relative, "inner"},
        {"substitute name wins over print name", symlinkData(u"real", u"shown", true), answer::relative, "real"},
        {"absolute link", symlinkData(u"\\??\\C:\\Users\\x", u"C:\\Users\\x", false), answer::escape},
        {"absolute link with a relative-looking target", symlinkData(u"inner", u"inner", false), answer::escape},
        {"relative flag, target from the volume root", symlinkData(u"\\Windows", u"\\Windows", true), answer::escape},
        {"relative flag, target with a forward slash first", symlinkData(u"/etc", u"/etc", true), answer::escape},
        {"relative flag, NT path", symlinkData(u"\\??\\C:\\x", u"C:\\x", true), answer::escape},
        {"junction to a drive", mountPointData(u"\\??\\C:\\inside", u"C:\\inside"), answer::escape},
        {"volume mount point",
         mountPointData(u"\\??\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\", u""), answer::escape},
        {"junction with no data", reparseBuffer(reparseTag::mountPoint, ""), answer::escape},
        {"WSL link", reparseBuffer(reparseTag::lxSymlink, std::string("\x02\x00\x00\x00/etc", 8)), answer::escape},
        {"unknown name surrogate", reparseBuffer(0xA0001234, "xyz"), answer::escape},
        {"app execution link", reparseBuffer(reparseTag::appExecLink, std::string(16, '\x01')), answer::loop},
        {"cloud file", reparseBuffer(reparseTag::cloud, std::string(24, '\0')), answer::loop},
        {"cloud file, another provider", reparseBuffer(reparseTag::cloud | 0x3000, ""), answer::loop},
        {"Unix-domain socket", reparseBuffer(reparseTag::afUnix, ""), answer::loop},
        {"de-duplicated file that stopped an open", reparseBuffer(reparseTag::dedup, ""), answer::loop},
        {"unknown tag without the surrogate bit", reparseBuffer(0x80001234, ""), answer::loop},
        {"third-party tag", reparseBuffer(0x00000777, std::string(16, '\0')), answer::loop},
    };
    for (const auto& c : cases) {
        auto r = classifyReparseData(c.Data);
        EXPECT_STREQ(describe(answerOf(r)), describe(c.Expected)) << c.What;
        // The target matters only for a link that may be followed.
        if (c.Expected == answer::relative) {
            EXPECT_EQ(r.Value.Target, c.Target) << c.What;
        }
    }
}

TEST(ReparseData, MalformedLinkDataIsRefusedWithoutReadingPastIt) {
    // Has 8 bytes of header, 12 of name fields and flags, and then the names. Cuts at 7, 8 and 19
    // therefore end inside the header, right after it, and one byte short of the complete flags.
    const std::string whole = symlinkData(u"target", u"target", true);
    // The two letters "ab" fill 4 bytes of path buffer. A name at offset 2 with length 4 would end
    // at 6, past the buffer; a stored data length of 12 + 2 covers only the first 2 of the 4
    // bytes. The last row clears bytes 16 to 19, the flags, which makes the link absolute.
    const reparseCase cases[] = {
        {"empty", "", answer::invalid},
        {"shorter than the header", whole.substr(0, 7), answer::invalid},
        {"header only", whole.substr(0, 8), answer::invalid},
        {"flags cut off", whole.substr(0, 19), answer::invalid},
        {"names cut off", whole.substr(0, whole.size() - 1), answer::invalid},
        {"odd name length", handmadeLink(0, 3, 0, 0, u"ab"), answer::invalid},
        {"odd print name length", handmadeLink(0, 0, 0, 5, u"abc"), answer::invalid},
        {"substitute name past the buffer", handmadeLink(2, 4, 0, 0, u"ab"), answer::invalid},
        {"offset past the buffer", handmadeLink(0xFFF0, 4, 0, 0, u"ab"), answer::invalid},
        {"length past the buffer", handmadeLink(0, 0xFFFE, 0, 0, u"ab"), answer::invalid},
        {"names past the stored data length", handmadeLink(0, 4, 0, 0, u"ab", 12 + 2), answer::invalid},
        {"stored data length past the buffer", handmadeLink(0, 4, 0, 0, u"ab", 200), answer::invalid},
        {"stored data length shorter than the flags", handmadeLink(0, 4, 0, 0, u"ab", 4), answer::invalid},
        {"no name at all", symlinkData(u"", u"", true), answer::invalid},
        {"names within the data length", handmadeLink(0, 4, 0, 0, u"ab"), answer::relative, "ab"},
        // An absolute link is refused by its flag alone, whatever its names say.
        {"absolute link with names past the buffer", whole.substr(0, 20).replace(16, 4, std::string(4, '\0')),
         answer::escape},
    };
    for (const auto& c : cases) {
        // A copy of exactly the fixture's size, so the sanitizers catch any read beyond it.
        std::unique_ptr<char[]> exact(new char[c.Data.size() + (c.Data.empty() ? 1 : 0)]);
        std::copy(c.Data.begin(), c.Data.end(), exact.get());
        // The view has the fixture's own length, so for empty data, where one byte is allocated,
        // the classifier is still told that there are none.
        auto r = classifyReparseData(std::string_view(exact.get(), c.Data.size()));
        EXPECT_STREQ(describe(answerOf(r)), describe(c.Expected)) << c.What;
        if (c.Expected == answer::relative) {
            EXPECT_EQ(r.Value.Target, c.Target) << c.What;
        }
    }
}

struct marksCase {
    const char* What;
    std::uint32_t Attributes;
    // Counts only when Attributes has the reparse bit; one row sets a tag without it and expects a
    // plain directory.
    std::uint32_t Tag;
    const char* Listed;  // the type a listing reports
    // True for the symlink tag alone: a junction is listed as "other" too, yet is not marked as a
    // symbolic link.
    bool Symlink;
};

// The listing's type for each mark, as `list` reports it.
const char* listedType(const reparseTypeMarks& info) {
    // Directory is asked first, so a cloud directory, which is marked irregular as well, is still
    // listed as a directory.
    if (info.Directory) return "directory";
    if (!info.Symlink && !info.Irregular) return "file";
    return "other";
}

// The directory attribute alone does not settle the type. A link, a junction or an unknown name
// surrogate that carries it is listed as "other", while a cloud tag or an unknown tag without the
// surrogate bit leaves it a directory.
TEST(ReparseData, ListingMarksFollowTheTag) {
    constexpr std::uint32_t dir = fileAttributeDirectory;
    constexpr std::uint32_t rp = fileAttributeReparsePoint;
    const marksCase cases[] = {
        {"plain file", 0x20, 0, "file", false},
        {"plain directory", dir, 0, "directory", false},
        {"tag without the reparse attribute", dir, reparseTag::mountPoint, "directory", false},
        {"de-duplicated file", rp, reparseTag::dedup, "file", false},
        {"link to a file", rp, reparseTag::symlink, "other", true},
        {"link to a directory", rp | dir, reparseTag::symlink, "other", true},
        {"junction", rp | dir, reparseTag::mountPoint, "other", false},
        {"WSL link", rp, reparseTag::lxSymlink, "other", false},
        {"unknown name surrogate directory", rp | dir, 0xA0001234, "other", false},
        {"cloud file", rp, reparseTag::cloud, "other", false},
        {"cloud directory", rp | dir, reparseTag::cloud, "directory", false},
        {"app execution link", rp, reparseTag::appExecLink, "other", false},
        {"Unix-domain socket", rp, reparseTag::afUnix, "other", false},
        {"unknown tag on a directory", rp | dir, 0x80001234, "directory", false},
    };
    for (const auto& c : cases) {
        reparseTypeMarks info = reparseMarks(c.Attributes, c.Tag);
        EXPECT_STREQ(listedType(info), c.Listed) << c.What;
        EXPECT_EQ(info.Symlink, c.Symlink) << c.What;
        // Works out the expected Irregular from the row itself: a reparse point other than a
        // de-duplicated file is irregular unless it is a symbolic link. The junction and the cloud
        // directory are thus both irregular, though they are listed differently.
        bool reparse = (c.Attributes & rp) && c.Tag != reparseTag::dedup;
        EXPECT_EQ(info.Irregular, reparse && !c.Symlink) << c.What;
    }
}

}  // namespace
}  // namespace rooted::testing
