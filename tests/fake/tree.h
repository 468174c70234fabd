// A scripted filesystem that answers the platform seam as Windows and NTFS do, so the portable
// rules meet Windows answers (junctions, reparse points, case-blind names) on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rooted::fake {

// Paths are absolute, Windows style: C:\..., UNC\server\share\..., or beneath a folder-mounted
// volume. Links on the way are followed, as the system's ordinary resolution does.

// Forgets every object and handle; leaves the empty volumes C:\ and UNC\server\share\.
void reset();

void directory(std::string_view path);
void file(std::string_view path, std::string_view contents);
// A symbolic link; `relative` is the flag its reparse data carries.
void symlink(std::string_view path, std::string_view target, bool relative, bool toDirectory);
// A junction to the absolute directory `target`, stored as \??\target.
void junction(std::string_view path, std::string_view target);
// An empty volume of its own, mounted at the folder `path`.
void mountVolume(std::string_view path);
// A reparse point of another kind (cloud file, app execution link, de-duplicated file...).
void reparsePoint(std::string_view path, std::uint32_t tag, bool isDirectory);
// Another process holds the file open sharing nothing: every open for its data fails.
void holdUnshared(std::string_view path);
// The other process lets go of it.
void release(std::string_view path);
// Unlinks the object; handles open on it keep it, as a directory renamed away would be kept.
void remove(std::string_view path);
// The 64-bit file index of an object, and a way to give another object the same one while its
// 128-bit id stays its own, as ReFS may.
std::uint64_t indexOf(std::string_view path);
// The volume serial number of the volume that holds the object.
std::uint32_t serialOf(std::string_view path);
void setIndex(std::string_view path, std::uint64_t index);
// Runs once, right after the next final-path answer, to change the tree mid-operation.
void afterNextFinalPath(std::function<void()> change);

bool exists(std::string_view path);
// What the object at `path` itself is (the last element not followed).
bool isDirectory(std::string_view path);
bool isFile(std::string_view path);
bool readOnly(std::string_view path);
std::string contents(std::string_view path);
// Handles open now, so a test can prove that every way out of an operation closed its own.
std::size_t openHandles();

}  // namespace rooted::fake
