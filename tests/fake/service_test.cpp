// The service's reopening of a root for inspect and mkdir, when the directory at the root's path
// has been replaced by one whose volume serial number and 64-bit index are the same (ReFS).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake/scene.h"
#include "service/loop.h"

namespace rooted::testing {
namespace {

// Hands out one line per read and runs `Between` before the second, so the tree can change
// after `init` and before the request that follows it.
struct linesSource : byteSource {
    std::vector<std::string> Lines;
    std::function<void()> Between;
    std::size_t Next = 0;

    result<std::size_t> read(char* buffer, std::size_t size) override {
        if (Next == Lines.size()) return std::size_t{0};
        if (Next == 1 && Between) Between();
        const std::string& line = Lines[Next++];
        if (line.size() > size) return fail(errorKind::limit, "line too long for this source");
        line.copy(buffer, line.size());
        return line.size();
    }
};

struct stringSink : byteSink {
    std::string Data;
    error write(std::string_view data) override {
        Data.append(data);
        return {};
    }
};

std::string serve(const std::vector<std::string>& lines, std::function<void()> between) {
    linesSource source;
    source.Lines = lines;
    source.Between = std::move(between);
    stringSink sink;
    runService(source, sink);
    return sink.Data;
}

TEST(FakeService, AReopenedRootMustBeTheDirectoryHeldSinceInit) {
    struct replaceCase {
        const char* What;
        bool Replace;
        bool Answered;  // an identity comes back rather than PROJECT_CHANGED
    };
    const replaceCase cases[] = {
        {"the same directory", false, true},
        {"a new directory with the old 64-bit identity", true, false},
    };
    for (const auto& c : cases) {
        buildScene();
        identityText id = identityAt(rootPath);
        std::string init = R"({"id":1,"operation":"init","roots":[{"path":"C:\\work\\root","dev":")" + id.Dev +
                           R"(","ino":")" + id.Ino + "\"}]}\n";
        std::string inspect = R"({"id":2,"operation":"inspect","root":0,"path":"."})" "\n";
        std::string out = serve({init, inspect}, [&] {
            if (!c.Replace) return;
            std::uint64_t old = fake::indexOf(rootPath);
            fake::remove("C:\\work");
            fake::directory("C:\\work");
            fake::directory(rootPath);
            fake::setIndex(rootPath, old);
        });
        std::size_t second = out.find("{\"id\":2");
        ASSERT_NE(second, std::string::npos) << c.What << ": " << out;
        EXPECT_EQ(out.find("\"identity\"", second) != std::string::npos, c.Answered) << c.What << ": " << out;
        EXPECT_EQ(out.find("PROJECT_CHANGED", second) != std::string::npos, !c.Answered) << c.What << ": " << out;
    }
}

}  // namespace
}  // namespace rooted::testing
