#include "driver/chain.h"
#include "driver/acceptance_log.h"
#include "driver/fit_note.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <ctime>
#include <filesystem>

#include "driver/report_model.h"
#include "fpm/fpm.h"
#include "markers/markers.h"
#include "markers/sibgram.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/stop_signal.h"
#include "numlib/text.h"
#include "nuisance/likelihood.h"
#include "nuisance/nuisance.h"
#include "output/samples.h"
#include "polygenic/polygenic.h"
#include "postproc/ecs.h"
#include "postproc/tallyra.h"
#include "qtl/ibd.h"
#include "qtl/phase_block_qtl.h"
#include "qtl/gene_set.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

constexpr int kParLineSize = 100000;

void PrintChainBanner(std::ostream& os) {
  fprintdash(os, 1, 79, 1);
  fprintstar(os, 0, 10, 0);
  oprintf(os, "   START  MARKOV  CHAIN  ");
  fprintstar(os, 0, 45, 1);
  fprintdash(os, 0, 79, 0);
}

}  // namespace

int MarkerSweepMode(const RunParams& par, int i) {
  if (i >= par.length - 1) return 4;
  return par.skipSampleMarkers < 1 || (i + 1) % par.skipSampleMarkers == 0 ? 3 : 0;
}

void ChainSweep(Run& run, long long monitor_interval) {
  RunParams& par = run.par;
  const int i = par.iteration;

  // Marker phases and the QTL model (indicQTL != 0) run first:
  //   ordinary sweep (i < length - 1): SampleMarkers(3) when skipSampleMarkers
  //     < 1 or (i + 1) is a multiple of it, then SampleQTL(1, position);
  //   last sweep: SampleMarkers(4), the viewer export once per run when
  //     sibgramV != 0 (run.chain.viewer_exported), then SampleQTL(2, position).
  if (par.model.indicQTL != 0 && par.n_markers > 0) {
    const int mode = MarkerSweepMode(par, i);
    if (mode == 3 && par.model.indicQTL == 2 && run.MRKdebug != 2 && !run.gene.empty()) {
      // IBD mode: the markers of the position's linkage group, jointly with
      // the QTL origins, are all that bear on the counts.
      SampleIbdMarkers(run);
    } else {
      if (mode != 0) SampleMarkers(run, mode);
      // The viewer file, once per run, with the final phases. (In IBD mode the
      // IBD sections are passed in as SibGramIbdSections.)
      if (mode == 4 && par.sibgramV == 1 && !run.chain.viewer_exported) {
        const std::optional<SibGramIbdSections> ibd = IbdViewerSections(run);
        SibGramFilePedigree(run, ibd ? &*ibd : nullptr);
        SibGramFileMarkers(run, ibd ? &*ibd : nullptr);
        run.chain.viewer_exported = true;
      }
      // The joint phase and QTL-origin block (a QTL analysis; MRKdebug 2
      // turns it off) follows the marker-only block of the same sweep.
      if (mode == 3 && par.model.indicQTL == 1 && run.MRKdebug != 2 && !run.gene.empty()) SampleMarkerPhases1QTL(run);
    }
  }
  if (par.model.indicQTL >= 1 && !run.gene.empty()) SampleQTL(run, i >= par.length - 1 ? 2 : 1, 0.0);
  if (par.model.indicFPM != 0) SampleFPM(run, 1);
  // The prior variances of the gene effects, over the QTL and the genes of
  // the finite polygenic model.
  if (GenePhenotypesUsed(par)) SampleGenePriorVariances(run);
  if (par.model.indicTIM != 0) SampleTIM(run, 1);

  if (par.model.indicQTL <= 1) {
    if (i > 5) {
      const int every = par.length <= 2549 ? 50 : par.length / 50;
      if ((i + 1) % every == 0) ExtremeResiduals(run);
    }
    SweepNuisance(run);
  }

  if ((i + 1) % par.thinning == 0) {
    PrintSamples(run);
    if ((i + 1) % monitor_interval == 0) {
      MonitorAcceptance(run, monitor_interval);
      ReportProgress(run);
    }
    int file_length = par.length;
    GetMcmcLength(run, file_length);
    // A shorter length ends the chain after one more (last) sweep, or at the
    // new length when that is still ahead; a longer one takes effect at once.
    // A chain already on its last sweep is not prolonged by a shorter length.
    if (file_length < par.length && i + 2 < par.length) par.length = std::max(file_length, i + 2);
    if (file_length > par.length) par.length = file_length;
    ApplyLengthCap(run);
  }

  // Convergence check just before the last sweep (not in IBD mode).
  if (par.model.indicQTL != 2 && par.ess > 0 && par.length > 0 && (i + 2) % par.length == 0) {
    oprintf(run.con(), "\n\nCheck MCMC convergence: Target-ESS = %d", par.ess);
    ApplyConvergenceCheck(run, MorvaneECS(par.n_traits, run.project_dirF, run.con()));
  }
  par.iteration = i + 1;
}

