// The platform seam answered from the scripted tree, as NTFS answers NtCreateFile with
// OBJ_DONT_REPARSE beneath a directory handle: names compared without regard to case, an open
// that stops at any reparse point but de-duplication, its reparse data handed to the same
// portable reading the Windows build uses, and final paths in the \\?\ form.
#include "platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "boundary/reparse.h"
#include "fake/tree.h"
#include "platform/confine.h"
#include "platform/process.h"
#include "support/reparse_data.h"
#include "text/casefold.h"
#include "text/utf8.h"

namespace rooted {

namespace {

enum class kind { volume, directory, file, symlink, junction, mountPoint, reparse };

struct node {
    kind Kind = kind::directory;
    std::string Name;  // as created; a volume's is its path in final paths
    std::size_t Parent = 0;
    std::map<std::string, std::size_t> Children;  // by case-folded name, so listed in that order
    bool Attached = true;
    std::string Contents;
    std::string Target;  // links and junctions; for a mount point, the root of its volume
    std::size_t MountedRoot = 0;
    bool Relative = false;
    bool DirectoryObject = false;  // the directory attribute of a link or other reparse point
    std::uint32_t Tag = 0;
    bool Held = false;
    bool ReadOnly = false;
    std::uint32_t Serial = 0;  // of its volume
    std::uint64_t Index = 0;
    std::uint64_t FullId = 0;  // the low half of its 128-bit id; unique even when Index is not
};

struct openHandle {
    std::size_t Node = 0;
    bool Open = true;
    std::uint64_t Position = 0;
};

struct fakeState {
    std::vector<node> Nodes;
    std::vector<std::size_t> Volumes;
    std::vector<openHandle> Handles;
    std::uint64_t NextIndex = 5;
    std::uint32_t NextSerial = 0x2A5F0001;
    std::function<void()> AfterFinalPath;
};

fakeState& state() {
    static fakeState s;
    return s;
}

constexpr nativeHandle firstHandle = 100;

std::string fold(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) appendUtf8(out, simpleFold(decodeUtf8(text, pos)));
    return out;
}

bool isDirectoryNode(const node& n) {
    return n.Kind == kind::volume || n.Kind == kind::directory || n.Kind == kind::junction ||
           n.Kind == kind::mountPoint || n.DirectoryObject;
}

bool stopsOpen(const node& n) {
    if (n.Kind == kind::reparse) return n.Tag != reparseTag::dedup;
    return n.Kind == kind::symlink || n.Kind == kind::junction || n.Kind == kind::mountPoint;
}

std::size_t addNode(node n) {
    fakeState& s = state();
    n.Index = s.NextIndex++;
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
    state().Nodes[id].Parent = id;
    state().Volumes.push_back(id);
    return id;
}

std::string displayPath(std::size_t id) {
    const node& n = state().Nodes[id];
    if (n.Kind == kind::volume) return n.Name;
    return displayPath(n.Parent) + "\\" + n.Name;
}

std::vector<std::string_view> splitElements(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct located {
    std::size_t Node = 0;
    bool Found = false;
    bool ParentFound = false;
    std::size_t Parent = 0;       // when only the last element is missing
    std::string_view LastName;
};

located foundAt(std::size_t id) {
    located at;
    at.Node = id;
    at.Found = true;
    return at;
}

located walk(std::string_view path, bool followLast, int depth = 0);

// Where a link leads, by the system's ordinary resolution.
located follow(std::size_t linkId, int depth) {
    const node& link = state().Nodes[linkId];
    if (depth > 31) return {};
    if (link.Kind == kind::mountPoint) return foundAt(link.MountedRoot);
    if (link.Kind == kind::symlink && link.Relative)
        return walk(displayPath(link.Parent) + "\\" + link.Target, true, depth + 1);
    return walk(link.Target, true, depth + 1);
}

// The ordinary resolution of an absolute path: every link on the way followed.
located walk(std::string_view path, bool followLast, int depth) {
    if (path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
    std::vector<std::string_view> elements = splitElements(path);
    if (elements.empty()) return {};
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
            at.Node = dir.Parent;
            continue;
        }
        auto child = dir.Children.find(fold(name));
        if (child == dir.Children.end()) {
            located missing;
            missing.ParentFound = last && isDirectoryNode(dir);
            missing.Parent = at.Node;
            missing.LastName = name;
            return missing;
        }
        at.Node = child->second;
        const node& reached = state().Nodes[at.Node];
        bool link = reached.Kind == kind::symlink || reached.Kind == kind::junction || reached.Kind == kind::mountPoint;
        if (link && (!last || followLast)) {
            at = follow(at.Node, depth);
            if (!at.Found) return {};
        }
    }
    return at;
}

std::size_t create(std::string_view path, node n) {
    located at = walk(path, false);
    if (at.Found || !at.ParentFound) std::abort();  // a fixture that names no new object is a broken test
    n.Name = std::string(at.LastName);
    n.Parent = at.Parent;
    n.Serial = state().Nodes[at.Parent].Serial;
    std::size_t id = addNode(std::move(n));
    state().Nodes[at.Parent].Children[fold(state().Nodes[id].Name)] = id;
    return id;
}

std::size_t existing(std::string_view path) {
    located at = walk(path, false);
    if (!at.Found) std::abort();
    return at.Node;
}

nativeHandle openOn(std::size_t id) {
    state().Handles.push_back({id, true, 0});
    return firstHandle + static_cast<nativeHandle>(state().Handles.size() - 1);
}

openHandle* handleOf(nativeHandle handle) {
    fakeState& s = state();
    if (handle < firstHandle || static_cast<std::size_t>(handle - firstHandle) >= s.Handles.size()) return nullptr;
    openHandle& h = s.Handles[static_cast<std::size_t>(handle - firstHandle)];
    return h.Open ? &h : nullptr;
}

node* nodeOf(nativeHandle handle) {
    openHandle* h = handleOf(handle);
    return h ? &state().Nodes[h->Node] : nullptr;
}

// The error each NTSTATUS the Windows primitives meet comes to there, with its code kept.
// These are the kinds platform/windows/errors.cpp gives them.
error ntFailure(const char* message, std::uint32_t status, errorKind kind) {
    return error{message, static_cast<long>(static_cast<std::int32_t>(status)), kind};
}

const error nameNotFound = ntFailure("open failed", 0xC0000034, errorKind::notFound);
const error notADirectory = ntFailure("open failed", 0xC0000103, errorKind::notFound);
const error nameCollision = ntFailure("open failed", 0xC0000035, errorKind::exists);
const error sharingViolation = ntFailure("open failed", 0xC0000043, errorKind::io);
const error accessDenied = ntFailure("open failed", 0xC0000022, errorKind::io);
const error isADirectory = ntFailure("is a directory", 0xC00000BA, errorKind::wrongType);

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
        return testing::mountPointData(u"\\??\\Volume{6c1f0a2e-0000-0000-0000-100000000000}\\", u"");
    default:
        return testing::reparseBuffer(n.Tag, std::string(16, '\0'));
    }
}

