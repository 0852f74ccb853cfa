// The Markov chain of a run: sweeps, thinning, the outlier-report schedule,
// the chain length re-read from the parameter file while the chain runs, the
// user maximum and the effective-sample-size check, and the closing lines.
#pragma once

#include <string>

#include "records/run.h"

namespace morvane {

// Re-reads "ess" (into par.ess) and "length" from the parameter file. When
// ess > 0 the length is left as passed in; otherwise it becomes the file's
// value (with a console note when it changed). Stops when "length" is gone.
// A file that has not changed since the last call (same device, inode, size
// and times, and not modified just before that call) is not read again: the
// values and messages of the last read are used (run.chain.par_file).
void GetMcmcLength(Run& run, int& length);

// Runs the chain (once per IBD position in IBD mode) from par.iteration = 0
// while par.iteration < par.length, re-reading par.length as it goes.
void RunChain(Run& run);

// One sweep at index par.iteration (the samplers of the active models, the
// sample output, the length re-read and the convergence check), then
// par.iteration += 1. monitor_interval: sweeps between acceptance reports.
void ChainSweep(Run& run, long long monitor_interval);

// Marker mode of sweep i: 4 at the last sweep (par.length - 1), 3 when the
// phases are resampled (every sweep with skipSampleMarkers < 1, else when
// i + 1 is a multiple of it), 0 otherwise.
int MarkerSweepMode(const RunParams& par, int i);

// Sweeps between two acceptance reports: thinning * 100 with REDprint 1,
// else thinning * 10.
long long MonitorInterval(const Run& run);

// Outcome of the convergence check: given the smallest effective sample size
// x of the samples so far, prolongs par.length when x is below the target
// par.ess (scaling by ess / x, or doubling), then applies lengthUDMax.
void ApplyConvergenceCheck(Run& run, int x);

// Progress of the chain: "sweep N of L (P%), about T left" with the time
// left estimated from the time taken so far ("time left not yet known" before
// the first completed sweep).
std::string ProgressLine(long long done, long long total, double seconds);

// Prints the progress line: rewritten in place on standard error when that
// is a terminal, else as one console line. Called at the monitor interval.
void ReportProgress(Run& run);

// Caps par.length at lengthUDMax (when positive) with a console note.
void ApplyLengthCap(Run& run);

// Closing lines of the run: start and finish times between dashed lines.
void PrintClosingLines(Run& run, const std::string& start_time);

}  // namespace morvane
