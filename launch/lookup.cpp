// Program search for launch mode.
#include "launch/lookup.h"

#include "text/casefold.h"

namespace rooted {

namespace {

bool isSeparator(char c, pathFlavour flavour) {
    return c == '/' || (flavour == pathFlavour::windows && c == '\\');
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive letter and a separator, a \\?\ path or a network path (Windows); a leading "/" (posix).
bool isAbsolute(std::string_view path, pathFlavour flavour) {
    if (flavour == pathFlavour::posix) return !path.empty() && path[0] == '/';
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' &&
        isSeparator(path[2], flavour))
        return true;
    return path.size() >= 2 && isSeparator(path[0], flavour) && isSeparator(path[1], flavour);
}

bool hasDirectoryPart(std::string_view path, pathFlavour flavour) {
    for (char c : path)
        if (isSeparator(c, flavour) || (flavour == pathFlavour::windows && c == ':')) return true;
    return false;
}

// The text from the last "." when it stands after the last ":", "\" and "/"; empty otherwise.
std::string_view extensionOf(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::size_t boundary = name.find_last_of(":\\/");
    if (boundary != std::string_view::npos && boundary > dot) return {};
    return name.substr(dot);
}

bool qualifies(const candidateInfo& info, pathFlavour flavour) {
    if (!info.Exists || info.Directory) return false;
    return flavour == pathFlavour::windows || (info.Regular && info.Executable);
}

// The first candidate for `base` that qualifies: on Windows the name itself when it has an
// extension, then the name with each executable extension; on posix the name only.
std::optional<std::string> firstCandidate(const std::string& base, pathFlavour flavour,
                                          const std::vector<std::string>& extensions,
                                          const searchFiles& files) {
    if (flavour == pathFlavour::posix || !extensionOf(base).empty())
        if (qualifies(files.Probe(base), flavour)) return base;
    if (flavour == pathFlavour::posix) return std::nullopt;
    for (const std::string& extension : extensions) {
        std::string candidate = base + extension;
        if (qualifies(files.Probe(candidate), flavour)) return candidate;
    }
    return std::nullopt;
}

// A directory and a name, without cleaning: the system resolves the result as it would resolve
// the directory, "." and ".." included. A bare drive (C:) takes the name relative to that drive.
std::string inDirectory(std::string_view directory, std::string_view name, pathFlavour flavour) {
    std::string out(directory);
    bool bareDrive = flavour == pathFlavour::windows && out.size() == 2 && out[1] == ':';
    if (!out.empty() && !bareDrive && !isSeparator(out.back(), flavour))
        out += flavour == pathFlavour::windows ? '\\' : '/';
    out += name;
    return out;
}

const error notFound = fail(errorKind::notFound, "program not found");
const error refused = fail(errorKind::refused, "program found only outside the absolute search path");

}  // namespace

std::vector<std::string> executableExtensions(const std::optional<std::string>& pathExt) {
    if (!pathExt || pathExt->empty()) return {".com", ".exe", ".bat", ".cmd"};
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= pathExt->size()) {
        std::size_t end = pathExt->find(';', pos);
        if (end == std::string::npos) end = pathExt->size();
        std::string item = pathExt->substr(pos, end - pos);
        if (!item.empty()) {
            for (char& c : item)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (item[0] != '.') item.insert(item.begin(), '.');
            out.push_back(std::move(item));
        }
        pos = end + 1;
    }
    return out;
}

std::vector<std::string> pathEntries(std::string_view path, pathFlavour flavour) {
    std::vector<std::string> out;
    std::string entry;
    bool quoted = false;
    char separator = flavour == pathFlavour::windows ? ';' : ':';
    for (char c : path) {
        if (flavour == pathFlavour::windows && c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            if (!entry.empty()) out.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) out.push_back(std::move(entry));
    return out;
}

result<std::string> findProgram(std::string_view program, std::string_view launchDirectory,
                                const searchEnvironment& environment, const searchFiles& files) {
    const pathFlavour flavour = environment.Flavour;
    const std::vector<std::string> extensions =
        flavour == pathFlavour::windows ? executableExtensions(environment.PathExt)
                                        : std::vector<std::string>{};

    if (isAbsolute(program, flavour)) {
        // A name that already carries an executable extension is handed to the start as it is;
        // a missing file shows there.
        std::string_view extension = extensionOf(program);
        if (flavour == pathFlavour::windows && !extension.empty())
            for (const std::string& known : extensions)
                if (equalFold(extension, known)) return std::string(program);
        std::optional<std::string> hit =
            firstCandidate(std::string(program), flavour, extensions, files);
        if (!hit) return notFound;
        return *hit;
    }

    if (hasDirectoryPart(program, flavour)) {
        // Looked up beneath the launch directory only to tell "missing" from "refused": a
        // relative name is never started.
        std::string_view relative = program;
        if (flavour == pathFlavour::windows && relative.size() >= 2 && relative[1] == ':')
            relative.remove_prefix(2);
        while (!relative.empty() && isSeparator(relative[0], flavour)) relative.remove_prefix(1);
        std::string base = joinPath(launchDirectory, relative, flavour);
        if (firstCandidate(base, flavour, extensions, files)) return refused;
        return notFound;
    }

    if (program.empty() || program == "." || program == "..") return notFound;

    struct directory {
        std::string Path;
        bool Trusted;  // an absolute PATH entry
    };
    std::vector<directory> directories;
    if (!environment.NoDefaultCurrentDirectory)
        directories.push_back({environment.CurrentDirectory, false});
    if (environment.Path)
        for (std::string& entry : pathEntries(*environment.Path, flavour))
            directories.push_back({entry, isAbsolute(entry, flavour)});

    // The system would start the first hit. One in an untrusted directory is acceptable only when
    // the first trusted hit is that very file.
    std::vector<std::string> untrustedHits;
    for (const directory& dir : directories) {
        std::optional<std::string> hit =
            firstCandidate(inDirectory(dir.Path, program, flavour), flavour, extensions, files);
        if (!hit) continue;
        if (!dir.Trusted) {
            untrustedHits.push_back(*hit);
            continue;
        }
        for (const std::string& earlier : untrustedHits)
            if (!files.SameFile(earlier, *hit)) return refused;
        return *hit;
    }
    if (!untrustedHits.empty()) return refused;
    return notFound;
}

bool programGone(const error& failure, std::string_view resolved, const searchFiles& files) {
    return failure.Kind == errorKind::notFound && !files.Probe(resolved).Exists;
}

searchEnvironment systemSearchEnvironment() {
    searchEnvironment out;
    out.Flavour = systemPathFlavour();
    out.Path = environmentVariable("PATH");
    if (out.Flavour == pathFlavour::windows) out.PathExt = environmentVariable("PATHEXT");
    out.NoDefaultCurrentDirectory = environmentVariable("NoDefaultCurrentDirectoryInExePath").has_value();
    out.CurrentDirectory = currentDirectory();
    return out;
}

searchFiles systemSearchFiles() { return {probeCandidate, sameFile}; }

}  // namespace rooted
