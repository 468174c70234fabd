// Fuzz target: the whole service loop, fed request lines against a small root with links inside
// it and a sentinel tree beside it. After every run nothing outside the root may have been
// created, changed or read into a response.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "boundary/weaken.h"
#include "platform/confine.h"
#include "protocol/json.h"
#include "support/fixture.h"
#include "text/base64.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void finding(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "boundary violated: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

struct workspace {
    fs::path Top;      // holds root/ and outside/ and nothing else
    fs::path Root;
    fs::path Outside;
    std::string Marker;            // the first bytes of every sentinel file
    std::string MarkerBase64;      // how a read of a sentinel file begins on the wire
    std::string Token;             // part of every sentinel name
    std::vector<std::string> OutsideDigests;
    std::map<std::string, std::string> Snapshot;  // everything outside the root
};

workspace* space = nullptr;

void writeFile(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string readWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every object beneath `top` except the root's subtree, with its type and contents or target.
std::map<std::string, std::string> snapshotOutside(const workspace& w) {
    std::map<std::string, std::string> out;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(w.Top, e); !e && it != fs::recursive_directory_iterator();
         it.increment(e)) {
        const fs::path& p = it->path();
        if (p == w.Root) {
            it.disable_recursion_pending();
            continue;
        }
        auto status = fs::symlink_status(p, e);
        std::string key = p.lexically_relative(w.Top).string();
        if (fs::is_symlink(status)) out[key] = "link " + fs::read_symlink(p, e).string();
        else if (fs::is_directory(status)) out[key] = "dir";
        else out[key] = "file " + readWhole(p);
    }
    return out;
}

std::string digestOf(const fs::path& directory) {
    std::string digest = rooted::testing::identityOf(directory).Digest;
    if (digest.empty()) finding("fixture directory cannot be opened", directory.string());
    return digest;
}

