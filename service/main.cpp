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

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--exec") return rooted::runLaunchMode();
    // Only the service changes signal handling: a launched program inherits what it was given.
    rooted::prepareStandardStreams();
    rooted::keepFreedMemory();
    standardInput input;
    standardOutput output;
    // Memory running out ends the service as a line that cannot be read does; the handles it
    // opened are closed on the way out.
    try {
        rooted::runService(input, output);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
