// Name resolution beneath a rooted handle. A name is cleaned lexically, then opened one element at
// a time relative to the handle of the element before it; the system is never allowed to follow a
// link by itself. A relative link is replaced by its target and the whole name is cleaned and
// checked again, so it is followed only while the result stays beneath the base handle.
#include "boundary/resolve.h"

#include <vector>

#include "boundary/acceptance.h"
#include "boundary/weaken.h"
#include "platform/process.h"

namespace rooted {

// The resolver's maker of checked elements: everything handed to it has passed the acceptance
// test and cleanName, or is a single name of a path the system reported.
class resolverKeys {
public:
    static checkedElement make(std::string_view text) { return checkedElement(text, elementKey()); }
};

namespace {

// Splits an accepted name into the elements it names once "." and ".." are applied. The views
// point into the name. A trailing separator only marks that the last element must be a directory.
// An empty result names the base itself and becomes ".". The acceptance test has ruled out every
// name that climbs above the base or holds an element that may not be opened; the one check left
// here only keeps a climb from ever reaching the base's parent should that test be wrong.
error cleanName(const acceptedPath& accepted, std::vector<std::string_view>& elements, bool& mustBeDirectory) {
    std::string_view name = accepted.text();
    elements.clear();
    mustBeDirectory = isPathSeparator(name.back());
    // Win32 path normalisation drops trailing dots and spaces, so "a." and "a " name "a".
    bool trims = trimsTrailingDotsAndSpaces();
    bool endsInSelf = false;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isPathSeparator(name[end])) ++end;
        std::string_view element = name.substr(start, end - start);
        start = end + 1;
        if (element.empty()) continue;
        if (element == ".") {
            endsInSelf = true;
            continue;
        }
        endsInSelf = false;
        if (element == "..") {
            if (elements.empty()) return fail(errorKind::escape, "path escapes from parent");
            elements.pop_back();
            continue;
        }
        elements.push_back(trims ? trimDotsAndSpaces(element) : element);
    }
    // A final "." names the directory itself, so "a/." must be a directory, never a file named a.
    if (elements.empty() || endsInSelf) elements.push_back(".");
    return {};
}

struct finalStep {
    openMode Mode = openMode::read;
    bool Create = false;  // create a directory instead of opening
    unsigned Permissions = 0;
    bool Directory = false;  // the last element must be a directory, as if written with a separator
};

// An exclusive creation failed because something stands where the file was to be. Only to choose
// the answer, that object is looked at without following or crossing it: a symbolic link is
// refused as a write through a link, anything else already exists. A failure of the look itself,
// such as a sharing violation, is the answer; should the object have gone meanwhile, the
// creation's own failure stands.
error existingInPlace(nativeHandle directory, const checkedElement& element, error creation) {
    auto there = describeElement(directory, element);
    if (!there.ok()) return there.Error.Kind == errorKind::notFound ? creation : there.Error;
    if (there.Value.Symlink) return fail(errorKind::refused, "symbolic link writes are refused");
    return fail(errorKind::exists, "already exists");
}

