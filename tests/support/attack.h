// Operating-system helpers for the attack tests: exchanging two names atomically, counting the
// process's open handles, and starting the real program under faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"

namespace rooted::testing {

// Atomically exchanges two existing names (renameat2 with RENAME_EXCHANGE). False where the
// system has no such call or the exchange failed.
bool exchangeNames(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `exchangeNames` works on this system and the filesystem that holds `directory`.
bool canExchangeNames(const std::filesystem::path& directory);

// Renames `from` to `to` only when `to` does not exist. False when it failed for any reason.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a named pipe; false where the system has none.
bool makeNamedPipe(const std::filesystem::path& path);

// Opens the named pipe at both ends for a moment and closes it again, so that an open waiting for
// a peer goes on and a read waiting on it comes to its end; writing to it then fails instead of
// ending the process.
void releaseNamedPipeWaiters(const std::filesystem::path& path);

// The number of descriptors (Linux) or handles (Windows) the process holds; -1 when unknown.
long openHandleCount();

// Runs the program with its standard output already closed by the reader, so every response
// it writes fails. Not started where the system cannot arrange that.
programRun runRootedWithOutputClosed(std::string_view input);

// Runs the program with a limit on the size of any file it writes. Not started where the system
// has no such limit.
programRun runRootedWithFileSizeLimit(std::string_view input, std::uint64_t limitBytes);

// Runs the program built without sanitizers (ROOTED_PLAIN_BINARY) with `arguments` under a limit
// on its address space, `input` on its standard input. Not started where the system has no such
// limit.
programRun runRootedWithAddressSpaceLimit(const std::vector<std::string>& arguments, std::string_view input,
                                          std::uint64_t limitBytes);

}  // namespace rooted::testing