namespace {

long long Nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// File times have the resolution of the kernel's clock tick, so a file
// changed within the same tick as a read can look unchanged afterwards. A
// file modified or changed (ctime, which no user can set back) less than this
// long before a read is therefore read again next time, whatever its identity
// says.
constexpr long long kSettledNs = 2000000000LL;

// Values of "ess" and "length" in the parameter file. The chain asks after
// every written sample; the file is read only when it differs (identity,
// size or times) from the file of the last read, or was modified too
// shortly before that read to tell.
const ChainState::ParFileSeen& ParameterFileValues(Run& run, const std::string& path) {
  ChainState::ParFileSeen& seen = run.chain.par_file;
  struct stat st {};
  const bool have_stat = ::stat(path.c_str(), &st) == 0;
  if (have_stat && seen.valid && seen.dev == static_cast<unsigned long long>(st.st_dev) &&
      seen.ino == static_cast<unsigned long long>(st.st_ino) && seen.size == static_cast<long long>(st.st_size) &&
      seen.mtime_ns == Nanoseconds(st.st_mtim) && seen.ctime_ns == Nanoseconds(st.st_ctim))
    return seen;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ++run.chain.par_file_reads;
  seen.ess_found = valueofsearchpattern(kParLineSize, "ess", path, seen.ess);
  seen.length_found = valueofsearchpattern(kParLineSize, "length", path, seen.length);
  // The identity is the one taken before reading: a change during the read
  // makes the next call read again.
  seen.valid = have_stat && std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)) <= Nanoseconds(now) - kSettledNs;
  seen.dev = static_cast<unsigned long long>(st.st_dev);
  seen.ino = static_cast<unsigned long long>(st.st_ino);
  seen.size = static_cast<long long>(st.st_size);
  seen.mtime_ns = Nanoseconds(st.st_mtim);
  seen.ctime_ns = Nanoseconds(st.st_ctim);
  return seen;
}

}  // namespace

void GetMcmcLength(Run& run, int& length) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  const std::string path = run.parameter_path();
  const ChainState::ParFileSeen& values = ParameterFileValues(run, path);
  // An editor may empty or half-write the file for a moment while the user
  // saves it: a value that is absent or no whole number in range keeps the
  // last good one, with one warning, rather than ending a long chain.
  long long v = 0;
  if (values.ess_found > 0 && parse_integer(values.ess, v) == 0 && v >= 0 && v <= INT_MAX)
    par.ess = static_cast<int>(v);
  else if (!run.chain.ess_absent_reported) {
    if (values.ess_found > 0)
      oprintf(con, "WARNING: pattern %-20s in file %s is no whole number 0 or more; keeping %d\n", "ess",
              path.c_str(), par.ess);
    else
      oprintf(con, "WARNING: pattern %-20s not in file %s\n", "ess", path.c_str());
    run.chain.ess_absent_reported = true;
  }
  int file_length = length;
  if (values.length_found > 0 && parse_integer(values.length, v) == 0 && v >= 0 && v <= INT_MAX) {
    file_length = static_cast<int>(v);
    run.chain.length_bad_reported = false;
  } else if (!run.chain.length_bad_reported) {
    oprintf(con, "\nWARNING: pattern %-20s not in file %s or not a whole number 0 or more (%s); keeping %d\n",
            "length", path.c_str(), GetTimeDateString().c_str(), length);
    run.chain.length_bad_reported = true;
  }
  if (par.ess > 0) return;
  if (file_length != length)
    oprintf(con, "\nlength of Markov chain changed into %d (%s)", file_length, GetTimeDateString().c_str());
  length = file_length;
}

