// The scripted NTFS tree: objects, ordinary resolution, handles, and the fixture calls tests use.
#include "fake/model.h"

#include <cstdlib>
#include <utility>

#include "text/reparse_data.h"
#include "fake/tree.h"
#include "support/reparse_data.h"
#include "text/casefold.h"
#include "text/utf8.h"

namespace rooted {

namespace fakeModel {

fakeState& state() {
    // One state serves the whole process, so tests share it and rely on reset to part them.
    static fakeState s;
    return s;
}

std::string fold(std::string_view text) {
    // Decodes, folds and encodes one code point at a time; decodeUtf8 moves pos forward. The
    // result serves as a key for comparing, while the name as created is kept in the node.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) appendUtf8(out, simpleFold(decodeUtf8(text, pos)));
    return out;
}

bool isDirectoryNode(const node& n) {
    // Asks about the object itself, not where it leads. Junctions and mount points are always
    // directories; a symbolic link or another reparse point is one only when DirectoryObject says
    // so.
    return n.Kind == kind::volume || n.Kind == kind::directory || n.Kind == kind::junction ||
           n.Kind == kind::mountPoint || n.DirectoryObject;
}

bool isLink(const node& n) {
    return n.Kind == kind::symlink || n.Kind == kind::junction || n.Kind == kind::mountPoint;
}

bool stopsOpen(const node& n) {
    // De-duplicated files open like plain ones. Other tags stop an open, though walk passes such
    // objects without following anything.
    if (n.Kind == kind::reparse) return n.Tag != reparseTag::dedup;
    return n.Kind == kind::symlink || n.Kind == kind::junction || n.Kind == kind::mountPoint;
}

// The returned id is the node's position in the table. Nodes are never taken out before a reset,
// so ids stay good, but push_back can move the nodes and end any reference or pointer to them.
std::size_t addNode(node n) {
    fakeState& s = state();
    n.Index = s.NextIndex++;
    // Multiplying by an odd number modulo 2 to the 64 keeps different indexes different, so each
    // new index gives its own id.
    n.FullId = n.Index * 0x9E3779B97F4A7C15ull;
    s.Nodes.push_back(std::move(n));
    return s.Nodes.size() - 1;
}

std::size_t addVolume(std::string name) {
    node root;
    root.Kind = kind::volume;
    root.Name = std::move(name);
    root.Serial = state().NextSerial++;
    std::size_t id = addNode(std::move(root));
    // A volume is its own parent, so ".." at the root stays there. The id is known only once the
    // node is in the table.
    state().Nodes[id].Parent = id;
    state().Volumes.push_back(id);
    return id;
}

std::string displayPath(std::size_t id) {
    const node& n = state().Nodes[id];
    // The volume ends the climb. The name of a mounted volume is already the full path of its
    // folder, so with the folder C:\a\mnt a file x in it shows as C:\a\mnt\x.
    if (n.Kind == kind::volume) return n.Name;
    return displayPath(n.Parent) + "\\" + n.Name;
}

std::vector<std::string_view> splitElements(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        // Empty pieces are dropped, so "C:\\a//b\" gives C:, a and b. The pieces are views into
        // path, which must outlive them.
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

located foundAt(std::size_t id) {
    located at;
    at.Node = id;
    at.Found = true;
    return at;
}


// Where a link leads, by the system's ordinary resolution.
located follow(std::size_t linkId, int depth) {
    const node& link = state().Nodes[linkId];
    // Ends loops: two links that lead to each other are followed at depths 0 to 31 and then
    // resolve to nothing. The depth counts nesting, so links standing side by side in one path
    // each start from the same depth.
    if (depth > 31) return {};
    // Goes straight to the root by id, since a mounted volume is not in Volumes and no path lookup
    // would find it.
    if (link.Kind == kind::mountPoint) return foundAt(link.MountedRoot);
    if (link.Kind == kind::symlink && link.Relative)
        return walk(displayPath(link.Parent) + "\\" + link.Target, true, depth + 1);
    // Junctions and absolute links begin again at a volume, wherever the link itself stands.
    return walk(link.Target, true, depth + 1);
}

// The ordinary resolution of an absolute path: every link on the way followed.
located walk(std::string_view path, bool followLast, int depth) {
    // Lets a path returned by finalPath be resolved again.
    if (path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
    std::vector<std::string_view> elements = splitElements(path);
    if (elements.empty()) return {};
    // A share's volume name takes three elements: UNC\server\share\x splits into the volume
    // UNC\server\share and the name x. A drive takes one.
    std::size_t volumeElements = equalFold(elements[0], "UNC") ? 3 : 1;
    if (elements.size() < volumeElements) return {};
    std::string volumeName(elements[0]);
    for (std::size_t i = 1; i < volumeElements; ++i) volumeName.append("\\").append(elements[i]);
    located at;
    for (std::size_t v : state().Volumes)
        if (state().Nodes[v].Kind == kind::volume && equalFold(state().Nodes[v].Name, volumeName)) at = foundAt(v);
    if (!at.Found) return {};
    for (std::size_t i = volumeElements; i < elements.size(); ++i) {
        std::string_view name = elements[i];
        bool last = i + 1 == elements.size();
        const node& dir = state().Nodes[at.Node];
        if (name == ".") continue;
        if (name == "..") {
            // Goes up from the object reached, after links were followed, not from the text before
            // it. If rel leads to a, then rel\.. is the parent of a.
            at.Node = dir.Parent;
            continue;
        }
        auto child = dir.Children.find(fold(name));
        if (child == dir.Children.end()) {
            located missing;
            // Tells create that just the last name is missing and its directory is there. For
            // C:\a\x\y with x missing this stays false, as it does for a name beneath a file.
            missing.ParentFound = last && isDirectoryNode(dir);
            missing.Parent = at.Node;
            missing.LastName = name;
            return missing;
        }
        at.Node = child->second;
        const node& reached = state().Nodes[at.Node];
        bool link = reached.Kind == kind::symlink || reached.Kind == kind::junction || reached.Kind == kind::mountPoint;
        // With followLast false the link itself is found, which is how the fixture calls reach
        // links.
        if (link && (!last || followLast)) {
            at = follow(at.Node, depth);
            // A broken link gives an empty answer without ParentFound, so create cannot make an
            // object through it. For a relative link, LastName would also point into a temporary
            // path that is gone.
            if (!at.Found) return {};
        }
    }
    return at;
}

std::size_t create(std::string_view path, node n) {
    // The last element is not followed, so a link that already has the name counts as an existing
    // object and aborts.
    located at = walk(path, false);
    if (at.Found || !at.ParentFound) std::abort();  // a fixture that names no new object is a broken test
    n.Name = std::string(at.LastName);
    n.Parent = at.Parent;
    // The serial comes from the directory reached, so an object made beneath a mount point carries
    // the mounted volume's serial and not that of the folder's volume.
    n.Serial = state().Nodes[at.Parent].Serial;
    std::size_t id = addNode(std::move(n));
    state().Nodes[at.Parent].Children[fold(state().Nodes[id].Name)] = id;
    return id;
}

// Takes the directory by id and does no path resolution. Unlike create, it does not look for an
// object already under the name, so the caller must know that the name is free.
std::size_t addChild(std::size_t parent, std::string_view name, node n) {
    n.Name = std::string(name);
    n.Parent = parent;
    n.Serial = state().Nodes[parent].Serial;
    std::size_t id = addNode(std::move(n));
    state().Nodes[parent].Children[fold(name)] = id;
    return id;
}

std::size_t existing(std::string_view path) {
    // A last link is not followed, so holds, removals and the other fixture calls act on the link
    // and not on its target.
    located at = walk(path, false);
    if (!at.Found) std::abort();
    return at.Node;
}

nativeHandle openOn(std::size_t id) {
    // Handles are numbered by position and not reused before a reset: the first is 0x40000000, the
    // next 0x40000001. Adding one may move the table and end pointers got from handleOf.
    state().Handles.push_back({id, true, 0});
    return firstHandle + static_cast<nativeHandle>(state().Handles.size() - 1);
}

openHandle* handleOf(nativeHandle handle) {
    fakeState& s = state();
    // The lower bound is checked before the subtraction, so a smaller number cannot turn into a
    // huge index.
    if (handle < firstHandle || static_cast<std::size_t>(handle - firstHandle) >= s.Handles.size()) return nullptr;
    openHandle& h = s.Handles[static_cast<std::size_t>(handle - firstHandle)];
    return h.Open ? &h : nullptr;
}

node* nodeOf(nativeHandle handle) {
    openHandle* h = handleOf(handle);
    // The pointer lasts only until the next node is added.
    return h ? &state().Nodes[h->Node] : nullptr;
}

std::u16string wide(std::string_view text) { return utf8ToUtf16(text); }

// The bytes FSCTL_GET_REPARSE_POINT returns for this reparse point.
std::string reparseBytes(const node& n) {
    switch (n.Kind) {
    case kind::symlink: {
        std::u16string target = wide(n.Relative ? n.Target : "\\??\\" + n.Target);
        return testing::symlinkData(target, wide(n.Target), n.Relative);
    }
    case kind::junction:
        return testing::mountPointData(wide("\\??\\" + n.Target), wide(n.Target));
    case kind::mountPoint:
        // Built by the same helper as a junction; what sets it apart is a volume name in place of
        // a drive path.
        return testing::mountPointData(u"\\??\\Volume{6c1f0a2e-0000-0000-0000-100000000000}\\", u"");
    default:
        return testing::reparseBuffer(n.Tag, std::string(16, '\0'));
    }
}

std::uint32_t attributesOf(const node& n) {
    std::uint32_t attributes = isDirectoryNode(n) ? fileAttributeDirectory : 0x80;
    // De-duplicated files carry this mark too, although opens do not stop at them, so the
    // attribute alone does not tell a link.
    if (n.Kind == kind::symlink || n.Kind == kind::junction || n.Kind == kind::mountPoint || n.Kind == kind::reparse)
        attributes |= fileAttributeReparsePoint;
    return attributes;
}

std::uint32_t tagOf(const node& n) {
    switch (n.Kind) {
    case kind::symlink: return reparseTag::symlink;
    case kind::junction:
    // Both kinds report one tag, so only the reparse bytes tell them apart.
    case kind::mountPoint: return reparseTag::mountPoint;
    case kind::reparse: return n.Tag;
    default: return 0;
    }
}

}  // namespace fakeModel

using namespace fakeModel;

namespace fake {

void reset() {
    fakeState& s = state();
    // Handles, ids, holds and a waiting hook all go, and the counters start over. The two volumes
    // take indexes 5 and 6, and the first object made gets 7. Handles should be closed before
    // this, since their numbers will be given out again.
    s = fakeState{};
    addVolume("C:");
    addVolume("UNC\\server\\share");
}

void directory(std::string_view path) { create(path, node{}); }

void file(std::string_view path, std::string_view text) {
    node n;
    n.Kind = kind::file;
    n.Contents = std::string(text);
    create(path, std::move(n));
}

void symlink(std::string_view path, std::string_view target, bool relative, bool toDirectory) {
    node n;
    n.Kind = kind::symlink;
    // The target is stored as text and not looked up, so a link may be made before its target or
    // lead nowhere.
    n.Target = std::string(target);
    n.Relative = relative;
    n.DirectoryObject = toDirectory;
    create(path, std::move(n));
}

void junction(std::string_view path, std::string_view target) {
    node n;
    n.Kind = kind::junction;
    n.Target = std::string(target);
    create(path, std::move(n));
}

void mountVolume(std::string_view path) {
    node n;
    n.Kind = kind::mountPoint;
    std::size_t folder = create(path, std::move(n));
    // The folder has to exist first, because its path becomes the volume's name. addVolume may
    // move the nodes, so the folder is reached by id on the next line.
    std::size_t root = addVolume(displayPath(folder));
    state().Nodes[folder].MountedRoot = root;
    // Reached only through its folder, so the volume is no name of its own in absolute paths.
    state().Volumes.pop_back();
}

void reparsePoint(std::string_view path, std::uint32_t tag, bool isDirectory) {
    node n;
    n.Kind = kind::reparse;
    n.Tag = tag;
    n.DirectoryObject = isDirectory;
    create(path, std::move(n));
}

// A flag and not a count: one release ends the hold however many times it was set.
void holdUnshared(std::string_view path) { state().Nodes[existing(path)].Held = true; }
void release(std::string_view path) { state().Nodes[existing(path)].Held = false; }

void remove(std::string_view path) {
    std::size_t id = existing(path);
    node& n = state().Nodes[id];
    // Only the name goes away. The node stays in the table, so open handles still read it, and a
    // new object can take the name with an index of its own.
    n.Attached = false;
    state().Nodes[n.Parent].Children.erase(fold(n.Name));
}

std::uint64_t indexOf(std::string_view path) { return state().Nodes[existing(path)].Index; }
std::uint32_t serialOf(std::string_view path) { return state().Nodes[existing(path)].Serial; }

// Changes Index and leaves FullId alone, so two objects can be given one index while their file
// ids still differ.
void setIndex(std::string_view path, std::uint64_t index) { state().Nodes[existing(path)].Index = index; }

void afterNextFinalPath(std::function<void()> change) { state().AfterFinalPath = std::move(change); }

bool exists(std::string_view path) { return walk(path, false).Found; }

bool isDirectory(std::string_view path) {
    located at = walk(path, false);
    // Narrower than isDirectoryNode: a junction, a mount point, a directory link and a volume root
    // all answer false.
    return at.Found && state().Nodes[at.Node].Kind == kind::directory;
}

bool isFile(std::string_view path) {
    located at = walk(path, false);
    return at.Found && state().Nodes[at.Node].Kind == kind::file;
}

bool readOnly(std::string_view path) { return state().Nodes[existing(path)].ReadOnly; }

std::string contents(std::string_view path) { return state().Nodes[existing(path)].Contents; }

std::size_t openHandles() {
    std::size_t open = 0;
    // Closed entries remain in the table, so its size would count them as well.
    for (const openHandle& h : state().Handles) open += h.Open ? 1 : 0;
    return open;
}

}  // namespace fake

}  // namespace rooted
