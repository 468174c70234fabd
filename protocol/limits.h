// Every fixed limit of the wire format, defined here once and used by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rooted {

// A request takes at most this many bytes: a service-mode line together with its line feed, or
// the part of standard input that launch mode reads.
inline constexpr std::size_t maxRequestBytes = 4194304;
inline constexpr std::size_t maxApprovedRoots = 128;
inline constexpr std::size_t maxArguments = 100;  // of a program launch mode starts
inline constexpr std::size_t maxPathBytes = 4096;  // `path` and `projectPath`
inline constexpr std::size_t maxWriteBytes = 2000000;
inline constexpr std::int64_t maxReadCharacters = 200000;
inline constexpr std::size_t maxListedEntries = 1000;
inline constexpr int maxLinksFollowed = 8;  // symbolic links in one resolution

// `operation`, `projectIdentity`, `dev` and `ino` are only ever compared with texts of at most
// this many bytes: an operation name, an identity digest, an unsigned decimal number.
inline constexpr std::size_t maxComparedBytes = 64;
// No system takes a longer path or a longer single argument of a program it starts: Windows takes
// at most 32767 UTF-16 units for either (which no more than 98301 bytes of UTF-8 can make), Linux
// 4096 bytes for a path and 131072 for one argument. A root's path, `program` or an argument
// longer than this can be refused without asking the system.
inline constexpr std::size_t maxNativeTextBytes = 131072;
// Arrays and objects may nest this deep in a request; deeper input is refused as malformed.
inline constexpr int maxNestingDepth = 10000;

}  // namespace rooted