namespace {

std::string Duration(double seconds) {
  const long long s = std::llround(std::max(seconds, 0.0));
  if (s < 60) return strfmt("%lld s", s);
  if (s < 3600) return strfmt("%lld min %02lld s", s / 60, s % 60);
  if (s < 86400) return strfmt("%lld h %02lld min", s / 3600, s % 3600 / 60);
  return strfmt("%lld d %lld h", s / 86400, s % 86400 / 3600);
}

}  // namespace

std::string ProgressLine(long long done, long long total, double seconds) {
  const double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
  std::string line = strfmt("sweep %lld of %lld (%.0f%%)", done, total, percent);
  if (done <= 0 || seconds <= 0.0)
    line += ", time left not yet known";
  else if (done >= total)
    line += ", done";
  else if (const double left = seconds * static_cast<double>(total - done) / static_cast<double>(done); left < 0.5)
    line += ", less than a second left";
  else
    line += ", about " + Duration(left) + " left";
  return line;
}

void ReportProgress(Run& run) {
  const RunParams& par = run.par;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.chain.started).count();
  const std::string line = ProgressLine(par.iteration + 1, par.length, seconds);
  // On a terminal the line is rewritten in place and stays out of a console
  // that is being saved to a file.
  if (::isatty(STDERR_FILENO)) {
    std::cerr << '\r' << line << "   " << std::flush;
    run.chain.progress_on_terminal = true;
  } else {
    oprintf(run.con(), "\n%s", line.c_str());
  }
}

void ApplyLengthCap(Run& run) {
  RunParams& par = run.par;
  if (par.lengthUDMax > 0 && par.lengthUDMax < par.length) {
    oprintf(run.con(), "\nUser-defined maximum chain length (%d) reached!", par.lengthUDMax);
    par.length = par.lengthUDMax;
  }
}

void ApplyConvergenceCheck(Run& run, int x) {
  RunParams& par = run.par;
  if (x < par.ess) {
    if (x > 0.5 * par.ess && x != 100000)
      par.length = static_cast<int>(static_cast<double>(par.ess) * par.length / x);
    else
      par.length *= 2;
    // One message with the length the chain will have: a cap says so
    // instead of announcing a length that is never run.
    if (par.lengthUDMax > 0 && par.lengthUDMax < par.length) {
      oprintf(run.con(),
              "\nNo convergence        : %d sweeps wanted, but the user-defined maximum chain length (%d) is "
              "reached: the chain stops there\n",
              par.length, par.lengthUDMax);
      par.length = par.lengthUDMax;
    } else {
      oprintf(run.con(), "\nNo convergence        : Length increased up to %d\n", par.length);
    }
  } else {
    // An effective sample size is no sign of a sound fit: a chain stuck in a
    // degenerate state has a large one too.
    const std::string note = DegenerateFitNote(run);
    if (note.empty())
      oprintf(run.con(), "\nConvergence reached   : Stopping MCMC simulation");
    else
      oprintf(run.con(),
              "\nTarget ESS reached    : Stopping MCMC simulation, but the fit looks degenerate:%s"
              "\n  (see the warnings of the post-processing at the end)",
              note.c_str());
  }
  ApplyLengthCap(run);
}

