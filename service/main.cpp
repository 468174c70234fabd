// The process entry: "--exec" alone selects launch mode, anything else the service.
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

// In the sanitizer builds: the leak check at exit stops every thread through ptrace from a clone
// of its own, which the system-call filter refuses, so it is left to the in-process tests, which
// run the same loop unconfined. The optimised build has no sanitizer runtime to ask for this.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--exec") return rooted::runLaunchMode();
    // Only the service changes signal handling: a launched program inherits what it was given.
    rooted::prepareStandardStreams();
    rooted::keepFreedMemory();
    standardInput input;
    standardOutput output;
    rooted::runService(input, output, rooted::secondWall::on);
    return 0;
}
