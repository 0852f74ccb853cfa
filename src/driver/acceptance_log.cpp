/*
 * Captures the acceptance block of MonitorRJSacceptRates by pointing the console at a string
 * buffer for that one call. It then writes the block to acceptance.log and prints one condensed
 * line on the real console.
 */
#include "driver/acceptance_log.h"

#include <sstream>

#include "driver/report_model.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"

namespace morvane {

namespace {
double Percent(long long accepted, long long proposed) {
  return proposed > 0 ? 100.0 * static_cast<double>(accepted) / static_cast<double>(proposed) : 0.0;
}
}  // namespace

void MonitorAcceptance(Run& run, long long monitor_interval) {
  std::ostringstream block;
  std::ostream* console = run.console_output;
  run.console_output = &block;
  MonitorRJSacceptRates(run);
  run.console_output = console;
  // True only at the first monitor of a chain. With an interval of 10, iteration 9 starts the log
  // afresh and iteration 19 appends to it.
  const bool first = run.par.iteration + 1 <= monitor_interval;
  const std::string path = run.project_dirF.empty() ? kAcceptanceLog : run.project_dirF + "/" + kAcceptanceLog;
  {
    CheckedOutFile log(path, !first);
    log << block.str() << "\n";
  }
  // The console keeps the first line of the block (cycle, log-likelihood,
  // time) and the jump rates.
  const std::string text = block.str();
  const size_t end = text.find('\n', 1);
  std::string line = text.substr(0, end == std::string::npos ? text.size() : end);
  const RunParams& par = run.par;
  // Slots 0 and 1 hold proposed and accepted deaths, and slots 2 and 3 hold proposed and accepted
  // births; Percent gives 0 when nothing was proposed.
  const long long* a = par.model.indicQTL == 1 ? run.acc.acc_RJqtl : run.acc.acc_RJfpm;
  if (par.model.indicQTL == 1 || par.model.indicFPM == 1)
    line += strfmt("  %s births %.1f%% deaths %.1f%%  (all rates: %s)", par.model.indicQTL == 1 ? "QTL" : "FPM",
                   Percent(a[3], a[2]), Percent(a[1], a[0]), kAcceptanceLog);
  oprintf(run.con(), "%s", line.c_str());
  run.con().flush();
}

}  // namespace morvane