long long MonitorInterval(const Run& run) {
  return static_cast<long long>(run.par.thinning) * (run.REDprint == 1 ? 100 : 10);
}

namespace {

// SIGINT or SIGTERM during the chain: the sweep just ended wrote its sample
// whole, so the sample files hold complete samples; the run ends without
// post-processing and says how to post-process what was kept.
[[noreturn]] void StopChainOnSignal(Run& run) {
  const int signal_number = StopSignalReceived();
  if (run.chain.progress_on_terminal) std::cerr << '\n';
  const std::string genpar = run.work_path("genpar.out");
  const int kept = std::filesystem::exists(genpar) ? CountSampleRows(genpar) : 0;
  FatalError stop(strfmt("\nStopped by %s after sweep %d of %d: %d sample%s kept in genpar.out and the other sample"
                         " files.\nThe run did not finish; 'tallyra -d %s' post-processes the kept samples"
                         " (it needs at least %d).\nAborting Morvane (%s,%s)",
                         StopSignalName(signal_number), run.par.iteration, run.par.length, kept, kept == 1 ? " was" : "s were",
                         run.project_dirF.c_str(), kMinSamples, kVersion, kVersionDate));
  stop.exit_status = 128 + signal_number;
  throw stop;
}

}  // namespace

void RunChain(Run& run) {
  RunParams& par = run.par;
  if (par.thinning <= 0)
    fatal("\nERROR: thinning must be a positive number of sweeps (thinning = %d)\nNow exiting Morvane %s\n\n",
          par.thinning, kVersion);
  const int n_positions = par.model.indicQTL == 2 ? par.n_pos_ibd : 1;
  const ChainStopScope stop_scope;
  for (int p = 0; p < n_positions && par.sibgramV <= 1; ++p) {
    // Starting QTL state: in a QTL analysis (indicQTL 1) SampleQTL(0) places
    // the initial par.n_qtl QTL (maximQTL or none, from the seed); the IBD
    // mode (indicQTL 2) places the fixed QTL of position p.
    const bool qtl_analysis = par.model.indicQTL == 1 && !run.gene.empty();
    const bool ibd = par.model.indicQTL == 2 && !run.gene.empty();
    if (!qtl_analysis) par.n_qtl = 0;
    if (qtl_analysis) SampleQTL(run, 0, 0.0);
    if (ibd) StartIbdPosition(run, p);
    if (p == 0) PrintInit(run);
    PrintChainBanner(run.con());
    const long long monitor_interval = MonitorInterval(run);
    par.iteration = 0;
    run.chain.started = std::chrono::steady_clock::now();
    while (par.iteration < par.length) {
      ChainSweep(run, monitor_interval);
      if (StopSignalReceived() != 0) StopChainOnSignal(run);
    }
    // The counts of a position are written once its chain has ended, so a
    // length that grows in the last sweep still counts every sweep.
    if (ibd) FinishIbdPosition(run);
    // The work arrays of the joint effect draws live until the chain ends
    // (the length may still grow in its last sweeps).
    FreeMVarrays(run);
    FinishFPM(run);
    if (run.chain.progress_on_terminal) std::cerr << '\n';
    if (qtl_analysis) {
      const std::string note = DegenerateFitNote(run);
      if (!note.empty())
        oprintf(run.con(), "\n\nWARNING: at the end of the chain the fit looks degenerate:%s\n", note.c_str());
    }
  }
}

void PrintClosingLines(Run& run, const std::string& start_time) {
  std::ostream& con = run.con();
  oprintf(con, "\n");
  fprintdash(con, 1, 79, 1);
  oprintf(con, "started  %s\nfinished %s", start_time.c_str(), GetTimeDateString().c_str());
  fprintdash(con, 1, 79, 1);
}

}  // namespace morvane
