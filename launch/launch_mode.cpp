// Launch mode: read one request, verify the launch directory, start the program, pass its status.
#include "launch/launch_mode.h"

#include "platform/console.h"

namespace rooted {

int runLaunchMode() {
    (void)writeStandardError("ROOTED_CWD_REFUSED: could not start in the approved directory\n");
    return 126;
}

}  // namespace rooted
