// The shared tables' tree on the real disk, through the tests' own calls to the system.
#include "support/case_tree.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/handle.h"
#include "support/fixture.h"
#include "support/junction.h"
#include "support/mount.h"
#include "support/sharing.h"

namespace rooted::testing {

namespace {

// UTF-8 whatever the system's narrow code page is.
fs::path utf8Path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace

const caseBackend& caseBackendHere() {
#ifdef _WIN32
    // The values follow the field order Name, CaseBlind, ShareModes, Mounts, so on Windows names
    // are case-blind and files can be withheld, but no mount can be made.
    static const caseBackend here{"disk", true, true, false};
#else
    static const caseBackend here{"disk", false, false, true};
#endif
    return here;
}

// Members are destroyed in reverse order, so Tree stays first: the handles and mounts that depend
// on it must go before it does.
struct caseTree::state {
    tempTree Tree;
    std::vector<std::unique_ptr<bindMount>> Mounts;
    std::vector<ownedHandle> Held;

    // Joining with an absolute name would discard the root and leave the tree, so callers pass
    // relative names only.
    fs::path at(std::string_view relative) const { return Tree.root() / utf8Path(relative); }
};

caseTree::caseTree() : State(std::make_unique<state>()) {}

// Mounts are popped from the back, so one made inside an earlier mount goes before the mount it
// sits in.
caseTree::~caseTree() {
    // Before the tree is removed: a held file cannot be, nor can anything beneath a mount.
    State->Held.clear();
    while (!State->Mounts.empty()) State->Mounts.pop_back();
}

std::string caseTree::root() const { return nativePath(State->Tree.root()); }
std::string caseTree::at(std::string_view relative) const { return nativePath(State->at(relative)); }
std::string caseTree::rootName() const { return nativePath(State->Tree.root().filename()); }

// An existing file is truncated first. For "a/b.txt" the directory "a" is made before the open,
// since a stream creates no directories.
void caseTree::file(std::string_view relative, std::string_view contents) {
    fs::path p = State->at(relative);
    fs::create_directories(p.parent_path());
    // Binary mode keeps "\n" from becoming "\r\n" on Windows, so the bytes on disk are those
    // given.
    std::ofstream out(p, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void caseTree::directory(std::string_view relative) { fs::create_directories(State->at(relative)); }

// A file that cannot be opened also reads as an empty string; use exists() to tell it from an
// empty file.
std::string caseTree::contents(std::string_view relative) const {
    std::ifstream in(State->at(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks at the name itself without following a link, so a dangling link exists.
bool caseTree::exists(std::string_view relative) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(State->at(relative), ignored));
}

// A link to a directory is not a directory here, because the link is not followed.
bool caseTree::isDirectory(std::string_view relative) const {
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(State->at(relative), ignored));
}

bool caseTree::isFile(std::string_view relative) const {
    std::error_code ignored;
    return fs::is_regular_file(fs::symlink_status(State->at(relative), ignored));
}

// Unlike the checks above, this follows a link and reports on its target.
bool caseTree::writable(std::string_view relative) const {
    return (fs::status(State->at(relative)).permissions() & fs::perms::owner_write) != fs::perms::none;
}

void caseTree::makeWritable(std::string_view relative) {
    fs::permissions(State->at(relative), fs::perms::owner_write, fs::perm_options::add);
}

// The target is stored as written, not joined to the root: a link "a/l" to "x" leads to "a/x".
bool caseTree::link(std::string_view relative, std::string_view target, bool toDirectory) {
    return makeSymlink(utf8Path(target), State->at(relative), toDirectory);
}

bool caseTree::absoluteLink(std::string_view relative, std::string_view targetRelative, bool toDirectory) {
    return makeSymlink(State->at(targetRelative), State->at(relative), toDirectory);
}

bool caseTree::junction(std::string_view relative, std::string_view targetRelative) {
    return makeJunction(State->at(targetRelative), State->at(relative));
}

// The mount point has to exist first; when mounting fails, that directory stays behind.
bool caseTree::mount(std::string_view relative, std::string_view source) {
    directory(relative);
    auto made = std::make_unique<bindMount>(State->at(source), State->at(relative));
    if (!made->made()) return false;
    State->Mounts.push_back(std::move(made));
    return true;
}

bool caseTree::holdUnshared(std::string_view relative, bool shareWriting) {
    // The qualifier is needed: this method's own name hides the free function.
    ownedHandle held = testing::holdUnshared(State->at(relative), shareWriting);
    if (!held.valid()) return false;
    State->Held.push_back(std::move(held));
    return true;
}

void caseTree::release() { State->Held.clear(); }

}  // namespace rooted::testing
