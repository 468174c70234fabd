// A program's resources, read from the file loaded as data so nothing in it runs.
#include "support/resources.h"

#include <windows.h>

namespace rooted::testing {

std::optional<std::string> embeddedManifest(const std::filesystem::path& program) {
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) return std::nullopt;
    std::optional<std::string> text;
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found ? LoadResource(image, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes != nullptr) text.emplace(static_cast<const char*>(bytes), SizeofResource(image, found));
    FreeLibrary(image);
    return text;
}

}  // namespace rooted::testing
