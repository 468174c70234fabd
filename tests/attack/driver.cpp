// The in-process service driver of the attack tests.
#include "attack/driver.h"

#include <algorithm>
#include <thread>

#include "boundary/weaken.h"
#include "service/loop.h"

namespace rooted::testing {

namespace {

// Holds one script line at a time and asks for the next only once every byte of the last has been
// read, which gives the test its moment to act between requests.
struct scriptSource final : byteSource {
    const serviceScript& Script;
    std::string Pending;
    std::size_t Offset = 0;
    std::size_t Next = 0;
    // Keeps `Line` from being called again after it has returned nothing.
    bool Ended = false;
    explicit scriptSource(const serviceScript& script) : Script(script) {}

    result<std::size_t> read(char* buffer, std::size_t size) override {
        if (Offset == Pending.size()) {
            if (Ended) return std::size_t{0};
            auto line = Script.Line(Next++);
            if (!line) {
                Ended = true;
                return std::size_t{0};
            }
            // The added line feed also keeps an empty line from yielding a read of 0, which would
            // mean end of input.
            Pending = std::move(*line) + "\n";
            Offset = 0;
        }
        // A long line spans several reads: 10 pending bytes with a `size` of 4 go out as 4, 4 and
        // 2.
        std::size_t n = std::min(size, Pending.size() - Offset);
        std::copy_n(Pending.data() + Offset, n, buffer);
        Offset += n;
        return n;
    }
};

// Keeps nothing between writes, so a response must arrive whole in one `write`.
struct scriptSink final : byteSink {
    const serviceScript& Script;
    explicit scriptSink(const serviceScript& script) : Script(script) {}
    error write(std::string_view data) override {
        while (!data.empty()) {
            std::size_t end = data.find('\n');
            if (end == std::string_view::npos) end = data.size();
            Script.Response(data.substr(0, end));
            // Without a final line feed `end + 1` passes the end: for "ab", 2 bytes are removed,
            // not 3.
            data.remove_prefix(std::min(data.size(), end + 1));
        }
        return {};
    }
};

}  // namespace

void runScript(const serviceScript& script) {
    scriptSource source(script);
    scriptSink sink(script);
    if constexpr (!weakenedForTests) {
        runService(source, sink);
        return;
    }
    // Against the weakened resolver the attack meets the second wall alone, on a confined thread.
    std::thread confined([&] { runService(source, sink, secondWall::on); });
    // The thread borrows `source` and `sink` from this frame, so it must finish before they are
    // destroyed.
    confined.join();
}

std::string responseField(std::string_view response, std::string_view key) {
    // The quotes and colon keep `key` from matching part of a longer name.
    std::string needle = "\"" + std::string(key) + "\":";
    std::size_t at = response.find(needle);
    if (at == std::string_view::npos) return {};
    at += needle.size();
    if (at < response.size() && response[at] == '"') {
        std::size_t end = response.find('"', at + 1);
        return std::string(response.substr(at + 1, end - at - 1));
    }
    std::size_t end = response.find_first_of(",}", at);
    return std::string(response.substr(at, end - at));
}

}  // namespace rooted::testing
