// Lexical path functions for Windows final paths and their posix counterpart.
#include "text/windows_path.h"

#include <vector>

#include "text/casefold.h"
#include "text/utf8.h"

namespace rooted {

namespace {

// Takes path text apart and rebuilds it without asking the system, under Windows or posix rules.
// Most of the work runs through split, which separates the volume from the cleaned elements, and
// assemble, which writes them back: cleanPath is the two in turn, joinPath concatenates and then
// cleans, and relativePath compares two split paths. windowsVolumeLength decides where a Windows
// volume ends, and volumePart hands that answer to the others. currentDirectoryForm stands apart:
// it checks elements itself and refuses a path instead of cleaning it.
bool isSeparator(char c, pathFlavour flavour) {
    return c == '/' || (flavour == pathFlavour::windows && c == '\\');
}

char separatorOf(pathFlavour flavour) { return flavour == pathFlavour::windows ? '\\' : '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Index of the first separator at or after `pos`, or the length.
std::size_t elementEnd(std::string_view path, std::size_t pos) {
    while (pos < path.size() && !isSeparator(path[pos], pathFlavour::windows)) ++pos;
    return pos;
}

// Length of the host and share that follow `pos` (server\share), stopping at what is there.
std::size_t afterHostAndShare(std::string_view path, std::size_t pos) {
    std::size_t end = elementEnd(path, pos);  // host
    // When the text ends after the host there is no share, and the volume is the host alone.
    if (end < path.size()) end = elementEnd(path, end + 1);  // share
    return end;
}

std::size_t windowsVolumeLength(std::string_view path) {
    // Tested first, so C: is a volume whatever follows it, as in C:dir.
    if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
    if (path.size() < 2 || !isSeparator(path[0], pathFlavour::windows) ||
        !isSeparator(path[1], pathFlavour::windows))
        return 0;
    // \\?\X or \\.\X: the prefix and the next element; \\?\UNC\server\share includes the share.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
        isSeparator(path[3], pathFlavour::windows)) {
        std::size_t end = elementEnd(path, 4);
        std::string_view element = path.substr(4, end - 4);
        // For \\?\UNC\server\share\dir the volume runs through share; for \\?\C:\dir it stops
        // after C:, before the separator.
        if (equalFold(element, "UNC") && end < path.size()) return afterHostAndShare(path, end + 1);
        return end;
    }
    // \\server\share
    if (path.size() > 2 && !isSeparator(path[2], pathFlavour::windows))
        return afterHostAndShare(path, 2);
    // Reached by two separators with nothing or a third separator after them; such a path has no
    // volume and split sees it as rooted.
    return 0;
}

// The views point into the text given to split, so that text must outlive this value. Volume keeps
// its separators as written; assemble turns them into backslashes.
struct splitPath {
    std::string_view Volume;
    bool Rooted = false;
    std::vector<std::string_view> Elements;  // cleaned: no empty, no ".", ".." only leading
};

splitPath split(std::string_view path, pathFlavour flavour) {
    splitPath out;
    out.Volume = volumePart(path, flavour);
    std::string_view rest = path.substr(out.Volume.size());
    // A \\server\share or \\?\ volume is always a root; only C: may be followed by a relative path.
    out.Rooted = (!rest.empty() && isSeparator(rest[0], flavour)) ||
                 (out.Volume.size() > 2 && isSeparator(out.Volume[0], flavour));
    std::size_t pos = 0;
    // A trailing separator gives one last empty element, which is dropped below; pos then passes
    // rest.size() and the loop ends.
    while (pos <= rest.size()) {
        std::size_t end = pos;
        while (end < rest.size() && !isSeparator(rest[end], flavour)) ++end;
        std::string_view element = rest.substr(pos, end - pos);
        if (element.empty() || element == ".") {
        } else if (element == "..") {
            // A leading ".." is kept only in an unrooted path, since nothing is known of what lies
            // above it: a\..\..\b becomes ..\b, while \a\..\..\b becomes \b.
            if (!out.Elements.empty() && out.Elements.back() != "..")
                out.Elements.pop_back();
            else if (!out.Rooted)
                out.Elements.push_back(element);
        } else {
            out.Elements.push_back(element);
        }
        pos = end + 1;
    }
    return out;
}

std::string assemble(const splitPath& parts, pathFlavour flavour) {
    std::string out(parts.Volume);
    if (flavour == pathFlavour::windows)
        for (char& c : out)
            if (c == '/') c = '\\';
    // A rooted volume gets its separator even with no elements, so \\server\share becomes
    // \\server\share\.
    if (parts.Rooted) out += separatorOf(flavour);
    for (std::size_t i = 0; i < parts.Elements.size(); ++i) {
        if (i > 0) out += separatorOf(flavour);
        out += parts.Elements[i];
    }
    // Also applies after a bare drive: C: becomes "C:.", the current directory of that drive.
    if (!parts.Rooted && parts.Elements.empty()) out += '.';
    return out;
}

}  // namespace

std::string_view volumePart(std::string_view path, pathFlavour flavour) {
    if (flavour == pathFlavour::posix) return {};
    return path.substr(0, windowsVolumeLength(path));
}

std::string volumeRoot(std::string_view path, pathFlavour flavour) {
    std::string out(volumePart(path, flavour));
    out += separatorOf(flavour);
    return out;
}

std::string cleanPath(std::string_view path, pathFlavour flavour) {
    return assemble(split(path, flavour), flavour);
}

std::string joinPath(std::string_view base, std::string_view name, pathFlavour flavour) {
    if (base.empty()) return cleanPath(name, flavour);
    if (name.empty()) return cleanPath(base, flavour);
    std::string joined(base);
    // A bare drive (C:) takes the name as relative to that drive's current directory.
    bool bareDrive = flavour == pathFlavour::windows && volumePart(base) == base && base.size() == 2;
    // Adding a separator to C: would turn C:dir into C:\dir, a different directory. A separator at
    // the start of name needs no care, as cleaning merges repeated ones.
    if (!bareDrive && !isSeparator(base.back(), flavour)) joined += separatorOf(flavour);
    joined += name;
    return cleanPath(joined, flavour);
}

result<std::string> relativePath(std::string_view base, std::string_view target,
                                 pathFlavour flavour) {
    splitPath from = split(base, flavour);
    splitPath to = split(target, flavour);
    // Volumes are compared as text, so C: and \\?\C: count as different.
    if (!samePathText(from.Volume, to.Volume, flavour)) return fail(errorKind::invalidName, "paths on different volumes");
    if (from.Rooted != to.Rooted) return fail(errorKind::invalidName, "cannot relate rooted and unrooted paths");
    std::size_t common = 0;
    while (common < from.Elements.size() && common < to.Elements.size() &&
           samePathText(from.Elements[common], to.Elements[common], flavour))
        ++common;
    // Stepping back out of a ".." would need the name of the directory it left, which the text
    // does not hold. A ".." shared by both paths is already in the common part and does no harm.
    for (std::size_t i = common; i < from.Elements.size(); ++i)
        if (from.Elements[i] == "..") return fail(errorKind::invalidName, "cannot relate paths above the base");
    std::string out;
    auto append = [&](std::string_view element) {
        if (!out.empty()) out += separatorOf(flavour);
        out += element;
    };
    // One ".." for each base element past the common part: from C:\a\b to C:\A\c\d the common part
    // is one element and the result is ..\c\d.
    for (std::size_t i = common; i < from.Elements.size(); ++i) append("..");
    for (std::size_t i = common; i < to.Elements.size(); ++i) append(to.Elements[i]);
    if (out.empty()) out = ".";
    return out;
}

std::string_view lastElement(std::string_view path, pathFlavour flavour) {
    std::string_view rest = path.substr(volumePart(path, flavour).size());
    while (!rest.empty() && isSeparator(rest.back(), flavour)) rest.remove_suffix(1);
    std::size_t pos = rest.size();
    while (pos > 0 && !isSeparator(rest[pos - 1], flavour)) --pos;
    return rest.substr(pos);
}

bool samePathText(std::string_view a, std::string_view b, pathFlavour flavour) {
    return flavour == pathFlavour::windows ? equalFold(a, b) : a == b;
}

result<std::string> currentDirectoryForm(std::string_view finalPath) {
    constexpr std::size_t maxPath = 260;
    std::string_view rest;
    std::string out;
    auto startsWithFold = [&](std::string_view prefix) {
        return finalPath.size() >= prefix.size() && equalFold(finalPath.substr(0, prefix.size()), prefix);
    };
    if (startsWithFold("\\\\?\\UNC\\")) {
        out = "\\\\";
        // Skips the eight characters of \\?\UNC\, leaving server\share and what follows.
        rest = finalPath.substr(8);
    } else if (finalPath.size() >= 6 && startsWithFold("\\\\?\\") && finalPath[5] == ':' &&
               ((finalPath[4] >= 'A' && finalPath[4] <= 'Z') || (finalPath[4] >= 'a' && finalPath[4] <= 'z')) &&
               (finalPath.size() == 6 || finalPath[6] == '\\')) {
        out = finalPath.substr(4, 2);
        out += '\\';
        rest = finalPath.substr(finalPath.size() == 6 ? 6 : 7);
    } else {
        return fail(errorKind::invalidName, "path has no drive or share form");
    }
    // A share needs its server and share names; each later element must survive normalisation.
    std::size_t elements = 0;
    while (!rest.empty()) {
        std::size_t end = rest.find('\\');
        std::string_view element = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (element.empty() && rest.empty() && end != std::string_view::npos) break;
        if (element.empty() || element == "." || element == ".." || element.back() == '.' ||
            element.back() == ' ' || element.find('/') != std::string_view::npos)
            return fail(errorKind::invalidName, "path element that the system would alter");
        out += element;
        out += '\\';
        ++elements;
    }
    // Only the share form starts with two backslashes; a drive may have no elements at all.
    if (out.starts_with("\\\\") && elements < 2) return fail(errorKind::invalidName, "path has no drive or share form");
    // Counted in UTF-16 units, not bytes, with one more for the terminating null: 259 units pass
    // and 260 fail.
    if (utf8ToUtf16(out).size() + 1 > maxPath) return fail(errorKind::limit, "path longer than a current directory may be");
    return out;
}

}  // namespace rooted
