// The process entry: "--exec" alone selects launch mode, anything else the service.
#include <new>
#include <string_view>

#include "launch/launch_mode.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "service/loop.h"

namespace {

struct standardInput final : rooted::byteSource {
    rooted::result<std::size_t> read(char* buffer, std::size_t size) override {
        return rooted::readStandardInput(buffer, size);
    }
};

struct standardOutput final : rooted::byteSink {
    rooted::error write(std::string_view data) override { return rooted::writeStandardOutput(data); }
};

}  // namespace

// In the sanitizer builds the leak check at exit stops every thread through ptrace from a clone
// of its own, which the service's system-call filter refuses. Run once now, it replaces that
// check; the in-process tests check the same loop for leaks, unconfined.
#if defined(__SANITIZE_ADDRESS__)
#define ROOTED_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROOTED_LEAK_CHECKED 1
#endif
#endif
#if defined(ROOTED_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
static void checkLeaksBeforeTheWall() { __lsan_do_leak_check(); }
#else
static void checkLeaksBeforeTheWall() {}
#endif

// The benchmarks build this entry a second time without the second wall, to measure its cost;
// that program is never installed.
#if defined(ROOTED_BENCH_WITHOUT_WALL)
constexpr rooted::secondWall serviceWall = rooted::secondWall::off;
#else
constexpr rooted::secondWall serviceWall = rooted::secondWall::on;
#endif

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--exec") return rooted::runLaunchMode();
    // Only the service changes signal handling: a launched program inherits what it was given.
    rooted::prepareStandardStreams();
    rooted::keepFreedMemory();
    checkLeaksBeforeTheWall();
    standardInput input;
    standardOutput output;
    // Memory running out ends the service as a line that cannot be read does; the handles it
    // opened are closed on the way out.
    try {
        rooted::runService(input, output, serviceWall);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