std::uint32_t attributesOf(const node& n) {
    std::uint32_t attributes = isDirectoryNode(n) ? fileAttributeDirectory : 0x80;
    if (n.Kind == kind::symlink || n.Kind == kind::junction || n.Kind == kind::mountPoint || n.Kind == kind::reparse)
        attributes |= fileAttributeReparsePoint;
    return attributes;
}

std::uint32_t tagOf(const node& n) {
    switch (n.Kind) {
    case kind::symlink: return reparseTag::symlink;
    case kind::junction:
    case kind::mountPoint: return reparseTag::mountPoint;
    case kind::reparse: return n.Tag;
    default: return 0;
    }
}

}  // namespace

void closeNativeHandle(nativeHandle handle) {
    if (openHandle* h = handleOf(handle)) h->Open = false;
}

pathFlavour systemPathFlavour() { return pathFlavour::windows; }

// The fake has no kernel to ask: the service over it runs with the first wall alone.
result<confinement> confineToRoots(std::span<const nativeHandle>) { return confinement{}; }
int kernelLandlockAbi() { return 0; }

bool systemNamesDevice(std::string_view element) { return element.find('\0') == std::string_view::npos; }

bool trimsTrailingDotsAndSpaces() { return true; }

result<openedElement> openElement(nativeHandle parent, const checkedElement& name, openMode mode,
                                  bool mustBeDirectory, unsigned permissions) {
    bool writing = mode == openMode::writeOpen || mode == openMode::writeCreate;
    if (writing && mustBeDirectory) return fail(errorKind::wrongType, "invalid argument");
    openHandle* from = handleOf(parent);
    if (from == nullptr) return ntFailure("open failed", 0xC0000008, errorKind::io);
    std::size_t dirId = from->Node;
    if (!isDirectoryNode(state().Nodes[dirId])) return ntFailure("open failed", 0xC000003A, errorKind::notFound);

    std::size_t id = dirId;  // the empty name the primitive passes for "." opens the parent itself
    if (!name.isSelf()) {
        auto child = state().Nodes[dirId].Children.find(fold(name.text()));
        if (child == state().Nodes[dirId].Children.end()) {
            if (!writing) return nameNotFound;
            node created;
            created.Kind = kind::file;
            created.ReadOnly = (permissions & 0200) == 0;
            created.Name = std::string(name.text());
            created.Parent = dirId;
            created.Serial = state().Nodes[dirId].Serial;
            std::size_t newId = addNode(std::move(created));
            state().Nodes[dirId].Children[fold(name.text())] = newId;
            openedElement out;
            out.Handle = ownedHandle(openOn(newId));
            return out;
        }
        id = child->second;
    }
    const node& n = state().Nodes[id];
    if (mode == openMode::writeCreate) return nameCollision;
    if (stopsOpen(n) && mode != openMode::lookup) return classifyReparseData(reparseBytes(n));
    bool directory = isDirectoryNode(n);
    switch (mode) {
    case openMode::directory:
    case openMode::ancestorDirectory:
        if (!directory) return notADirectory;
        break;
    case openMode::read:
    case openMode::identify:
        if (mustBeDirectory && !directory) return notADirectory;
        if (n.Held) return sharingViolation;
        break;
    case openMode::lookup:
        if (mustBeDirectory && !directory) return notADirectory;
        break;
    case openMode::writeOpen:
        if (directory) return isADirectory;
        if (n.Held) return sharingViolation;
        if (n.ReadOnly) return accessDenied;
        break;
    case openMode::writeCreate:
        break;
    }
    openedElement out;
    out.Handle = ownedHandle(openOn(id));
    return out;
}

