// The standard streams as raw bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace rooted {

// Puts the standard streams into raw byte mode (no carriage returns added or removed, 0x1A is
// data) and makes a closed standard output, or a write past a file-size limit, an ordinary write
// failure rather than a signal.
void prepareStandardStreams();

// Makes a write to a closed pipe an ordinary write failure rather than a signal, for launch mode's
// refusal line. True when the action it replaced was the default one, which a started program
// must then get back (on Windows there is no such signal, and it says false).
bool ignoreBrokenPipe();

// Reads what is available, up to `size` bytes; 0 means end of input.
result<std::size_t> readStandardInput(char* buffer, std::size_t size);

error writeStandardOutput(std::string_view data);
error writeStandardError(std::string_view data);

}  // namespace rooted
