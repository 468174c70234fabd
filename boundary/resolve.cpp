// Name resolution beneath a rooted handle. A name is cleaned lexically, then opened one element at
// a time relative to the handle of the element before it; the system is never allowed to follow a
// link by itself. A relative link is replaced by its target and the whole name is cleaned and
// checked again, so it is followed only while the result stays beneath the base handle.
#include "boundary/resolve.h"

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/acceptance.h"
#include "boundary/weaken.h"
#include "platform/process.h"

namespace rooted {

// The resolver's maker of checked elements: everything handed to it has passed the acceptance
// test and been cleaned by nameWalk, or is a single name of a path the system reported.
class resolverKeys {
public:
    static checkedElement make(std::string_view text) { return checkedElement(text, elementKey()); }
};

namespace {

// Where one element of a cleaned name stands in the name's text. Names are far shorter than 4 GiB:
// a request's at most maxPathBytes, and each followed link adds no more than one stored target.
struct place {
    std::uint32_t At;
    std::uint32_t Size;
};

// The places of a cleaned name's elements. The usual few are held inline, so an ordinary
// resolution allocates nothing; only a name of many elements spills the rest to the heap.
class placeList {
public:
    std::size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    const place& operator[](std::size_t at) const { return at < inlineRoom ? Inline[at] : Spilled[at - inlineRoom]; }
    void clear() {
        Count = 0;
        Spilled.clear();
    }
    void push(place p) {
        if (Count < inlineRoom) Inline[Count] = p;
        else Spilled.push_back(p);
        ++Count;
    }
    void pop() {
        --Count;
        if (Count >= inlineRoom) Spilled.pop_back();
    }

private:
    static constexpr std::size_t inlineRoom = 8;
    place Inline[inlineRoom];  // the first inlineRoom places; only the first Count are set
    std::vector<place> Spilled;
    std::size_t Count = 0;
};

// The name a resolution walks and the elements it names once cleaned, owned together. The text is
// the request's name until a link is followed, then the name built from the link's target, which
// is held here. The elements are places in that text, read from it only through element(), so no
// element can outlive the text it was cut from; a substitution replaces text and places at once.
class nameWalk {
public:
    explicit nameWalk(const acceptedPath& name) : Name(name) {}
    nameWalk(const nameWalk&) = delete;
    nameWalk& operator=(const nameWalk&) = delete;

    error clean();
    error substitute(std::size_t at, std::string_view target);

    std::size_t size() const { return Elements.size(); }
    bool mustBeDirectory() const { return MustBeDirectory; }
    checkedElement element(std::size_t at) const {
        const place& p = Elements[at];
        return resolverKeys::make(p.At == selfPlace ? std::string_view(".") : std::string_view(Name.text().data() + p.At, p.Size));
    }

private:
    static constexpr std::uint32_t selfPlace = UINT32_MAX;  // the "." that names the base