result<ownedHandle> resolve(nativeHandle base, acceptedPath name, finalStep step) {
    // TEST-ONLY WEAKENING (boundary/weaken.h): every rule below is skipped in the weakened build.
    if constexpr (weakenedForTests)
        return resolveBySystem(base, resolverKeys::make(name.text()), step.Mode, step.Create, step.Permissions);
    std::string substituted;  // the name after the latest link substitution
    std::vector<std::string_view> elements;
    elements.reserve(8);  // one allocation for the usual few elements, not one per doubling
    int linksFollowed = 0;
    for (;;) {
        bool mustBeDirectory = false;
        if (error e = cleanName(name, elements, mustBeDirectory)) return e;

        ownedHandle held;
        nativeHandle directory = base;
        std::string next;
        bool substitutedLink = false;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            bool last = i + 1 == elements.size();
            checkedElement element = resolverKeys::make(elements[i]);
            if (last && step.Create) return createDirectory(directory, element, step.Permissions);
            auto opened = openElement(directory, element, last ? step.Mode : openMode::directory,
                                      last && (mustBeDirectory || step.Directory), step.Permissions);
            if (last && step.Mode == openMode::writeCreate) {
                if (opened.ok() && opened.Value.Link == linkKind::none) return std::move(opened.Value.Handle);
                // Exclusive creation never follows its last element: whatever stands there, a
                // mount point the open would not cross included, only decides the answer.
                error creation = opened.ok() ? fail(errorKind::exists, "already exists") : opened.Error;
                if (creation.Kind != errorKind::exists && creation.Kind != errorKind::escape) return creation;
                return existingInPlace(directory, element, creation);
            }
            if (!opened.ok()) return opened.Error;
            // A write never goes through a link in its last element, not even one swapped in after
            // an earlier look; the open that reports it is the only look there is.
            if (last && step.Mode == openMode::writeOpen && opened.Value.Link != linkKind::none)
                return fail(errorKind::refused, "symbolic link writes are refused");
            switch (opened.Value.Link) {
            case linkKind::none:
                held = std::move(opened.Value.Handle);
                directory = held.get();
                continue;
            case linkKind::escape:
                return fail(errorKind::escape, "path escapes from parent");
            case linkKind::loop:
                return fail(errorKind::tooManyLinks, "too many levels of symbolic links");
            case linkKind::relativeLink:
                break;
            }
            if (++linksFollowed > maxLinksFollowed) return fail(errorKind::tooManyLinks, "too many levels of symbolic links");
            // A target that begins with a separator starts at the root of the drive on Windows,
            // not at the link's directory, wherever the link stands. "\" separates on every
            // system here, so on Linux such a target is refused too, never read as another name.
            const std::string& target = opened.Value.Target;
            if (!target.empty() && isPathSeparator(target.front())) return fail(errorKind::escape, "path escapes from parent");
            // The target stands where the link stood, relative to the link's own directory.
            for (std::size_t j = 0; j < i; ++j) {
                next.append(elements[j]);
                next.push_back('/');
            }
            next.append(target);
            for (std::size_t j = i + 1; j < elements.size(); ++j) {
                next.push_back('/');
                next.append(elements[j]);
            }
            if (mustBeDirectory) next.push_back('/');
            substitutedLink = true;
            break;
        }
        if (!substitutedLink) return held;
        // `elements` points into `substituted`, so it is replaced only after `next` is built. The
        // new name comes from the filesystem, so it is held to the acceptance test like a request's.
        substituted = std::move(next);
        auto accepted = acceptRules(substituted);
        if (!accepted.ok()) return accepted.Error;
        name = accepted.Value;
    }
}

}  // namespace

result<ownedHandle> openBeneath(nativeHandle base, const acceptedPath& name, openMode mode, unsigned permissions) {
    return resolve(base, name, finalStep{mode, false, permissions});
}

result<ownedHandle> openDirectoryForReading(nativeHandle base, const acceptedPath& name) {
    return resolve(base, name, finalStep{openMode::read, false, 0, true});
}

error createDirectoryBeneath(nativeHandle base, const acceptedPath& name, unsigned permissions) {
    return resolve(base, name, finalStep{openMode::directory, true, permissions}).Error;
}

result<ownedHandle> openSystemElement(nativeHandle parent, std::string_view name) {
    if (name.empty() || name == "." || name == "..") return fail(errorKind::invalidName, "invalid name");
    // Characters that are syntax rather than part of a name: "/" everywhere; on Windows also "\",
    // and ":", which the NT layer reads as the start of a stream name.
    const bool windows = systemPathFlavour() == pathFlavour::windows;
    for (char c : name)
        if (c == '\0' || c == '/' || (windows && (c == '\\' || c == ':'))) return fail(errorKind::invalidName, "invalid name");
    auto opened = openElement(parent, resolverKeys::make(name), openMode::ancestorDirectory, false);
    if (!opened.ok()) return opened.Error;
    if (opened.Value.Link != linkKind::none) return fail(errorKind::escape, "reparse ancestor refused");
    return std::move(opened.Value.Handle);
}

}  // namespace rooted
