// Test fixtures: temporary trees, identities for `init`, and an in-process service runner.
#include "support/fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "service/loop.h"
#include "support/sha256.h"

namespace rooted::testing {

// Builds disposable trees on disk, composes the request lines that name them, and runs the service
// in-process with its input and output held in strings. A test fills a tempTree before it calls
// initLine, which looks each root up on disk through identityOf at that moment. The resulting text
// goes to one of the run functions, which feeds it to runService through a byteSource, gathers the
// writes in a stringSink and returns them once the service ends. The two sources cut the input up
// differently: by byte count, or one line per read with a callback in between.
tempTree::tempTree() {
    // The counter tells apart trees made at the same clock reading, from several threads too,
    // because it is atomic.
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    Root = fs::temp_directory_path() /
           ("rooted-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(Root);
    // Resolve any link on the way (such as /tmp being one) so paths compare as the system reports them.
    Root = fs::canonical(Root);
}

tempTree::~tempTree() {
    std::error_code ignored;
    // A test may have taken the owner's rights on the root away, and remove_all needs them to list
    // and empty it. Failures go to the error code, since an exception leaving a destructor would
    // end the test program.
    fs::permissions(Root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Root, ignored);
}

void tempTree::file(std::string_view relative, std::string_view contents) const {
    fs::path p = at(relative);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void tempTree::directory(std::string_view relative) const { fs::create_directories(at(relative)); }

std::string tempTree::contents(std::string_view relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool makeSymlink(const fs::path& target, const fs::path& link, bool directory) {
    std::error_code e;
    if (directory) fs::create_directory_symlink(target, link, e);
    else fs::create_symlink(target, link, e);
    if (e) return false;
    // symlink_status looks at the link itself, so a link whose target does not exist still counts
    // as made.
    return fs::is_symlink(fs::symlink_status(link, e));
}

std::string nativePath(const fs::path& path) {
    auto text = path.u8string();
    // Copying by iterator works whether u8string returns a string of char or, from C++20 on, of
    // char8_t.
    return std::string(text.begin(), text.end());
}

bool madeAgainCanBeToldApart(const fs::path& directory) {
    ownLook was = lookAt(directory);
    if (!was.Ok || was.Incarnation.empty()) return false;
    if (was.Incarnation.find('.') == std::string::npos) return true;  // an inode generation
    fs::path probe = directory;
    // Appends to the last name instead of going below it: `tree/dir` gives `tree/dir.tick`, a
    // sibling, so `directory` itself stays untouched.
    probe += ".tick";
    for (int i = 0; i < 100000; ++i) {
        fs::create_directory(probe);
        ownLook now = lookAt(probe);
        fs::remove(probe);
        if (now.Ok && now.Incarnation != was.Incarnation) return true;
    }
    return false;
}

dirIdentity identityOf(const fs::path& directory) {
    dirIdentity out;
    ownLook look = lookAt(directory);
    if (!look.Ok) return out;
    out.Dev = look.Dev;
    out.Ino = look.Ino;
    std::string text = look.Dev + ":" + look.Ino;
    // With Dev 5, Ino 12 and Incarnation 7 the digest covers `5:12:7`; without an incarnation it
    // covers `5:12`, with no trailing colon.
    if (!look.Incarnation.empty()) text += ":" + look.Incarnation;
    out.Digest = sha256Hex(text);
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Control characters may not stand raw in a JSON string.
        if (static_cast<unsigned char>(c) < 0x20) {
            const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
            continue;
        }
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string initLine(std::initializer_list<fs::path> roots) {
    std::string line = R"({"id":1,"operation":"init","roots":[)";
    bool first = true;
    for (const auto& root : roots) {
        auto id = identityOf(root);
        if (!first) line += ",";
        first = false;
        line += R"({"path":)" + jsonString(nativePath(root)) + R"(,"dev":")" + id.Dev + R"(","ino":")" + id.Ino + "\"}";
    }
    return line + "]}";
}

namespace {

struct stringSource final : byteSource {
    std::string_view Data;
    std::size_t Chunk;
    result<std::size_t> read(char* buffer, std::size_t size) override {
        // Ten bytes of input with a chunk of 4 arrive as 4, 4 and 2; the next read returns 0, the
        // end of input.
        std::size_t n = std::min({size, Chunk, Data.size()});
        std::copy_n(Data.data(), n, buffer);
        Data.remove_prefix(n);
        return n;
    }
};

struct stringSink final : byteSink {
    std::string Data;
    error write(std::string_view data) override {
        Data.append(data);
        return {};
    }
};

}  // namespace

std::string runServiceOn(std::string_view input, std::size_t chunk) {
    stringSource source;
    source.Data = input;
    source.Chunk = chunk;
    stringSink sink;
    runService(source, sink);
    // The documentation stage validates every response the protocol tests provoke against the
    // published response schema; it names the file to collect them in.
    if (const char* log = std::getenv("ROOTED_RESPONSE_LOG"); log != nullptr && *log != '\0') {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << sink.Data;
    }
    return sink.Data;
}

namespace {

struct linesSource final : byteSource {
    const std::vector<std::string>* Lines = nullptr;
    const std::function<void()>* Between = nullptr;
    std::size_t Next = 0;
    result<std::size_t> read(char* buffer, std::size_t size) override {
        if (Next == Lines->size()) return std::size_t{0};
        // Next is 1 on one read only, the one that fetches the second line. With a single line the
        // end test above returns first, so the callback does not run.
        if (Next == 1) (*Between)();
        std::string line = (*Lines)[Next++] + "\n";
        // No remainder is kept between reads, so a line must fit the buffer whole, line feed
        // included.
        if (line.size() > size) return fail(errorKind::limit, "line too long for this source");
        line.copy(buffer, line.size());
        return line.size();
    }
};

}  // namespace

std::string runServiceChangingAfterFirst(const std::vector<std::string>& lines, const std::function<void()>& between) {
    linesSource source;
    source.Lines = &lines;
    source.Between = &between;
    stringSink sink;
    runService(source, sink);
    return sink.Data;
}

std::string runConfinedServiceOn(std::string_view input) {
    stringSource source;
    source.Data = input;
    source.Chunk = 1 << 16;
    stringSink sink;
    std::thread confined([&] { runService(source, sink, secondWall::on); });
    // The thread uses these locals by reference, so it must have ended before the sink is read and
    // they go out of scope.
    confined.join();
    return sink.Data;
}

}  // namespace rooted::testing
