// The scripted NTFS tree behind both Windows fakes: its objects, its ordinary path resolution
// and its handle table, shared by the fake of the platform seam and the fake NT layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace rooted::fakeModel {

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
    std::size_t Listed = 0;  // directory entries already returned, "." and ".." included
};

struct fakeState {
    std::vector<node> Nodes;
    std::vector<std::size_t> Volumes;
    std::vector<openHandle> Handles;
    std::uint64_t NextIndex = 5;
    std::uint32_t NextSerial = 0x2A5F0001;
    std::function<void()> AfterFinalPath;
};

fakeState& state();

// Far above the handles a process holds, so that a fake handle is never taken for a real one.
inline constexpr nativeHandle firstHandle = 0x40000000;

std::string fold(std::string_view text);
bool isDirectoryNode(const node& n);
// Whether an open that does not ask for the reparse point itself stops at this object.
bool stopsOpen(const node& n);
bool isLink(const node& n);
std::size_t addNode(node n);
std::string displayPath(std::size_t id);

struct located {
    std::size_t Node = 0;
    bool Found = false;
    bool ParentFound = false;
    std::size_t Parent = 0;       // when only the last element is missing
    std::string_view LastName;
};

// Where a link leads, and an absolute path, by the system's ordinary resolution.
located follow(std::size_t linkId, int depth);
located walk(std::string_view path, bool followLast, int depth = 0);

nativeHandle openOn(std::size_t id);
openHandle* handleOf(nativeHandle handle);
node* nodeOf(nativeHandle handle);
// A new object named `name` in the directory `parent`.
std::size_t addChild(std::size_t parent, std::string_view name, node n);

// The bytes FSCTL_GET_REPARSE_POINT returns for this reparse point, and the attributes and tag
// the system reports.
std::string reparseBytes(const node& n);
std::uint32_t attributesOf(const node& n);
std::uint32_t tagOf(const node& n);

}  // namespace rooted::fakeModel
