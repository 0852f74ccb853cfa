// The plain-words warnings of the diagnostics across chains, and the chain
// directories a run directory holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace morvane
