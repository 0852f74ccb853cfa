// The acceptance monitor of the chain: the full block of acceptance rates
// goes to "acceptance.log" in the working directory; the console gets one
// line per monitor interval.
#pragma once

#include "records/run.h"

namespace morvane {

inline constexpr const char* kAcceptanceLog = "acceptance.log";

// Appends the block of MonitorRJSacceptRates to acceptance.log (started
// afresh at the first monitor of a chain) and prints the one-line summary.
void MonitorAcceptance(Run& run, long long monitor_interval);

}  // namespace morvane
