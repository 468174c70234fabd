// The filesystem primitives beneath a directory handle. The rules that keep a name inside its root
// live in boundary/; these only open, query, list and create one element at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/callable_ref.h"
#include "core/result.h"
#include "platform/handle.h"
#include "text/reparse_data.h"

namespace rooted {

// What an attribute query, a no-follow look-up or a listing reports about one object. A regular
// file is an object with none of the marks set.
struct objectInfo {
    bool Directory = false;
    bool Symlink = false;
    bool Irregular = false;  // junction, mount point or other reparse point
    bool Socket = false;
    bool Device = false;
    bool Pipe = false;
    std::uint64_t Size = 0;  // end-of-file position; 0 for devices and pipes

    bool regular() const { return !(Directory || Symlink || Irregular || Socket || Device || Pipe); }
};

// Volume serial number and file index of an open object (st_dev and st_ino on Linux).
struct fileIdentity {
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
    // The 64-bit volume serial number and 128-bit file id, where the system has them (Windows 8
    // and later): on ReFS the 64-bit index need not be unique, so proofs compare these too.
    bool HasFileId = false;
    std::uint64_t FileIdVolume = 0;
    std::array<unsigned char, 16> FileId{};
};

// The pass that making a checked element takes. Only the resolver (boundary/resolve.cpp) and
// the tests of the primitives (tests/support/element.h) can make one.
class elementKey {
    elementKey() = default;
    friend class resolverKeys;
    friend class testKeys;
};

// One path element that name resolution has cleaned and checked: not empty, no separator, not
// "..", no colon, no reserved device name; or one element of a final path the system reported,
// which holds no character of the system's path syntax. "." names the directory itself. Only the
// holder of an elementKey can make one, so an unchecked string never reaches an open beneath a
// handle.
class checkedElement {
public:
    checkedElement(std::string_view text, elementKey) : Text(text) {}
    std::string_view text() const { return Text; }
    bool isSelf() const { return Text == "."; }

private:
    std::string_view Text;
};

enum class openMode {
    directory,    // a directory, to resolve further names beneath or to hold as a rooted handle
    // A directory on the walk down from a volume root along a final path the system reported. Like
    // `directory`, but it may be a mount point: on Linux every filesystem is mounted somewhere
    // below "/", so the path to an approved root may cross mounts that no request can reach.
    ancestorDirectory,
    read,         // read-only; a file or a directory (which can then be listed)
    // A directory, for its type and identity, opened for reading as `read` opens one. Anything
    // else is opened on Linux only to be looked at, so no FIFO or device is started; Windows opens
    // it as `read` does, since no such object can stand in a directory there.
    identify,
    lookup,       // the object itself, a link included, for its attributes only
    writeOpen,    // write-only; opens an existing file or creates one, never truncates
    writeCreate,  // write-only; exclusive creation, never follows the last element
};

// What stopped an open at a link or reparse point that was not followed.
enum class linkKind {
    none,          // the element was opened
    relativeLink,  // a symbolic link with a relative target, given in Target
    escape,        // an absolute symbolic link, a junction, a mount point, another name surrogate
    loop,          // any other reparse point that stops the open
};

struct openedElement {
    ownedHandle Handle;  // valid when Link is none
    linkKind Link = linkKind::none;
    std::string Target;  // the stored target of a relative link
};

// How an open that a reparse point stopped reports it, and the marks a query gives one; the
// Windows primitives and the NTFS-answering fakes decide both from the stored bytes alike.
inline openedElement stoppedAt(const reparseLink& link) {
    openedElement out;
    out.Link = link.Meaning == reparseMeaning::relativeLink ? linkKind::relativeLink
               : link.Meaning == reparseMeaning::escape     ? linkKind::escape
                                                            : linkKind::loop;
    out.Target = link.Target;
    return out;
}

inline objectInfo typeMarks(std::uint32_t attributes, std::uint32_t tag) {
    const reparseTypeMarks marks = reparseMarks(attributes, tag);
    objectInfo info;
    info.Directory = marks.Directory;
    info.Symlink = marks.Symlink;
    info.Irregular = marks.Irregular;
    return info;
}

// Opens one element beneath `parent` without letting the system follow a link. In every mode but
// `lookup`, a link or reparse point in the element is reported in Link instead of being opened.
// `mustBeDirectory` marks a name written with a trailing separator. `permissions` applies to a file
// the write modes create. Never blocks on a FIFO or device.
result<openedElement> openElement(nativeHandle parent, const checkedElement& name, openMode mode,
                                  bool mustBeDirectory, unsigned permissions = 0);

// Opens an absolute path as a directory handle for reading, with the system's ordinary resolution
// (links on the way and in the last element followed), so a directory that may not be read fails
// here. Not inheritable. A non-directory fails with "not a directory" of neither kind; an empty
// path fails as "does not exist".
result<ownedHandle> openAbsoluteDirectory(std::string_view path);

result<objectInfo> queryInfo(nativeHandle handle);
result<fileIdentity> queryIdentity(nativeHandle handle);

// The type marks, the identity and the incarnation of one open object, for a caller that needs
// them together. Linux reads them with as few queries as it can: one where the file system keeps no
// inode generation, two where it does; type and identity fail together, and Incarnation carries its
// own failure. Windows asks apart, and Identity then carries the second query's own failure.
//
// The incarnation tells a directory from an earlier one that had the same volume and file index,
// as text for the identity digest; empty where there is nothing to add, and for anything but a
// directory. Linux gives a freed inode number to the next new directory at once (ext4 almost
// always does), so there it is the inode generation where the file system reports one, else the
// birth time as seconds "." nine digits of nanoseconds, else empty. Windows adds nothing: NTFS keeps a sequence number in the file index
// itself. Both sides of a comparison must come from handles open for reading, since a handle
// opened only to name an object cannot be asked for the generation.
struct incarnationText {
    // Room for the longest: a 20-digit number of seconds, a dot and nine digits.
    char Text[32] = {};
    std::uint8_t Size = 0;
    std::string_view view() const { return {Text, Size}; }
};

struct objectFacts {
    objectInfo Info;
    result<fileIdentity> Identity;
    result<incarnationText> Incarnation;
};

// Fails when the type marks cannot be read.
result<objectFacts> queryInfoAndIdentity(nativeHandle handle);

// The type marks of what stands at `name` beneath `parent`, the object itself: a link, junction or
// mount point there is neither followed nor crossed. Where the system has share modes the object
// is opened for reading, so a file another process holds without read sharing fails here as a
// sharing violation, as every open of its data would.
result<objectInfo> describeElement(nativeHandle parent, const checkedElement& name);

// Creates directory `name` beneath `parent`, never following the last element.
error createDirectory(nativeHandle parent, const checkedElement& name, unsigned permissions);

// Receives one directory entry: its name, valid only during the call, and its type marks (Size
// is not filled). Handing names over one at a time lets the caller keep them as it likes, without
// a list of its own built first.
using entryVisitor = callableRef<void(std::string_view name, const objectInfo& info)>;

// Passes at most `maxEntries` entries of an open directory ("." and ".." left out) to `visit` in
// the order the filesystem delivers them, never reading the directory further than that, and
// returns how many it passed. A handle that is not a directory fails as "does not exist".
result<std::size_t> listDirectory(nativeHandle directory, std::size_t maxEntries, entryVisitor visit);

// Reads from the start of the file until `size` bytes are in or the file ends.
result<std::size_t> readFromStart(nativeHandle file, char* buffer, std::size_t size);

// Writes all of `data` at the current position. The value is the count written, also on failure.
result<std::size_t> writeAll(nativeHandle file, std::string_view data);

// Sets the end-of-file position to 0, leaving the file position where it is.
error truncateToZero(nativeHandle file);

// The system's final path of an open object (\\?\C:\... on Windows; the absolute path on Linux).
result<std::string> finalPath(nativeHandle handle);

// Whether the system treats this whole element as a device name. Asked only for elements whose
// base (before the first dot, trailing spaces removed) is a reserved name and which carry more.
bool systemNamesDevice(std::string_view element);

// Whether this system's path normalisation trims trailing dots and spaces from element names.
bool trimsTrailingDotsAndSpaces();

#if defined(ROOTED_TEST_SEAMS)
// TEST-ONLY, in Linux debug builds alone (see CMakeLists.txt), so no optimised build has it: makes
// the primitives act as on a kernel without openat2, whose fallback then opens every element, so
// the tests can run the same cases through both ways of opening. Set from the tests only.
void hideOpenat2ForTests(bool hidden);
#endif

}  // namespace rooted