    acceptedPath Name;         // views the caller's name, or Substituted
    std::string Substituted;  // the name after the latest link substitution
    placeList Elements;
    bool MustBeDirectory = false;  // a trailing separator: the last element must be a directory
};

// Splits the name into the elements it names once "." and ".." are applied. A trailing separator
// only marks that the last element must be a directory. An empty result names the base itself
// and becomes ".". The acceptance test has ruled out every name that climbs above the base or
// holds an element that may not be opened; the one check left here only keeps a climb from ever
// reaching the base's parent should that test be wrong.
error nameWalk::clean() {
    std::string_view name = Name.text();
    Elements.clear();
    MustBeDirectory = isPathSeparator(name.back());
    // Win32 path normalisation drops trailing dots and spaces, so "a." and "a " name "a".
    bool trims = trimsTrailingDotsAndSpaces();
    bool endsInSelf = false;
    std::size_t start = 0;
    while (start < name.size()) {
        const std::size_t end = Name.separatorFrom(start);
        const std::string_view element(name.data() + start, end - start);
        const std::size_t at = start;
        start = end + 1;
        if (element.empty()) continue;
        if (element == ".") {
            endsInSelf = true;
            continue;
        }
        endsInSelf = false;
        if (element == "..") {
            if (Elements.empty()) return fail(errorKind::escape, "path escapes from parent");
            Elements.pop();
            continue;
        }
        const std::size_t size = trims ? trimDotsAndSpaces(element).size() : element.size();
        Elements.push({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size)});
    }
    // A final "." names the directory itself, so "a/." must be a directory, never a file named a.
    if (Elements.empty() || endsInSelf) Elements.push({selfPlace, 0});
    return {};
}

// Puts a relative link's target in place of the element at `at`, the link, and cleans the new
// name. It comes from the filesystem, so it is held to the acceptance test like a request's.
error nameWalk::substitute(std::size_t at, std::string_view target) {
    // A target that begins with a separator starts at the root of the drive on Windows, not at
    // the link's directory, wherever the link stands. "\" separates on every system here, so on
    // Linux such a target is refused too, never read as another name.
    if (!target.empty() && isPathSeparator(target.front())) return fail(errorKind::escape, "path escapes from parent");
    // The target stands where the link stood, relative to the link's own directory.
    std::string next;
    for (std::size_t j = 0; j < at; ++j) {
        next.append(element(j).text());
        next.push_back('/');
    }
    next.append(target);
    for (std::size_t j = at + 1; j < Elements.size(); ++j) {
        next.push_back('/');
        next.append(element(j).text());
    }
    if (MustBeDirectory) next.push_back('/');
    Substituted = std::move(next);
    auto accepted = acceptRules(Substituted);
    if (!accepted.ok()) {
        Name = acceptedPath::self();
        Elements.clear();
        return accepted.Error;
    }
    Name = accepted.Value;
    return clean();
}

struct finalStep {
    openMode Mode = openMode::read;
    bool Create = false;  // create a directory instead of opening
    unsigned Permissions = 0;
    bool Directory = false;  // the last element must be a directory, as if written with a separator
};

// A link that stopped one pass along the cleaned name. It is kept beside the pass rather than in
// its answer, so the answer of a pass that meets no link goes straight back to the caller.
struct linkStop {
    linkKind Link = linkKind::none;  // none: the pass ended with its answer
    std::size_t At = 0;              // the place of the link
    std::string Target;              // a relative link's target
};

result<ownedHandle> stoppedAtLink(linkStop& stop, std::size_t at, openedElement& opened) {
    stop.Link = opened.Link;
    stop.At = at;
    stop.Target = std::move(opened.Target);
    return {};
}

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

// Exclusive creation never follows its last element: whatever stands there, a mount point the
// open would not cross included, only decides the answer.
result<ownedHandle> createExclusively(nativeHandle directory, const checkedElement& element, bool mustBeDirectory,
                                      unsigned permissions) {
    auto opened = openElement(directory, element, openMode::writeCreate, mustBeDirectory, permissions);
    if (opened.ok() && opened.Value.Link == linkKind::none) return std::move(opened.Value.Handle);
    error creation = opened.ok() ? fail(errorKind::exists, "already exists") : opened.Error;
    if (creation.Kind != errorKind::exists && creation.Kind != errorKind::escape) return creation;
    return existingInPlace(directory, element, creation);
}

// The last element, opened or created beneath `directory` as `step` asks.
result<ownedHandle> closeWalk(nativeHandle directory, const nameWalk& walk, const finalStep& step, linkStop& stop) {
    const std::size_t at = walk.size() - 1;
    const checkedElement element = walk.element(at);
    const bool mustBeDirectory = walk.mustBeDirectory() || step.Directory;
    if (step.Create) return createDirectory(directory, element, step.Permissions);
    if (step.Mode == openMode::writeCreate) return createExclusively(directory, element, mustBeDirectory, step.Permissions);
    auto opened = openElement(directory, element, step.Mode, mustBeDirectory, step.Permissions);
    if (!opened.ok()) return opened.Error;
    if (opened.Value.Link == linkKind::none) return std::move(opened.Value.Handle);
    // A write never goes through a link in its last element, not even one swapped in after an
    // earlier look; the open that reports it is the only look there is.
    if (step.Mode == openMode::writeOpen) return fail(errorKind::refused, "symbolic link writes are refused");
    return stoppedAtLink(stop, at, opened.Value);
}

// One pass along the cleaned name: each directory before the last element is stepped into
// beneath the one before, then the last element is closed as `step` asks. A link that stops it is
// reported in `stop`.
result<ownedHandle> walkOnce(nativeHandle base, const nameWalk& walk, const finalStep& step, linkStop& stop) {
    ownedHandle held;
    nativeHandle directory = base;
    for (std::size_t at = 0; at + 1 < walk.size(); ++at) {
        auto opened = openElement(directory, walk.element(at), openMode::directory, false, step.Permissions);
        if (!opened.ok()) return opened.Error;
        if (opened.Value.Link != linkKind::none) return stoppedAtLink(stop, at, opened.Value);
        held = std::move(opened.Value.Handle);
        directory = held.get();
    }
    return closeWalk(directory, walk, step, stop);
}

// Follows the link a pass stopped at, if it may be followed, by putting its target in its place.
error followLink(nameWalk& walk, const linkStop& stop, int& linksFollowed) {
    if (stop.Link == linkKind::escape) return fail(errorKind::escape, "path escapes from parent");
    if (stop.Link == linkKind::loop || ++linksFollowed > maxLinksFollowed)
        return fail(errorKind::tooManyLinks, "too many levels of symbolic links");
    return walk.substitute(stop.At, stop.Target);
}

result<ownedHandle> resolve(nativeHandle base, const acceptedPath& name, const finalStep& step) {
    // TEST-ONLY WEAKENING (boundary/weaken.h): every rule below is skipped in the weakened build.
    if constexpr (weakenedForTests)
        return resolveBySystem(base, resolverKeys::make(name.text()), step.Mode, step.Create, step.Permissions);
    nameWalk walk(name);
    if (error e = walk.clean()) return e;
    int linksFollowed = 0;
    linkStop stop;
    for (;;) {
        auto answer = walkOnce(base, walk, step, stop);
        if (stop.Link == linkKind::none) return answer;
        if (error e = followLink(walk, stop, linksFollowed)) return e;
        stop.Link = linkKind::none;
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
