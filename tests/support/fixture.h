// Test fixtures: a fresh temporary directory per test, and the service run in-process over strings.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rooted::testing {

namespace fs = std::filesystem;

// A fresh, empty directory that is removed with everything in it when the fixture ends.
class tempTree {
public:
    tempTree();
    ~tempTree();
    tempTree(const tempTree&) = delete;
    tempTree& operator=(const tempTree&) = delete;

    const fs::path& root() const { return Root; }
    fs::path at(std::string_view relative) const { return Root / fs::path(std::string(relative)); }
    void file(std::string_view relative, std::string_view contents) const;
    void directory(std::string_view relative) const;
    std::string contents(std::string_view relative) const;

private:
    fs::path Root;
};

// Makes a symbolic link; false where the system cannot make one that it then reports as a link
// (Wine reports success and creates nothing).
bool makeSymlink(const fs::path& target, const fs::path& link, bool directory);

// A path as the program's own platform spells it, UTF-8.
std::string nativePath(const fs::path& path);

// What the test's own call to the system (not the program's primitives) reports about a
// directory: `dev` and `ino` as decimal text, and on Linux what tells the directory from an
// earlier one with the same two (its inode generation, else its birth time, else nothing).
struct ownLook {
    bool Ok = false;
    std::string Dev;
    std::string Ino;
    std::string Incarnation;
};
ownLook lookAt(const fs::path& directory);

// Whether a directory deleted and made again in place of `directory` from now on gets another
// digest: where the file system reports an inode generation, at once; where the digest rests on
// the birth time, which the kernel keeps to its clock tick, once a directory made now has another
// birth time than `directory` (this makes and removes a scratch directory beside it until then).
// False where neither is reported.
bool madeAgainCanBeToldApart(const fs::path& directory);

// The identity of a directory as `init` expects it, and the digest `inspect` must report, made
// from the test's own look and its own SHA-256.
struct dirIdentity {
    std::string Dev;
    std::string Ino;
    std::string Digest;
};
dirIdentity identityOf(const fs::path& directory);

// A JSON string literal for `text`.
std::string jsonString(std::string_view text);

// An `init` line approving the given directories, with id 1.
std::string initLine(std::initializer_list<fs::path> roots);

// Runs the service in-process on `input` and returns everything it wrote. `chunk` limits how many
// bytes each read returns, to exercise line reassembly.
std::string runServiceOn(std::string_view input, std::size_t chunk = 1 << 16);

// Runs the service in-process on one request line per read, running `between` once after the
// first line has been answered and before the second is read, so the tree can change after `init`.
std::string runServiceChangingAfterFirst(const std::vector<std::string>& lines, const std::function<void()>& between);

// Runs `change` once, right after the next final path the system reports to this process, so a
// test can change the tree while a launch directory is being walked; false where this system
// gives the tests no such hook.
bool afterNextFinalPath(std::function<void()> change);

// Runs the service as `runServiceOn` does, but on a thread of its own that puts up the second wall
// after `init`, as the program does; only that thread is confined, so the test can look outside.
std::string runConfinedServiceOn(std::string_view input);

}  // namespace rooted::testing
