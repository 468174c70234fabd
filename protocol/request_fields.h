// The fields of a request as the decoder reads them: one table of key, JSON type, limit and
// record member, which the decoder is driven by and the tests hold against the published schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/limits.h"
#include "protocol/records.h"

namespace rooted {

enum class fieldType {
    integer,    // a JSON integer within the 64-bit signed range
    string,     // a JSON string
    boolean,    // true or false
    rootList,   // an array of root objects, kept up to its limit and counted beyond it
    stringList  // an array of strings, kept up to its limit and counted beyond it
};

// How much of a value the decoder keeps. A string keeps a little more than `Limit` bytes, so a
// longer value is known to be too long without being stored whole; a list keeps `Limit` elements.
struct requestField {
    std::string_view Key;
    fieldType Type;
    std::size_t Limit = 0;  // bytes of a string, elements of a list; 0 for numbers and booleans
    std::size_t ElementLimit = 0;  // bytes of each string of a list of strings
    std::int64_t request::*Integer = nullptr;
    std::string request::*Text = nullptr;
    bool request::*Flag = nullptr;
    bool LaunchOnly = false;  // only launch mode uses it; service mode checks it and keeps nothing
    bool LongText = false;    // megabytes of text: room for the rest of the line is taken at once
};

struct rootSpecField {
    std::string_view Key;
    std::size_t Limit;
    std::string rootSpec::*Text;
};

// Every key a request may hold, matched exactly first and then under simple case folding.
inline constexpr requestField requestFields[] = {
    {.Key = "id", .Type = fieldType::integer, .Integer = &request::ID},
    {.Key = "operation", .Type = fieldType::string, .Limit = maxComparedBytes, .Text = &request::Operation},
    {.Key = "roots", .Type = fieldType::rootList, .Limit = maxApprovedRoots},
    {.Key = "root", .Type = fieldType::integer, .Integer = &request::Root},
    {.Key = "path", .Type = fieldType::string, .Limit = maxPathBytes, .Text = &request::Path},
    {.Key = "maxCharacters", .Type = fieldType::integer, .Integer = &request::MaxCharacters},
    {.Key = "contents", .Type = fieldType::string, .Limit = maxWriteBytes, .Text = &request::Contents, .LongText = true},
    {.Key = "overwrite", .Type = fieldType::boolean, .Flag = &request::Overwrite},
    {.Key = "program", .Type = fieldType::string, .Limit = maxNativeTextBytes, .Text = &request::Program, .LaunchOnly = true},
    {.Key = "args", .Type = fieldType::stringList, .Limit = maxArguments, .ElementLimit = maxNativeTextBytes, .LaunchOnly = true},
    {.Key = "projectPath", .Type = fieldType::string, .Limit = maxPathBytes, .Text = &request::ProjectPath},
    {.Key = "projectIdentity", .Type = fieldType::string, .Limit = maxComparedBytes, .Text = &request::ProjectIdentity},
};

// Every key of one element of `roots`; each is a string.
inline constexpr rootSpecField rootSpecFields[] = {
    {"path", maxNativeTextBytes, &rootSpec::Path},
    {"dev", maxComparedBytes, &rootSpec::Dev},
    {"ino", maxComparedBytes, &rootSpec::Ino},
};

}  // namespace rooted