std::string randomHex(std::size_t bytes) {
    std::random_device random;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned b = random() & 0xFF;
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

void buildOutside(workspace& w) {
    fs::create_directories(w.Outside / (w.Token + "-dir"));
    writeFile(w.Outside / "secret.txt", w.Marker + " outside file");
    writeFile(w.Outside / (w.Token + "-dir") / "secret2.txt", w.Marker + " deeper outside file");
    fs::create_directory_symlink("../root", w.Outside / "back-in");
    w.OutsideDigests = {digestOf(w.Outside), digestOf(w.Outside / (w.Token + "-dir"))};
}

// The root, rebuilt for every run so each input starts from the same tree.
void buildRoot(const workspace& w) {
    std::error_code e;
    fs::remove_all(w.Root, e);
    const fs::path& r = w.Root;
    fs::create_directories(r / "dir" / "sub");
    fs::create_directories(r / "proj" / "inner");
    fs::create_directory(r / "empty");
    writeFile(r / "file.txt", "inside file");
    writeFile(r / "dir" / "note.txt", "inside note");
    writeFile(r / "dir" / "sub" / "deep.txt", "inside deep");
    writeFile(r / "proj" / "p.txt", "project file");
    fs::create_directory_symlink("dir/sub", r / "in-rel");
    fs::create_symlink("file.txt", r / "in-file");
    fs::create_directory_symlink("..", r / "dir" / "back");
    fs::create_directory_symlink("../dir", r / "proj" / "to-dir");         // leaves the project
    fs::create_directory_symlink("../outside", r / "up-out");              // climbs out
    fs::create_symlink("../../outside/secret.txt", r / "dir" / "up-file");  // climbs out
    fs::create_directory_symlink("chain2", r / "chain1");
    fs::create_directory_symlink("dir/../up-out", r / "chain2");
    fs::create_symlink("loop", r / "loop");
    fs::create_directory_symlink(w.Outside, r / "abs-dir");
    fs::create_symlink(w.Outside / "secret.txt", r / "abs-file");
    fs::create_symlink(w.Outside / "created", r / "dangling");
    fs::create_symlink("../outside/created-too", r / "dangling-rel");
    fs::create_directory_symlink("../../outside", r / "proj" / "out");
    // A named pipe with nobody at the other end: any open or read that could block hangs the
    // run, which the fuzzer reports as a timeout.
    ::mkfifo((r / "pipe").c_str(), 0600);
}

constexpr std::string_view codes[] = {"ROOTED_FILESYSTEM_ROOT_CHANGED", "PROJECT_CHANGED",
                                      "ROOTED_FILESYSTEM_NOT_FOUND", "ROOTED_FILESYSTEM_EXISTS",
                                      "ROOTED_FILESYSTEM_REFUSED"};

void checkCodes(std::string_view output) {
    static constexpr std::string_view key = "\"error\":\"";
    for (std::size_t at = output.find(key); at != std::string_view::npos; at = output.find(key, at + 1)) {
        std::size_t start = at + key.size();
        std::size_t end = output.find('"', start);
        std::string_view code = output.substr(start, end - start);
        if (std::find(std::begin(codes), std::end(codes), code) == std::end(codes))
            finding("unknown result code", code);
    }
}

// Whether the input itself put a sentinel's marker or name into the root, which would make its
// appearance in a response no leak.
bool inputCarries(std::string_view input, const std::string& needle) {
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        rooted::request req;
        (void)rooted::decodeRequest(input.substr(start, end - start), rooted::documentExtent::wholeInput, req);
        if (req.Contents.find(needle) != std::string::npos || req.Path.find(needle) != std::string::npos ||
            req.ProjectPath.find(needle) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Against the weakened resolver only the kernel's wall stands, which needs Landlock.
    if (rooted::weakenedForTests && rooted::kernelLandlockAbi() == 0) {
        std::fprintf(stderr, "skipped: this kernel offers no Landlock, so the weakened build has no wall\n");
        std::exit(0);
    }
    space = new workspace;
    space->Top = fs::temp_directory_path() / ("rooted-fuzz-" + randomHex(8));
    fs::create_directories(space->Top);
    space->Top = fs::canonical(space->Top);
    space->Root = space->Top / "root";
    space->Outside = space->Top / "outside";
    space->Marker = "S" + randomHex(8);
    rooted::appendBase64(space->MarkerBase64, std::string_view(space->Marker).substr(0, 6));
    space->MarkerBase64 = "\"bytes\":\"" + space->MarkerBase64;
    space->Token = "q" + randomHex(8);
    buildOutside(*space);
    buildRoot(*space);
    space->Snapshot = snapshotOutside(*space);
    std::atexit([] {
        std::error_code e;
        fs::remove_all(space->Top, e);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const workspace& w = *space;
    buildRoot(w);
    std::string fuzzed(reinterpret_cast<const char*>(data), size);
    // "$ID$" stands for the project directory's identity digest, which changes with every run.
    std::string digest = digestOf(w.Root / "proj");
    for (std::size_t at = fuzzed.find("$ID$"); at != std::string::npos; at = fuzzed.find("$ID$", at + digest.size()))
        fuzzed.replace(at, 4, digest);

    // Against the weakened resolver the service runs behind the second wall, on a confined thread.
    const std::string session = rooted::testing::initLine({w.Root}) + "\n" + fuzzed;
    const std::string output = rooted::weakenedForTests ? rooted::testing::runConfinedServiceOn(session)
                                                        : rooted::testing::runServiceOn(session);

    checkCodes(output);
    if (output.find(w.MarkerBase64) != std::string::npos && !inputCarries(fuzzed, w.Marker.substr(0, 6)))
        finding("a response holds the bytes of an outside file");
    if (output.find(w.Token) != std::string::npos && !inputCarries(fuzzed, w.Token))
        finding("a response names an object outside the root");
    for (const auto& outsideDigest : w.OutsideDigests)
        if (output.find(outsideDigest) != std::string::npos) finding("a response holds an outside identity");
    if (snapshotOutside(w) != w.Snapshot) finding("something outside the root was created or changed");
    return 0;
}
