// Reparse data read as the published layout describes it: an 8-byte header (tag, data length,
// reserved), then for symbolic links four 16-bit name offsets and lengths and 32-bit flags, and
// the names in UTF-16 relative to the end of that block.
#include "text/reparse_data.h"

#include <string>

#include "text/utf8.h"

namespace rooted {

namespace {

constexpr std::size_t headerBytes = 8;
constexpr std::size_t symlinkBlockBytes = 12;  // offsets and lengths of both names, then flags

std::uint32_t read16(std::string_view data, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return b(0) | b(1) << 8;
}

std::uint32_t read32(std::string_view data, std::size_t at) { return read16(data, at) | read16(data, at + 2) << 16; }

result<reparseLink> relativeTarget(std::string_view data) {
    std::size_t names = headerBytes + symlinkBlockBytes;
    // The stored length bounds the names as much as the bytes received do.
    std::size_t end = headerBytes + read16(data, 4);
    if (end < names || end > data.size()) return fail(errorKind::io, "invalid reparse data");
    // The substitute name is what the system itself follows; the print name is only for display
    // and serves only when the substitute name is empty.
    std::size_t offset = read16(data, headerBytes);
    std::size_t length = read16(data, headerBytes + 2);
    if (length == 0) {
        offset = read16(data, headerBytes + 4);
        length = read16(data, headerBytes + 6);
    }
    if (length == 0 || length % 2 != 0 || names + offset + length > end) return fail(errorKind::io, "invalid reparse data");
    std::u16string units(length / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(read16(data, names + offset + 2 * i));
    reparseLink out;
    // A "relative" target that starts with a separator is taken from the volume root.
    if (units.front() == u'\\' || units.front() == u'/') {
        out.Meaning = reparseMeaning::escape;
        return out;
    }
    out.Meaning = reparseMeaning::relativeLink;
    out.Target = utf16ToUtf8(units);
    return out;
}

}  // namespace

result<reparseLink> classifyReparseData(std::string_view data) {
    if (data.size() < headerBytes) return fail(errorKind::io, "invalid reparse data");
    std::uint32_t tag = read32(data, 0);
    reparseLink out;
    if (tag == reparseTag::symlink) {
        if (data.size() < headerBytes + symlinkBlockBytes) return fail(errorKind::io, "invalid reparse data");
        if (read32(data, headerBytes + 8) & symlinkFlagRelative) return relativeTarget(data);
        out.Meaning = reparseMeaning::escape;
        return out;
    }
    // A junction or mount point leads wherever its target says, inside the root or not; no
    // name surrogate is followed, so its data is never read.
    out.Meaning = tag == reparseTag::mountPoint || isNameSurrogate(tag) ? reparseMeaning::escape : reparseMeaning::loop;
    return out;
}

reparseTypeMarks reparseMarks(std::uint32_t attributes, std::uint32_t tag) {
    reparseTypeMarks info;
    bool directory = (attributes & fileAttributeDirectory) != 0;
    if (!(attributes & fileAttributeReparsePoint) || tag == reparseTag::dedup) {
        info.Directory = directory;
    } else if (tag == reparseTag::symlink) {
        info.Symlink = true;
    } else if (isNameSurrogate(tag)) {
        info.Irregular = true;
    } else {
        info.Irregular = true;
        info.Directory = directory;
    }
    return info;
}

}  // namespace rooted
