// The shared tables' tree in the scripted NTFS tree, and the one way the fake opens a name.
#include "support/case_tree.h"

#include <vector>

#include "fake/tree.h"
#include "support/backend.h"

namespace rooted::testing {

namespace {

constexpr std::string_view caseRoot = "C:\\cases\\tree";

std::string windowsSeparators(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// Makes each missing directory on the way to `path`'s last element.
void parentsOf(const std::string& path) {
    for (std::size_t at = caseRoot.size() + 1; (at = path.find('\\', at)) != std::string::npos; ++at) {
        std::string parent = path.substr(0, at);
        if (!fake::exists(parent)) fake::directory(parent);
    }
}

}  // namespace

const caseBackend& caseBackendHere() {
    static const caseBackend here{"fake", true, true, true};
    return here;
}

std::vector<openBackend> openBackends() { return {{"fake", false}}; }

void useOpenBackend(const openBackend&) {}

struct caseTree::state {
    std::vector<std::string> Held;
};

caseTree::caseTree() : State(std::make_unique<state>()) {
    fake::reset();
    fake::directory("C:\\cases");
    fake::directory(caseRoot);
}

caseTree::~caseTree() { fake::reset(); }

std::string caseTree::root() const { return std::string(caseRoot); }

std::string caseTree::at(std::string_view relative) const {
    return std::string(caseRoot) + "\\" + windowsSeparators(relative);
}

std::string caseTree::rootName() const { return "tree"; }

void caseTree::file(std::string_view relative, std::string_view contents) {
    std::string path = at(relative);
    parentsOf(path);
    fake::file(path, contents);
}

void caseTree::directory(std::string_view relative) {
    std::string path = at(relative);
    parentsOf(path);
    if (!fake::exists(path)) fake::directory(path);
}

std::string caseTree::contents(std::string_view relative) const { return fake::contents(at(relative)); }

bool caseTree::exists(std::string_view relative) const { return fake::exists(at(relative)); }

bool caseTree::isDirectory(std::string_view relative) const { return fake::isDirectory(at(relative)); }

bool caseTree::isFile(std::string_view relative) const { return fake::isFile(at(relative)); }

bool caseTree::writable(std::string_view relative) const { return !fake::readOnly(at(relative)); }

void caseTree::makeWritable(std::string_view) {}

bool caseTree::link(std::string_view relative, std::string_view target, bool toDirectory) {
    std::string path = at(relative);
    parentsOf(path);
    // Anything short of a drive's path carries the relative flag, "\Windows" included.
    bool drive = target.size() >= 2 && target[1] == ':';
    fake::symlink(path, windowsSeparators(target), !drive, toDirectory);
    return true;
}

bool caseTree::absoluteLink(std::string_view relative, std::string_view targetRelative, bool toDirectory) {
    std::string path = at(relative);
    parentsOf(path);
    fake::symlink(path, at(targetRelative), false, toDirectory);
    return true;
}

bool caseTree::junction(std::string_view relative, std::string_view targetRelative) {
    std::string path = at(relative);
    parentsOf(path);
    fake::junction(path, at(targetRelative));
    return true;
}

// A volume of its own at the folder: the source stays behind it, as another file system would.
bool caseTree::mount(std::string_view relative, std::string_view) {
    std::string path = at(relative);
    parentsOf(path);
    fake::mountVolume(path);
    return true;
}

// The fake's hold shares nothing, which for data opens answers as sharing with writers alone.
bool caseTree::holdUnshared(std::string_view relative, bool) {
    fake::holdUnshared(at(relative));
    State->Held.push_back(at(relative));
    return true;
}

void caseTree::release() {
    for (const auto& path : State->Held) fake::release(path);
    State->Held.clear();
}

}  // namespace rooted::testing
