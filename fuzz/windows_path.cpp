// Fuzz target: the lexical path functions over final paths, in both flavours, checked by the
// properties the launch walk relies on: cleaning is a fixed point, a join stays beneath its base,
// a relative path leads back to its target, and a current-directory form is one Windows takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "text/windows_path.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

using rooted::pathFlavour;

bool separator(char c, pathFlavour flavour) { return c == '/' || (flavour == pathFlavour::windows && c == '\\'); }

// A share volume needs a host and a share that are names; the system never reports one without
// (\\?\UNC, \\?\UNC\host, \\host\\share), and the lexical functions make no promise about it.
bool wellFormedVolume(std::string_view path) {
    std::string_view volume = rooted::volumePart(path);
    std::size_t start = 2;
    bool device = volume.size() >= 4 && (volume[2] == '?' || volume[2] == '.') && separator(volume[3], pathFlavour::windows);
    if (device) {
        std::size_t end = 4;
        while (end < volume.size() && !separator(volume[end], pathFlavour::windows)) ++end;
        if (!rooted::samePathText(volume.substr(4, end - 4), "UNC")) return true;
        if (end == volume.size()) return false;
        start = 8;
    } else if (volume.size() <= 2) {
        return true;
    }
    std::string_view rest = volume.substr(start);
    std::size_t cut = rest.find_first_of("\\/");
    if (cut == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, cut), share = rest.substr(cut + 1);
    auto name = [](std::string_view e) { return !e.empty() && e != "." && e != ".."; };
    return name(host) && name(share);
}

void checkFlavour(std::string_view a, std::string_view b, pathFlavour flavour) {
    // Windows names hold no colon; only a volume does.
    auto colonInName = [](std::string_view p) {
        return p.substr(rooted::volumePart(p).size()).find(':') != std::string_view::npos;
    };
    if (flavour == pathFlavour::windows &&
        (!wellFormedVolume(a) || !wellFormedVolume(b) || colonInName(a) || colonInName(b)))
        return;
    std::string cleaned = rooted::cleanPath(a, flavour);
    require(!cleaned.empty());
    require(rooted::cleanPath(cleaned, flavour) == cleaned);
    if (flavour == pathFlavour::windows) {
        // Past the volume, one "\" between elements and never a "/".
        std::string_view rest = std::string_view(cleaned).substr(rooted::volumePart(cleaned).size());
        require(rest.find('/') == std::string_view::npos);
        require(rest.find("\\\\") == std::string_view::npos);
    }
    require(rooted::volumePart(a, flavour) == a.substr(0, rooted::volumePart(a, flavour).size()));

    std::string_view last = rooted::lastElement(a, flavour);
    for (char c : last) require(!separator(c, flavour));

    // A relative path from a base to a target, joined to the base, is the target again.
    rooted::result<std::string> relative = rooted::relativePath(a, b, flavour);
    if (relative.ok()) {
        std::string back = rooted::joinPath(rooted::cleanPath(a, flavour), relative.Value, flavour);
        require(rooted::samePathText(back, rooted::cleanPath(b, flavour), flavour));
    }
}

void checkCurrentDirectory(std::string_view path) {
    rooted::result<std::string> form = rooted::currentDirectoryForm(path);
    if (!form.ok()) return;
    const std::string& dir = form.Value;
    require(dir.size() >= 3 && dir.back() == '\\');
    require(dir.find('/') == std::string::npos);
    bool drive = dir[1] == ':' && dir[2] == '\\';
    require(drive || dir.starts_with("\\\\"));
    require(rooted::utf8ToUtf16(dir).size() + 1 <= 260);
    // Each element survives the normalisation a current directory gets.
    std::string_view rest = std::string_view(dir).substr(drive ? 3 : 2);
    while (!rest.empty()) {
        std::size_t end = rest.find('\\');
        std::string_view element = rest.substr(0, end);
        require(!element.empty() && element != "." && element != "..");
        require(element.back() != '.' && element.back() != ' ');
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\n');
    std::string_view a = input.substr(0, split);
    std::string_view b = split == std::string_view::npos ? input : input.substr(split + 1);
    checkFlavour(a, b, pathFlavour::windows);
    checkFlavour(a, b, pathFlavour::posix);
    checkCurrentDirectory(a);
    return 0;
}
