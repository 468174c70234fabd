// The records read and written on the standard streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

struct entry {
    std::string Name;
    const char* Type = "other";  // "directory", "file" or "other"
};

struct response {
    std::int64_t ID = 0;
    std::string Error;  // one of the result codes, empty on success
    std::string Bytes;  // raw bytes; base64 on the wire
    bool HasUnread = false;
    std::int64_t BytesWritten = 0;
    std::vector<entry> Entries;
    bool Truncated = false;
    std::string Identity;
};

}  // namespace rooted
