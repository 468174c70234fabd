// The second-wall helpers on Windows: mitigation policies have no system-call filter to probe and
// no status file to read, so there is nothing to try here.
#include "support/confinement.h"

namespace rooted::testing {

struct probeTargets {};

void probeTargetsEnd::operator()(probeTargets* targets) const { delete targets; }

probeSet prepareProbes(const std::filesystem::path&) { return nullptr; }

std::vector<forbiddenCall> tryForbiddenCalls(probeTargets*) { return {}; }

std::vector<forbiddenCall> tryLooksOutside(probeTargets*) { return {}; }

bool otherProcessAlive(probeTargets*) { return true; }

int refusedCallErrno() { return 0; }

bool seeKernelAs(kernelView view) { return view == kernelView::asItIs; }

programRun runRootedRefusingLandlock(int, std::string_view) { return {}; }

confinementReport runningServiceReport(std::string_view) { return {}; }

}  // namespace rooted::testing
