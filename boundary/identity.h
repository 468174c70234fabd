// File identity, identity digests and the opening of approved roots.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/handle.h"
#include "core/result.h"

namespace rooted {

struct identityText {
    std::string Dev;  // volume serial number, unsigned decimal
    std::string Ino;  // file index, unsigned decimal
};

// The file identity of an open object as decimal strings; both empty on failure.
result<identityText> identity(nativeHandle handle);

// SHA-256 of "dev:ino" of an open directory, followed by ":" and its incarnation where the system
// reports one (queryInfoAndIdentity), as 64 lowercase hexadecimal digits. The handle must be open
// for reading. Anything that is not a directory, or whose attributes cannot be read, fails with
// "expected directory".
result<std::string> directoryIdentity(nativeHandle handle);

// directoryIdentity written into `out`, whose room is used again, in place of what it held; on
// failure `out` is left empty.
error writeDirectoryIdentity(nativeHandle handle, std::string& out);

// Whether two identities name the same object: the same volume serial number and file index, and
// the same 128-bit file id when both have one.
bool sameObject(const fileIdentity& a, const fileIdentity& b);

// An approved root opened and proven, with the identity read from its handle for the proof.
struct verifiedRoot {
    ownedHandle Handle;
    fileIdentity Identity;
};

// Opens the approved root at the absolute `path` (links followed) and proves that it is the
// directory with the given identity; fails with "approved root identity changed" otherwise.
result<verifiedRoot> openRootWithIdentity(std::string_view path, std::string_view dev, std::string_view ino);
result<ownedHandle> openVerifiedRoot(std::string_view path, std::string_view dev, std::string_view ino);

// Reopens a root held open since it was first verified, whose handle's identity `held` was read
// and proven against the approved one then (an open handle's identity never changes): the fresh
// handle must be the same object as the held one, down to the 128-bit file id, which makes it the
// approved root as well.
result<ownedHandle> reopenHeldRoot(const fileIdentity& held, std::string_view path);

}  // namespace rooted
