// The plain-words warnings of the diagnostics across chains, the chain
// directories a run directory holds, and the ESS and traces of pooled chains.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "postproc/pool.h"

namespace morvane {
namespace {

ConvergenceRow Row(const std::string& name, double rhat, double ess_bulk) {
  ConvergenceRow r;
  r.name = name;
  r.d.rhat = rhat;
  r.d.ess_bulk = ess_bulk;
  r.d.ess_tail = ess_bulk;
  return r;
}

TEST(ConvergenceAcrossChains, WarningsNameWhatFailsInWords) {
  struct Case {
    double rhat, ess;
    int chains;
    const char* expect;  // nullptr: no warning
  };
  const Case cases[] = {
      {1.005, 450.0, 4, nullptr},
      {1.02, 5000.0, 4, "the chains disagree (R-hat 1.020 > 1.01)"},
      {1.02, 5000.0, 1, "the two halves of the chain disagree"},
      {1.0, 350.0, 4, "too few independent samples (ESS 350, want 400)"},
      {1.0, 150.0, 1, nullptr},
      {NAN, NAN, 2, nullptr},  // constant: nothing to say
  };
  for (const Case& c : cases) {
    const std::string w = ConvergenceWarnings({Row("nQTL", c.rhat, c.ess)}, c.chains);
    if (!c.expect) {
      EXPECT_EQ(w, "") << c.rhat << " " << c.ess;
    } else {
      EXPECT_NE(w.find("nQTL"), std::string::npos) << w;
      EXPECT_NE(w.find(c.expect), std::string::npos) << w;
    }
  }
}

TEST(ConvergenceAcrossChains, ChainDirectoriesOfARun) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pool_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "chain1");
  fs::create_directories(dir / "chain2");
  fs::create_directories(dir / "chain4");
  for (const char* c : {"chain1", "chain2", "chain4"}) std::ofstream(dir / c / "genpar.out") << "1 2\n";
  // chain1, chain2: the gap ends the list.
  EXPECT_EQ(FindChainDirectories(dir.string()).size(), 2u);
  // A run directory with its own samples is a one-chain run.
  std::ofstream(dir / "genpar.out") << "1 2\n";
  EXPECT_TRUE(FindChainDirectories(dir.string()).empty());
  fs::remove_all(dir);
}

// Two pooled chains of one trait: genpar columns mean, resvar, polyvar,
// nQTL; each chain n independent normal draws around its own level
// (`shift` apart), iterations 10, 20, ... in each chain.
TallyraContext PooledChains(int n, double shift) {
  TallyraContext T;
  T.ntraits = 1;
  T.Igenmod[0] = 1;
  T.genparC = 4;
  std::mt19937 rng(20261213);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int k = 0; k < 2; ++k) {
    T.chain_begin.push_back(static_cast<int>(T.genpar.size()));
    for (int r = 0; r < n; ++r) {
      const double level = k * shift;
      T.genpar.push_back({normal(rng), 4.0 + level + normal(rng), 1.0, static_cast<double>(k + 1)});
      T.iter.push_back(10 * (r + 1));
    }
  }
  T.genparR = static_cast<int>(T.genpar.size());
  T.chain_begin.push_back(T.genparR);
  return T;
}

dvector Column(const TallyraContext& T, int j) {
  dvector x;
  for (const dvector& row : T.genpar) x.push_back(row[static_cast<size_t>(j)]);
  return x;
}

TEST(ConvergenceAcrossChains, PooledEssIsTheSumOfTheChainsEss) {
  // Chains at levels 5 apart: read as one series the jump between them
  // looks like strong autocorrelation; each chain alone is independent draws.
  TallyraContext T = PooledChains(1000, 5.0);
  const int pooled = PooledColumnEss(T, Column(T, 1));
  int sum = 0;
  for (int k = 0; k < 2; ++k) {
    TallyraContext chain;
    const dvector all = Column(T, 1);
    const dvector own(all.begin() + 1000 * k, all.begin() + 1000 * (k + 1));
    EssResult r;
    sum += CalcEffSampleSize(chain, own, 1000, r);
  }
  EXPECT_EQ(pooled, sum);
  EXPECT_NEAR(pooled, 2000, 400);
  TallyraContext one_series = T;
  one_series.chain_begin.clear();
  EXPECT_LT(PooledColumnEss(one_series, Column(one_series, 1)), 200);
  // Equal levels: the chains count twice the draws of one.
  T = PooledChains(1000, 0.0);
  EXPECT_NEAR(PooledColumnEss(T, Column(T, 0)), 2000, 400);

  // Constant columns: the same value in both chains is a constant column,
  // different values in each (chains stuck apart) are worth nothing.
  EXPECT_EQ(PooledColumnEss(T, Column(T, 2)), kEssConstant);
  EXPECT_EQ(PooledColumnEss(T, Column(T, 3)), 0);
  // A chain too short for an estimate leaves the pooled column without one.
  T.chain_begin = {0, 1, T.genparR};
  EXPECT_EQ(PooledColumnEss(T, Column(T, 0)), kEssInsufficient);
}

TEST(ConvergenceAcrossChains, PooledTracesDrawOneLinePerChain) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pool_traces_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TallyraContext T = PooledChains(50, 3.0);
  T.project_dirP = dir.string();
  WriteChainTraces(T);
  std::stringstream svg;
  svg << std::ifstream(dir / "traces.svg").rdbuf();
  const std::string text = svg.str();
  // Two panels (nQTL, the residual variance), one line per chain in each,
  // each line going forward along the iterations from its chain's first
  // sample; the legend names both chains in each panel.
  const std::regex polyline("<polyline points=\"([^\"]*)\" style=\"[^\"]*stroke:(#[0-9a-f]{6})");
  std::vector<std::string> colours;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), polyline); it != std::sregex_iterator(); ++it) {
    colours.push_back((*it)[2]);
    std::istringstream points((*it)[1]);
    double x = 0, y = 0, last = -1;
    char comma = 0;
    int n = 0;
    while (points >> x >> comma >> y) {
      EXPECT_GE(x, last) << "a chain's line goes back along the iterations";
      last = x;
      ++n;
    }
    EXPECT_EQ(n, 50);
  }
  ASSERT_EQ(colours.size(), 4u);
  EXPECT_NE(colours[0], colours[1]);
  EXPECT_EQ(colours[0], colours[2]);
  EXPECT_EQ(colours[1], colours[3]);
  for (const char* legend : {">chain 1<", ">chain 2<"}) {
    const size_t first = text.find(legend);
    ASSERT_NE(first, std::string::npos) << legend;
    EXPECT_NE(text.find(legend, first + 1), std::string::npos) << legend;
  }
  // A single chain leaves the one-chain figure alone.
  fs::remove(dir / "traces.svg");
  T.chain_begin.clear();
  WriteChainTraces(T);
  EXPECT_FALSE(fs::exists(dir / "traces.svg"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvane
