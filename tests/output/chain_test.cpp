// The chain loop on a small nuisance model: rows per thinning, the length
// re-read from the parameter file while the chain runs, the user maximum,
// the convergence check, the outlier schedule and byte-identical reruns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../nuisance/fixture.h"
#include "driver/chain.h"
#include "nuisance/nuisance.h"

#include "../support/files.h"

namespace morvane {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

void WriteParameters(const std::string& dir, int length, int ess = 0) {
  std::ofstream(dir + "/morvane.par") << "length " << length << "   ; chain length\nthinning 1\ness " << ess << "\n";
}

// Sample rows in genpar.out and their iteration numbers.
std::vector<int> GenparIterations(const std::string& dir) {
  std::ifstream in(dir + "/genpar.out");
  std::vector<int> its;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != ';') its.push_back(std::stoi(line));
  return its;
}

// One trait, two fixed classes, n records; the chain settings as given.
struct ChainRun {
  morvane::Run run;
  std::ostringstream con;
  ChainRun(const std::string& name, int length, int thinning, int n = 200, uint32_t seed = 17) {
    fixture::SetUpRun(run, con, n, 1, {0}, seed);
    Rng sim;
    sim.init_genrand(3);
    for (int i = 0; i < n; ++i) {
      run.obs[i].X_nuis[1] = 1 + i % 2;
      fixture::SetPhenotype(run.obs[i], 0, 4.0 + (i % 2) + gasdev(sim));
    }
    run.project_dirF = TempDir(name);
    run.project_parF = "morvane.par";
    run.par.length = length;
    run.par.thinning = thinning;
    WriteParameters(run.project_dirF, length);
    InitNuisanceVariables(run);
  }
};

TEST(Chain, WritesOneRowPerThinningInterval) {
  ChainRun c("thinning", 50, 5);
  std::ofstream(c.run.project_dirF + "/morvane.par") << "length 50\nthinning 5\ness 0\n";
  RunChain(c.run);
  EXPECT_EQ(c.run.par.iteration, 50);
  EXPECT_EQ(GenparIterations(c.run.project_dirF), (std::vector<int>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
  const std::string out = c.con.str();
  EXPECT_NE(out.find("**********   START  MARKOV  CHAIN  *********************************************\n-----"),
            std::string::npos);
  // Acceptance line every thinning * 10 sweeps.
  EXPECT_NE(out.find("\ncycle 50      LogL "), std::string::npos);
  EXPECT_EQ(out.find("\ncycle 40 "), std::string::npos);
}

TEST(Chain, SamplesClaimNoQtlThatTheChainDoesNotCarry) {
  ChainRun c("no_qtl", 10, 5);
  c.run.par.model.indicQTL = 1;
  c.run.par.maximQTL = 3;
  c.run.par.n_qtl = 3;  // initial number chosen from the seed
  RunChain(c.run);
  std::ifstream in(c.run.project_dirF + "/genpar.out");
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream row(line);
    double it, loglik, mean, verr, vtim, n_qtl;
    row >> it >> loglik >> mean >> verr >> vtim >> n_qtl;
    EXPECT_EQ(n_qtl, 0.0) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 2);
}

TEST(Chain, LengthReReadWhileTheChainRuns) {
  struct Case {
    const char* name;
    int length, change_at, new_length, ess, expected_sweeps;
  } cases[] = {
      {"lower", 100, 20, 10, 0, 22},  // one more (last) sweep after the change is read
      {"lower_above", 100, 20, 40, 0, 40},
      {"raise", 40, 20, 60, 0, 60},
      {"ess_keeps", 40, 20, 10, 10, 40},  // ess > 0: the file length is ignored
  };
  for (const Case& k : cases) {
    ChainRun c(k.name, k.length, 1);
    c.run.par.ess = k.ess;
    WriteParameters(c.run.project_dirF, k.length, k.ess);
    const long long monitor = MonitorInterval(c.run);
    // With ess > 0 stop before the convergence check (it needs 100 rows).
    const int stop = k.ess > 0 ? 30 : 1000;
    c.run.par.iteration = 0;
    while (c.run.par.iteration < c.run.par.length && c.run.par.iteration < stop) {
      if (c.run.par.iteration == k.change_at) WriteParameters(c.run.project_dirF, k.new_length, k.ess);
      ChainSweep(c.run, monitor);
    }
    if (k.ess > 0) {
      EXPECT_EQ(c.run.par.length, k.expected_sweeps) << k.name;
      continue;
    }
    EXPECT_EQ(c.run.par.iteration, k.expected_sweeps) << k.name;
    EXPECT_EQ(static_cast<int>(GenparIterations(c.run.project_dirF).size()), k.expected_sweeps) << k.name;
    EXPECT_NE(c.con.str().find(strfmt("\nlength of Markov chain changed into %d (", k.new_length)), std::string::npos)
        << k.name;
  }
}

// The length re-read after every written sample reads the parameter file
// only when it changed (size, inode or times), or when it had changed so
// shortly before the last read that its times could not tell.
TEST(Chain, UnchangedParameterFileIsNotReadAgain) {
  ChainRun c("reread", 100, 1);
  const std::string path = c.run.parameter_path();
  auto reread = [&](int times) {
    int length = c.run.par.length;
    for (int k = 0; k < times; ++k) GetMcmcLength(c.run, length);
    return length;
  };
  auto warnings = [&] {
    const std::string out = c.con.str();
    int n = 0;
    for (size_t at = out.find("WARNING: pattern ess"); at != std::string::npos;
         at = out.find("WARNING: pattern ess", at + 1))
      ++n;
    return n;
  };

  // Just written: read on every call, its times cannot be trusted yet.
  std::ofstream(path, std::ios::trunc) << "length 100\nthinning 1\n";
  EXPECT_EQ(reread(2), 100);
  EXPECT_EQ(c.run.chain.par_file_reads, 2);
  // Settled: read once more, then not again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(reread(3), 100);
  EXPECT_EQ(c.run.chain.par_file_reads, 3);
  EXPECT_EQ(warnings(), 1);  // the missing "ess" is reported once per chain

  // Edited: read at the next call.
  std::ofstream(path, std::ios::app) << "ess 0\n";
  EXPECT_EQ(reread(1), 100);
  EXPECT_EQ(c.run.chain.par_file_reads, 4);
  EXPECT_EQ(warnings(), 1);
}

TEST(Chain, UserMaximumCapsTheLength) {
  ChainRun c("udmax", 100, 10);
  c.run.par.lengthUDMax = 30;
  RunChain(c.run);
  EXPECT_EQ(c.run.par.iteration, 30);
  EXPECT_NE(c.con.str().find("\nUser-defined maximum chain length (30) reached!"), std::string::npos);
}

TEST(Chain, ConvergenceCheckProlongsOrStops) {
  struct Case {
    int ess, length, x, udmax, expected;
    const char* message;
  } cases[] = {
      {1000, 1000, 600, 0, 1666, "\nNo convergence        : Length increased up to 1666\n"},
      {1000, 1000, 500, 0, 2000, "\nNo convergence        : Length increased up to 2000\n"},
      {1000, 1000, -1, 0, 2000, "\nNo convergence        : Length increased up to 2000\n"},
      {1000, 1000, 1000, 0, 1000, "\nConvergence reached   : Stopping MCMC simulation"},
      {1000, 1000, 600, 1500, 1500,
       "\nNo convergence        : 1666 sweeps wanted, but the user-defined maximum chain length (1500) is reached"},
  };
  for (const auto& k : cases) {
    morvane::Run run;
    std::ostringstream con;
    run.console_output = &con;
    run.par.ess = k.ess;
    run.par.length = k.length;
    run.par.lengthUDMax = k.udmax;
    ApplyConvergenceCheck(run, k.x);
    EXPECT_EQ(run.par.length, k.expected) << k.x;
    EXPECT_NE(con.str().find(k.message), std::string::npos) << con.str();
  }
}

TEST(Chain, ConvergenceCheckReadsTheSamplesWritten) {
  ChainRun c("ess", 150, 1);
  WriteParameters(c.run.project_dirF, 150, 100000);
  c.run.par.ess = 100000;
  c.run.par.lengthUDMax = 160;
  RunChain(c.run);
  const std::string out = c.con.str();
  EXPECT_NE(out.find("\n\nCheck MCMC convergence: Target-ESS = 100000"), std::string::npos);
  EXPECT_NE(out.find("\nNo convergence        : 300 sweeps wanted, but the user-defined maximum chain length (160) "
                     "is reached: the chain stops there\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Length increased up to"), std::string::npos);
  EXPECT_EQ(c.run.par.iteration, 160);
  EXPECT_EQ(GenparIterations(c.run.project_dirF).size(), 160u);
}

TEST(Chain, OutlierReportSchedule) {
  // Every 50 sweeps up to length 2549, every length / 50 sweeps above.
  for (const auto& [length, expected] : {std::pair{2549, std::vector<int>{50, 100}}, {2550, {51, 102}}}) {
    ChainRun c("outlier" + std::to_string(length), length, 1000, 30);
    // An outlier that stays beyond 3 phenotypic sd lists every report.
    c.run.obs[0].y_status[0] = 1;
    c.run.obs[0].y[0] += 1000.0;
    while (c.run.par.iteration < 110) ChainSweep(c.run, 1000000);
    std::ifstream in(c.run.work_path("extremeP.log"));
    std::vector<int> reported;
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != ';' && (reported.empty() || reported.back() != std::stoi(line)))
        reported.push_back(std::stoi(line));
    EXPECT_EQ(reported, expected) << length;
  }
}

TEST(Chain, MarkerPhaseSchedule) {
  morvane::RunParams par;
  par.length = 20;
  auto modes = [&] {
    std::vector<int> m;
    for (int i = 0; i < par.length; ++i) m.push_back(MarkerSweepMode(par, i));
    return m;
  };
  par.skipSampleMarkers = 5;
  EXPECT_EQ(modes(), (std::vector<int>{0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4}));
  par.skipSampleMarkers = 0;
  std::vector<int> every(19, 3);
  every.push_back(4);
  EXPECT_EQ(modes(), every);
}

TEST(Chain, SameSeedGivesIdenticalSampleFiles) {
  std::string files[2];
  for (int r = 0; r < 2; ++r) {
    ChainRun c("rerun" + std::to_string(r), 40, 2, 100, 2718);
    c.run.par.headerOUT = 1;
    RunChain(c.run);
    files[r] = ReadFile(c.run.work_path("genpar.out"));
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(std::count(files[0].begin(), files[0].end(), '\n'), 18 + 20);  // header lines + rows
}

}  // namespace
}  // namespace morvane
