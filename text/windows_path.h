// Lexical path functions over the final paths the system reports: volume part, cleaning, join,
// relative path and last element. Nothing here touches the filesystem.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace rooted {

// Which system's path syntax a text is written in. Windows: "\" and "/" separate, volumes are
// C:, \\?\C:, \\?\UNC\server\share and \\server\share, letters compare under simple case
// folding. Posix: only "/" separates, there is no volume, letters compare exactly.
enum class pathFlavour { windows, posix };

// The volume part of a path ("" when it has none). For \\?\ and \\.\ paths that is the prefix and
// the next element, and when that element is UNC in any letter case, the host and share as well.
std::string_view volumePart(std::string_view path, pathFlavour flavour = pathFlavour::windows);

// The root directory of the volume that holds `path`: its volume part followed by a separator
// ("\\?\C:\" for \\?\C:\Users; "/" on posix).
std::string volumeRoot(std::string_view path, pathFlavour flavour = pathFlavour::windows);

// Lexical cleaning: one separator ("\" on Windows) between elements, "." elements dropped, ".."
// removing the element before it and never climbing above a root. An empty result is ".".
std::string cleanPath(std::string_view path, pathFlavour flavour = pathFlavour::windows);

// Joins `name` to `base` and cleans the result (\\?\C:\ joined with Users is \\?\C:\Users).
std::string joinPath(std::string_view base, std::string_view name,
                     pathFlavour flavour = pathFlavour::windows);

// The path of `target` relative to `base`, both cleaned first; volume and elements are compared
// as the flavour compares letters, and the result keeps the letter case of `target`. "." when they
// are equal. Fails when the volumes differ, when one is rooted and the other not, or when `base`
// keeps ".." elements that cannot be undone.
result<std::string> relativePath(std::string_view base, std::string_view target,
                                 pathFlavour flavour = pathFlavour::windows);

// The last element, trailing separators ignored; "" when there is none.
std::string_view lastElement(std::string_view path, pathFlavour flavour = pathFlavour::windows);

// Whether two path texts are the same name under the flavour's letter comparison.
bool samePathText(std::string_view a, std::string_view b,
                  pathFlavour flavour = pathFlavour::windows);

// The form in which Windows takes a final path (\\?\C:\dir or \\?\UNC\server\share\dir) as a
// process's current directory: the drive or server-and-share form with a closing backslash
// (C:\dir\, \\server\share\dir\). A current directory is held to MAX_PATH (260) UTF-16 units with
// its closing backslash and terminating null, and is normalised the Win32 way, which would strip
// a trailing dot or space from an element and so name another directory; such a path, one on any
// other kind of volume, or one holding an empty, "." or ".." element has no such form and fails.
result<std::string> currentDirectoryForm(std::string_view finalPath);

}  // namespace rooted
