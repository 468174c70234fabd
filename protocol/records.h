// The records read and written on the standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/limits.h"

namespace rooted {

struct rootSpec {
    std::string Path;  // absolute path of an approved directory
    std::string Dev;   // volume serial number, unsigned decimal
    std::string Ino;   // 64-bit file index, unsigned decimal
};

struct request {
    std::int64_t ID = 0;
    std::string Operation;
    std::vector<rootSpec> Roots;
    std::int64_t Root = 0;
    std::string Path;
    std::int64_t MaxCharacters = 0;
    std::string Contents;
    bool Overwrite = false;
    std::string Program;
    std::vector<std::string> Args;
    std::string ProjectPath;
    std::string ProjectIdentity;
    // Elements of `roots` and `args` beyond maxApprovedRoots and maxArguments are checked and
    // counted but not kept: any request that has them is refused for their number alone.
    std::size_t ExtraRoots = 0;
    std::size_t ExtraArgs = 0;
};

inline std::size_t rootCount(const request& r) { return r.Roots.size() + r.ExtraRoots; }
inline std::size_t argumentCount(const request& r) { return r.Args.size() + r.ExtraArgs; }

// What a listing calls an entry.
enum class entryKind : std::uint8_t { file, directory, other };

inline const char* entryKindName(entryKind kind) {
    return kind == entryKind::file ? "file" : kind == entryKind::directory ? "directory" : "other";
}

struct entry {
    std::string_view Name;       // held by the entryList the entry came from
    const char* Type = "other";  // "directory", "file" or "other"
};

// The entries of a listing. Their names lie one after another in one buffer, so a listing of a
// thousand entries allocates a few times in all instead of once per name.
struct entryList {
    struct slot {
        std::uint32_t NameStart = 0;
        std::uint32_t NameLength = 0;
        entryKind Kind = entryKind::other;
    };
    std::vector<slot> Slots;
    std::string Names;
};

inline void addEntry(entryList& list, std::string_view name, entryKind kind) {
    list.Slots.push_back({static_cast<std::uint32_t>(list.Names.size()), static_cast<std::uint32_t>(name.size()), kind});
    list.Names.append(name);
}

inline entry entryAt(const entryList& list, std::size_t index) {
    const entryList::slot& s = list.Slots[index];
    return {std::string_view(list.Names).substr(s.NameStart, s.NameLength), entryKindName(s.Kind)};
}

struct response {
    std::int64_t ID = 0;
    std::string Error;  // one of the result codes, empty on success
    std::string Bytes;  // raw bytes; base64 on the wire
    bool HasUnread = false;
    std::int64_t BytesWritten = 0;
    entryList Entries;
    bool Truncated = false;
    std::string Identity;
};

// A record is used again for the next line without giving back the room its buffers hold, so a
// stream of ordinary requests allocates nothing for them after its first. Every field is set back
// to what a fresh record holds, so nothing one line set can reach the next; a buffer keeps its
// storage, emptied, only while it is small (a megabyte-long write keeps nothing). The fields are
// reset one by one, which costs a few stores where building a fresh record and moving it in cost
// hundreds of instructions a line; the size checks below stop the build when a field is added
// without being reset here.
inline constexpr std::size_t keptBufferRoom = 64 * 1024;

template <class Buffer>
void emptyKeepingRoom(Buffer& buffer) {
    if (buffer.capacity() * sizeof(typename Buffer::value_type) > keptBufferRoom) Buffer().swap(buffer);
    else buffer.clear();
}

inline void clearForNextLine(request& r) {
    // Six strings, two lists and six words (five numbers and a flag).
    static_assert(sizeof(request) == 6 * sizeof(std::string) + 2 * sizeof(std::vector<int>) + 6 * 8,
                  "a field was added to request: reset it in clearForNextLine");
    r.ID = 0;
    emptyKeepingRoom(r.Operation);
    emptyKeepingRoom(r.Roots);
    r.Root = 0;
    emptyKeepingRoom(r.Path);
    r.MaxCharacters = 0;
    emptyKeepingRoom(r.Contents);
    r.Overwrite = false;
    emptyKeepingRoom(r.Program);
    emptyKeepingRoom(r.Args);
    emptyKeepingRoom(r.ProjectPath);
    emptyKeepingRoom(r.ProjectIdentity);
    r.ExtraRoots = 0;
    r.ExtraArgs = 0;
}

inline void clearForNextLine(response& r) {
    // Three strings, the entries and four words (two numbers and two flags).
    static_assert(sizeof(entryList) == sizeof(std::vector<int>) + sizeof(std::string) &&
                      sizeof(response) == 3 * sizeof(std::string) + sizeof(entryList) + 4 * 8,
                  "a field was added to response: reset it in clearForNextLine");
    r.ID = 0;
    emptyKeepingRoom(r.Error);
    emptyKeepingRoom(r.Bytes);
    r.HasUnread = false;
    r.BytesWritten = 0;
    emptyKeepingRoom(r.Entries.Slots);
    emptyKeepingRoom(r.Entries.Names);
    r.Truncated = false;
    emptyKeepingRoom(r.Identity);
}

}  // namespace rooted
