// The second-wall helpers on Windows: mitigation policies have no system-call filter to probe and
// no status file to read, so there is nothing to try here.
#include "support/confinement.h"

namespace rooted::testing {

std::vector<forbiddenCall> tryForbiddenCalls() { return {}; }

int refusedCallErrno() { return 0; }

confinementReport runningServiceReport(std::string_view) { return {}; }

}  // namespace rooted::testing
