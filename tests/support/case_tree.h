// The tree a shared table of cases is built in: the real disk or the scripted NTFS tree, by
// which of them the test program links, so one table runs over every implementation of the seam.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace rooted::testing {

// What the filesystem under the program can show, for rows that only some of them can build.
struct caseBackend {
    const char* Name;
    bool CaseBlind;   // names that differ in case only are one name
    bool ShareModes;  // another open can withhold a file's data
    bool Mounts;      // a mount point can be made inside the tree (the fake's volumes, bind mounts)
};
const caseBackend& caseBackendHere();

// A fresh tree, gone when the object is. Relative names use '/' whatever the system.
class caseTree {
public:
    caseTree();
    ~caseTree();
    caseTree(const caseTree&) = delete;
    caseTree& operator=(const caseTree&) = delete;

    // Absolute paths as the platform seam takes them (UTF-8).
    std::string root() const;
    std::string at(std::string_view relative) const;
    // The last element of root(), as a final path ends.
    std::string rootName() const;

    // Directories on the way are made as needed.
    void file(std::string_view relative, std::string_view contents);
    void directory(std::string_view relative);
    std::string contents(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    bool isDirectory(std::string_view relative) const;
    bool isFile(std::string_view relative) const;
    // Whether the file can be written, as its read-only mark or owner's write permission says.
    bool writable(std::string_view relative) const;
    // Lets the tree's owner write it again, so it can be removed where read-only files cannot.
    void makeWritable(std::string_view relative);

    // Symbolic links; false where the system makes none that it reports as a link (Wine).
    bool link(std::string_view relative, std::string_view target, bool toDirectory);
    bool absoluteLink(std::string_view relative, std::string_view targetRelative, bool toDirectory);
    // A junction to the directory `targetRelative`; false where the system has none that it
    // reports as such (Linux, Wine).
    bool junction(std::string_view relative, std::string_view targetRelative);
    // A directory at `relative` that is the root of another file system (showing `source` where
    // the system mounts a directory); false where this system or user cannot make one.
    bool mount(std::string_view relative, std::string_view source);
    // Holds the file open against every other open of its data (with `shareWriting`, shared with
    // writers only) until release(); false where the system has no share modes.
    bool holdUnshared(std::string_view relative, bool shareWriting = false);
    void release();

private:
    struct state;
    std::unique_ptr<state> State;
};

}  // namespace rooted::testing
