// What a Windows reparse point means for name resolution, decided from its stored bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace rooted {

// Tag values and flags from the published reparse-point layouts, kept here so that the decision
// can be compiled, tested and fuzzed on every system.
namespace reparseTag {
inline constexpr std::uint32_t mountPoint = 0xA0000003;  // junctions and volume mount points
inline constexpr std::uint32_t symlink = 0xA000000C;
inline constexpr std::uint32_t dedup = 0x80000013;
inline constexpr std::uint32_t appExecLink = 0x8000001B;
inline constexpr std::uint32_t cloud = 0x9000001A;  // one of the sixteen cloud-file tags
inline constexpr std::uint32_t lxSymlink = 0xA000001D;
inline constexpr std::uint32_t afUnix = 0x80000023;
inline constexpr std::uint32_t nameSurrogateBit = 0x20000000;
}  // namespace reparseTag

inline constexpr std::uint32_t symlinkFlagRelative = 0x00000001;

// The attribute bits a listing or an attribute query reports beside the tag.
inline constexpr std::uint32_t fileAttributeDirectory = 0x00000010;
inline constexpr std::uint32_t fileAttributeReparsePoint = 0x00000400;

inline bool isNameSurrogate(std::uint32_t tag) { return (tag & reparseTag::nameSurrogateBit) != 0; }

// What a reparse point that stopped an open means to the resolver.
enum class reparseMeaning {
    relativeLink,  // a symbolic link with a relative target, given in Target
    escape,        // an absolute symbolic link, a junction, a mount point, another name surrogate
    loop,          // any other reparse point
};

struct reparseLink {
    reparseMeaning Meaning = reparseMeaning::loop;
    std::string Target;  // UTF-8, for a relative link only
};

// Turns the bytes FSCTL_GET_REPARSE_POINT returned for a reparse point that stopped an open into
// its meaning: a symbolic link with a relative target (the target in UTF-8), an escape
// (absolute link, junction, mount point, any other name surrogate, a "relative" target that starts
// at the volume root), or a loop (any other tag). Nothing past `data` is read; data too short for
// its tag, or names outside it, fail with "invalid reparse data".
result<reparseLink> classifyReparseData(std::string_view data);

// The type marks of an object with these attributes and, when it is a reparse point, this tag.
// A de-duplicated file is a plain file whose contents merely live elsewhere.
struct reparseTypeMarks {
    bool Directory = false;
    bool Symlink = false;
    bool Irregular = false;  // junction, mount point or other reparse point
};

reparseTypeMarks reparseMarks(std::uint32_t attributes, std::uint32_t tag);

}  // namespace rooted
