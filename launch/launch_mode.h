// Launch mode: one request on standard input, one program started in a verified directory.
#pragma once

namespace rooted {

// Reads the request from standard input, verifies the launch directory, starts the program there
// and returns its exit status, or writes one refusal line to standard error and returns 126.
int runLaunchMode();

}  // namespace rooted
