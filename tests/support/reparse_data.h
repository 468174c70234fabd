// Reparse data bytes laid out as the published REPARSE_DATA_BUFFER forms, for fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/reparse_data.h"

namespace rooted::testing {

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline void putUtf16(std::string& out, std::u16string_view text) {
    for (char16_t unit : text) put16(out, unit);
}

// Tag, data length, reserved, then `body`; the data length is the body's unless given.
inline std::string reparseBuffer(std::uint32_t tag, const std::string& body, int dataLength = -1) {
    std::string out;
    put32(out, tag);
    put16(out, dataLength < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(dataLength));
    put16(out, 0);
    return out + body;
}

// The symbolic-link form: substitute name, then print name, in the path buffer.
inline std::string symlinkData(std::u16string_view substitute, std::u16string_view print, bool relative) {
    std::string body;
    put16(body, 0);
    put16(body, static_cast<std::uint32_t>(substitute.size() * 2));
    put16(body, static_cast<std::uint32_t>(substitute.size() * 2));
    put16(body, static_cast<std::uint32_t>(print.size() * 2));
    put32(body, relative ? symlinkFlagRelative : 0);
    putUtf16(body, substitute);
    putUtf16(body, print);
    return reparseBuffer(reparseTag::symlink, body);
}

// The mount-point form (junctions and volume mount points): the same names without flags.
inline std::string mountPointData(std::u16string_view substitute, std::u16string_view print) {
    std::string body;
    put16(body, 0);
    put16(body, static_cast<std::uint32_t>(substitute.size() * 2));
    put16(body, static_cast<std::uint32_t>(substitute.size() * 2 + 2));
    put16(body, static_cast<std::uint32_t>(print.size() * 2));
    putUtf16(body, substitute);
    put16(body, 0);
    putUtf16(body, print);
    put16(body, 0);
    return reparseBuffer(reparseTag::mountPoint, body);
}

}  // namespace rooted::testing
