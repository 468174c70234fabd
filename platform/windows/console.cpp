// The standard streams as raw bytes on Windows.
#include "platform/console.h"

#include <algorithm>

#include "platform/windows/errors.h"
#include "platform/windows/system.h"

namespace rooted {

namespace {

constexpr std::size_t maxChunk = 1u << 30;

error writeAllTo(DWORD which, std::string_view data) {
    HANDLE stream = GetStdHandle(which);
    if (stream == INVALID_HANDLE_VALUE) return lastError("write standard stream");
    if (stream == nullptr) return fail(errorKind::io, "no standard stream");
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min(data.size(), maxChunk));
        DWORD written = 0;
        // A reader that has gone away shows up here as ERROR_NO_DATA or ERROR_BROKEN_PIPE.
        if (!WriteFile(stream, data.data(), chunk, &written, nullptr))
            return lastError("write standard stream");
        // A pipe in non-blocking mode takes nothing while its buffer is full; there is no way to
        // wait for room but to try again.
        if (written == 0) Sleep(1);
        data.remove_prefix(written);
    }
    return {};
}

}  // namespace

bool ignoreBrokenPipe() { return false; }

void prepareStandardStreams() {
    // The streams are read and written through their handles with ReadFile and WriteFile, which
    // never translate line ends or 0x1A, and a closed pipe is reported as a failed write: nothing
    // to set up.
}

result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
    HANDLE stream = GetStdHandle(STD_INPUT_HANDLE);
    if (stream == INVALID_HANDLE_VALUE) return lastError("read standard input");
    // A process started without standard input has nothing to read.
    if (stream == nullptr) return std::size_t{0};
    for (;;) {
        DWORD got = 0;
        if (ReadFile(stream, buffer, static_cast<DWORD>(std::min(size, maxChunk)), &got, nullptr))
            return std::size_t{got};
        DWORD code = GetLastError();
        // The writer closing its end of a pipe is the end of input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
        // An empty pipe in non-blocking mode; as above, the only wait is to try again.
        if (code == ERROR_NO_DATA) {
            Sleep(1);
            continue;
        }
        return systemError("read standard input", code);
    }
}

error writeStandardOutput(std::string_view data) { return writeAllTo(STD_OUTPUT_HANDLE, data); }
error writeStandardError(std::string_view data) { return writeAllTo(STD_ERROR_HANDLE, data); }

}  // namespace rooted