// The object itself, opened for reading with FILE_OPEN_REPARSE_POINT.
result<objectInfo> describeElement(nativeHandle parent, const checkedElement& name) {
    openHandle* from = handleOf(parent);
    if (from == nullptr) return ntFailure("open failed", 0xC0000008, errorKind::io);
    std::size_t id = from->Node;
    if (!name.isSelf()) {
        const node& dir = state().Nodes[id];
        auto child = dir.Children.find(fold(name.text()));
        if (child == dir.Children.end()) return nameNotFound;
        id = child->second;
    }
    const node& n = state().Nodes[id];
    if (n.Held) return sharingViolation;
    objectInfo info = reparseMarks(attributesOf(n), tagOf(n));
    info.Size = n.Contents.size();
    return info;
}

result<ownedHandle> openAbsoluteDirectory(std::string_view path) {
    if (path.empty()) return fail(errorKind::notFound, "empty path");
    located at = walk(path, true);
    if (!at.Found) return ntFailure("open directory failed", 3, errorKind::notFound);
    if (!isDirectoryNode(state().Nodes[at.Node])) return fail(errorKind::wrongType, "not a directory");
    return ownedHandle(openOn(at.Node));
}

result<objectInfo> queryInfo(nativeHandle handle) {
    const node* n = nodeOf(handle);
    if (n == nullptr) return fail(errorKind::io, "query attributes failed");
    objectInfo info = reparseMarks(attributesOf(*n), tagOf(*n));
    info.Size = n->Contents.size();
    return info;
}

result<fileIdentity> queryIdentity(nativeHandle handle) {
    const node* n = nodeOf(handle);
    if (n == nullptr) return fail(errorKind::io, "query identity failed");
    fileIdentity id;
    id.Dev = n->Serial;
    id.Ino = n->Index;
    id.HasFileId = true;
    id.FileIdVolume = 0x0100000000000000ull | n->Serial;
    for (std::size_t i = 0; i < 8; ++i) id.FileId[i] = static_cast<unsigned char>(n->FullId >> (8 * i));
    return id;
}

// Two queries, as the Windows build makes them.
result<objectFacts> queryInfoAndIdentity(nativeHandle handle) {
    auto info = queryInfo(handle);
    if (!info.ok()) return info.Error;
    return objectFacts{info.Value, queryIdentity(handle)};
}

error createDirectory(nativeHandle parent, const checkedElement& name, unsigned) {
    if (name.isSelf()) return fail(errorKind::exists, "already exists");
    openHandle* from = handleOf(parent);
    if (from == nullptr) return fail(errorKind::io, "create directory failed");
    std::size_t dirId = from->Node;
    if (!isDirectoryNode(state().Nodes[dirId])) return ntFailure("create directory failed", 0xC000003A, errorKind::notFound);
    if (state().Nodes[dirId].Children.count(fold(name.text())) != 0) return nameCollision;
    node created;
    created.Kind = kind::directory;
    created.Name = std::string(name.text());
    created.Parent = dirId;
    created.Serial = state().Nodes[dirId].Serial;
    std::size_t id = addNode(std::move(created));
    state().Nodes[dirId].Children[fold(name.text())] = id;
    return {};
}

result<std::size_t> listDirectory(nativeHandle directory, std::size_t maxEntries, const entryVisitor& visit) {
    const node* n = nodeOf(directory);
    if (n == nullptr) return fail(errorKind::io, "list directory failed");
    if (!isDirectoryNode(*n)) return fail(errorKind::notFound, "not a directory");
    std::size_t passed = 0;
    for (const auto& [folded, id] : n->Children) {
        if (passed == maxEntries) break;
        const node& child = state().Nodes[id];
        visit(child.Name, reparseMarks(attributesOf(child), tagOf(child)));
        ++passed;
    }
    return passed;
}

result<std::size_t> readFromStart(nativeHandle file, char* buffer, std::size_t size) {
    const node* n = nodeOf(file);
    if (n == nullptr) return fail(errorKind::io, "read failed");
    std::size_t count = std::min(size, n->Contents.size());
    n->Contents.copy(buffer, count);
    return count;
}

result<std::size_t> writeAll(nativeHandle file, std::string_view data) {
    openHandle* h = handleOf(file);
    if (h == nullptr) return fail(errorKind::io, "write failed");
    std::string& contents = state().Nodes[h->Node].Contents;
    if (contents.size() < h->Position + data.size()) contents.resize(h->Position + data.size());
    contents.replace(h->Position, data.size(), data);
    h->Position += data.size();
    return data.size();
}

error truncateToZero(nativeHandle file) {
    node* n = nodeOf(file);
    if (n == nullptr) return fail(errorKind::io, "truncate failed");
    n->Contents.clear();
    return {};
}

result<std::string> finalPath(nativeHandle handle) {
    openHandle* h = handleOf(handle);
    if (h == nullptr) return fail(errorKind::io, "final path failed");
    std::size_t id = h->Node;
    for (std::size_t at = id; state().Nodes[at].Kind != kind::volume; at = state().Nodes[at].Parent)
        if (!state().Nodes[at].Attached) return ntFailure("final path failed", 0xC0000056, errorKind::io);
    std::string path = "\\\\?\\" + displayPath(id);
    if (state().Nodes[id].Kind == kind::volume) path += "\\";
    if (auto change = std::exchange(state().AfterFinalPath, nullptr)) change();
    return path;
}

namespace fake {

void reset() {
    fakeState& s = state();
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

void holdUnshared(std::string_view path) { state().Nodes[existing(path)].Held = true; }

void remove(std::string_view path) {
    std::size_t id = existing(path);
    node& n = state().Nodes[id];
    n.Attached = false;
    state().Nodes[n.Parent].Children.erase(fold(n.Name));
}

std::uint64_t indexOf(std::string_view path) { return state().Nodes[existing(path)].Index; }

void setIndex(std::string_view path, std::uint64_t index) { state().Nodes[existing(path)].Index = index; }

void afterNextFinalPath(std::function<void()> change) { state().AfterFinalPath = std::move(change); }

bool exists(std::string_view path) { return walk(path, false).Found; }

std::string contents(std::string_view path) { return state().Nodes[existing(path)].Contents; }

std::size_t openHandles() {
    std::size_t open = 0;
    for (const openHandle& h : state().Handles) open += h.Open ? 1 : 0;
    return open;
}

}  // namespace fake

}  // namespace rooted
