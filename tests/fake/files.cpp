// The platform seam answered from the scripted tree, as NTFS answers NtCreateFile with
// OBJ_DONT_REPARSE beneath a directory handle: names compared without regard to case, an open
// that stops at any reparse point but de-duplication, its reparse data handed to the same
// portable reading the Windows build uses, and final paths in the \\?\ form.
#include "platform/files.h"

#include <algorithm>
#include <utility>

#include "fake/model.h"

namespace rooted {

using namespace fakeModel;

namespace {

// The error each NTSTATUS the Windows primitives meet comes to there, with its code kept.
// These are the kinds platform/windows/errors.cpp gives them.
error ntFailure(const char* message, std::uint32_t status, errorKind kind) {
    // The status goes through a signed 32-bit value first, so that a wider long still holds the
    // negative number. 0xC0000034 is kept as -1073741772, not as 3221225524.
    return error{message, static_cast<long>(static_cast<std::int32_t>(status)), kind};
}

const error nameNotFound = ntFailure("open failed", 0xC0000034, errorKind::notFound);
// A file found where a directory is wanted counts as not found. The wrong type is kept for the
// opposite case, a directory met by a write.
const error notADirectory = ntFailure("open failed", 0xC0000103, errorKind::notFound);
const error nameCollision = ntFailure("open failed", 0xC0000035, errorKind::exists);
const error sharingViolation = ntFailure("open failed", 0xC0000043, errorKind::io);
const error accessDenied = ntFailure("open failed", 0xC0000022, errorKind::io);
const error isADirectory = ntFailure("is a directory", 0xC00000BA, errorKind::wrongType);

}  // namespace

// The table entry stays and is only marked closed, so the numbers of later handles do not shift.
// Closing an unknown or already closed handle does nothing.
void closeNativeHandle(nativeHandle handle) {
    if (openHandle* h = handleOf(handle)) h->Open = false;
}

// Opens one name beneath an open directory, without resolving any link. The order of the checks
// decides the answer when several apply: the parent handle, the name, a collision, a reparse
// point, and last what the mode asks of the object.
result<openedElement> openElement(nativeHandle parent, const checkedElement& name, openMode mode,
                                  bool mustBeDirectory, unsigned permissions) {
    bool writing = mode == openMode::writeOpen || mode == openMode::writeCreate;
    // Refused before the lookup, because a write to a missing name creates a file and must not do
    // so for a call that wants a directory.
    if (writing && mustBeDirectory) return fail(errorKind::wrongType, "invalid argument");
    openHandle* from = handleOf(parent);
    if (from == nullptr) return ntFailure("open failed", 0xC0000008, errorKind::io);
    std::size_t dirId = from->Node;
    if (!isDirectoryNode(state().Nodes[dirId])) return ntFailure("open failed", 0xC000003A, errorKind::notFound);

    std::size_t id = dirId;  // the empty name the primitive passes for "." opens the parent itself
    if (!name.isSelf()) {
        // Children is keyed by folded name, so the name asked for has to be folded the same way or
        // other letter case would miss.
        auto child = state().Nodes[dirId].Children.find(fold(name.text()));
        if (child == state().Nodes[dirId].Children.end()) {
            // Both write modes create a missing file; for the other modes a missing name is an
            // error.
            if (!writing) return nameNotFound;
            node created;
            created.Kind = kind::file;
            // Only the owner's write bit counts: 0644 gives a writable file, 0444 a read-only one.
            // The handle returned below can still write to a file created read-only, since the
            // ReadOnly check is met only by later opens.
            created.ReadOnly = (permissions & 0200) == 0;
            created.Name = std::string(name.text());
            created.Parent = dirId;
            created.Serial = state().Nodes[dirId].Serial;
            // addNode may move the whole node table, so the directory is looked up again by its id
            // afterwards. A reference taken before this call would dangle.
            std::size_t newId = addNode(std::move(created));
            state().Nodes[dirId].Children[fold(name.text())] = newId;
            openedElement out;
            out.Handle = ownedHandle(openOn(newId));
            return out;
        }
        id = child->second;
    }
    const node& n = state().Nodes[id];
    // This comes before the reparse check, so an exclusive create reports a collision for whatever
    // holds the name, links included.
    if (mode == openMode::writeCreate) return nameCollision;
    // A lookup passes by and gets a handle on the link itself. The other modes end here with what
    // classifyReparseData makes of the link's bytes, or with its error if it cannot read them.
    if (stopsOpen(n) && mode != openMode::lookup) {
        result<reparseLink> link = classifyReparseData(reparseBytes(n));
        if (!link.ok()) return link.Error;
        return stoppedAt(link.Value);
    }
    bool directory = isDirectoryNode(n);
    switch (mode) {
    case openMode::directory:
    case openMode::ancestorDirectory:
        if (!directory) return notADirectory;
        break;
    case openMode::read:
    case openMode::identify:
        if (mustBeDirectory && !directory) return notADirectory;
        // The hold is looked at only after the type, and only by modes that read or write data.
        // Directory opens and lookups succeed on a held object.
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
    // Describing counts as a read open here, so a held object refuses it, while queryInfo on a
    // handle already open still answers. No handle is made, so the caller has nothing to close.
    if (n.Held) return sharingViolation;
    objectInfo info = typeMarks(attributesOf(n), tagOf(n));
    info.Size = n.Contents.size();
    return info;
}

result<ownedHandle> openAbsoluteDirectory(std::string_view path) {
    if (path.empty()) return fail(errorKind::notFound, "empty path");
    // Unlike openElement, this follows links at every step, the last one included. The type check
    // below therefore sees the target, and a link to a file fails as not a directory.
    located at = walk(path, true);
    if (!at.Found) return ntFailure("open directory failed", 3, errorKind::notFound);
    if (!isDirectoryNode(state().Nodes[at.Node])) return fail(errorKind::wrongType, "not a directory");
    return ownedHandle(openOn(at.Node));
}

result<objectInfo> queryInfo(nativeHandle handle) {
    const node* n = nodeOf(handle);
    if (n == nullptr) return fail(errorKind::io, "query attributes failed");
    objectInfo info = typeMarks(attributesOf(*n), tagOf(*n));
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
    // The wide volume number is the 32-bit serial with one high bit added, so it differs from Dev:
    // serial 0x2A5F0001 becomes 0x010000002A5F0001.
    id.FileIdVolume = 0x0100000000000000ull | n->Serial;
    // Lowest byte first: a FullId of 0x0102 puts 2 in FileId[0] and 1 in FileId[1]. Only the first
    // eight bytes are written here.
    for (std::size_t i = 0; i < 8; ++i) id.FileId[i] = static_cast<unsigned char>(n->FullId >> (8 * i));
    return id;
}

// Two queries, as the Windows build makes them.
result<objectFacts> queryInfoAndIdentity(nativeHandle handle) {
    // A failed first query ends the call, while the identity is handed on as it comes, without a
    // check of its own.
    auto info = queryInfo(handle);
    if (!info.ok()) return info.Error;
    // NTFS: the file index tells a recreated directory apart by itself.
    return objectFacts{info.Value, queryIdentity(handle), incarnationText{}};
}

error createDirectory(nativeHandle parent, const checkedElement& name, unsigned) {
    if (name.isSelf()) return fail(errorKind::exists, "already exists");
    openHandle* from = handleOf(parent);
    if (from == nullptr) return fail(errorKind::io, "create directory failed");
    std::size_t dirId = from->Node;
    if (!isDirectoryNode(state().Nodes[dirId])) return ntFailure("create directory failed", 0xC000003A, errorKind::notFound);
    // An object of any kind takes the name, a link or a file as much as a directory, and letter
    // case makes no difference.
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

result<std::size_t> listDirectory(nativeHandle directory, std::size_t maxEntries, entryVisitor visit) {
    const node* n = nodeOf(directory);
    if (n == nullptr) return fail(errorKind::io, "list directory failed");
    if (!isDirectoryNode(*n)) return fail(errorKind::notFound, "not a directory");
    std::size_t passed = 0;
    // Each call starts again from the first child, in folded name order. The visitor must not add
    // objects, because n and child point into the node table. A count equal to maxEntries does not
    // tell whether more entries follow.
    for (const auto& [folded, id] : n->Children) {
        if (passed == maxEntries) break;
        const node& child = state().Nodes[id];
        visit(child.Name, typeMarks(attributesOf(child), tagOf(child)));
        ++passed;
    }
    return passed;
}

result<std::size_t> readFromStart(nativeHandle file, char* buffer, std::size_t size) {
    const node* n = nodeOf(file);
    if (n == nullptr) return fail(errorKind::io, "read failed");
    // Reads at most the buffer's size and leaves the handle's position alone, so a second call
    // gives the same bytes. With room for 3, "notes" gives "not" and a count of 3; no terminator
    // is added.
    std::size_t count = std::min(size, n->Contents.size());
    n->Contents.copy(buffer, count);
    return count;
}

result<std::size_t> writeAll(nativeHandle file, std::string_view data) {
    openHandle* h = handleOf(file);
    if (h == nullptr) return fail(errorKind::io, "write failed");
    std::string& contents = state().Nodes[h->Node].Contents;
    // Grows the contents but never shortens them. Writing "2nd" at position 0 over "first" leaves
    // "2ndst", so a shorter overwrite needs truncateToZero before it.
    if (contents.size() < h->Position + data.size()) contents.resize(h->Position + data.size());
    contents.replace(h->Position, data.size(), data);
    h->Position += data.size();
    return data.size();
}

error truncateToZero(nativeHandle file) {
    node* n = nodeOf(file);
    if (n == nullptr) return fail(errorKind::io, "truncate failed");
    // The handle's position is not moved back. After five bytes written, a truncate and a further
    // write would put five zero bytes in front of the new data.
    n->Contents.clear();
    return {};
}

result<std::string> finalPath(nativeHandle handle) {
    openHandle* h = handleOf(handle);
    if (h == nullptr) return fail(errorKind::io, "final path failed");
    std::size_t id = h->Node;
    // Removal marks just the removed object, so every ancestor up to the volume has to be asked. A
    // file whose parent directory was removed has no final path either.
    for (std::size_t at = id; state().Nodes[at].Kind != kind::volume; at = state().Nodes[at].Parent)
        if (!state().Nodes[at].Attached) return ntFailure("final path failed", 0xC0000056, errorKind::io);
    std::string path = "\\\\?\\" + displayPath(id);
    if (state().Nodes[id].Kind == kind::volume) path += "\\";
    // The hook is cleared before it runs, so it fires once even if it asks for a final path
    // itself. The path was built earlier, so the caller receives the one from before the change. A
    // failed call leaves the hook waiting.
    if (auto change = std::exchange(state().AfterFinalPath, nullptr)) change();
    return path;
}

}  // namespace rooted
