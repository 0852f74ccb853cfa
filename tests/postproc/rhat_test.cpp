// R-hat and bulk/tail ESS against known answers (independent draws, AR(1)
// series, shifted chains) and against reference values computed by a plain
// Python script from the published formulas (tests/data/rhat/reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "postproc/rhat.h"

namespace morvane {
namespace {

// The generator of reference.py, repeated exactly.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    s_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = s_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
  double normal() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::uint64_t s_;
};

std::vector<ChainDraws> Series(const std::string& kind, std::uint64_t seed, int chains, int n, double rho = 0.7) {
  SplitMix g(seed);
  std::vector<ChainDraws> out;
  for (int k = 0; k < chains; ++k) {
    ChainDraws c;
    double x = g.normal();
    for (int i = 0; i < n; ++i) {
      const double e = g.normal();
      double v = e;
      if (kind == "ar07" || kind == "ar") {
        x = rho * x + std::sqrt(1.0 - rho * rho) * e;
        v = x;
      } else if (kind == "shift") {
        v = e + 0.5 * k;
      } else if (kind == "scale") {
        v = e * (k == chains - 1 ? 3.0 : 1.0);
      } else if (kind == "ties") {
        v = std::floor(1.5 + e);
      }
      c.push_back(v);
    }
    out.push_back(std::move(c));
  }
  return out;
}

TEST(ChainDiagnostics, IndependentDrawsGiveRhatOneAndEssNearTheDraws) {
  const auto chains = Series("normal", 11, 4, 2000);
  const ChainDiagnostics d = DiagnoseChains(chains);
  EXPECT_NEAR(d.rhat, 1.0, 0.005);
  EXPECT_NEAR(d.ess_bulk / 8000.0, 1.0, 0.10);
  EXPECT_NEAR(d.ess_tail / 8000.0, 1.0, 0.10);
}

TEST(ChainDiagnostics, Ar1SeriesGiveTheirKnownEss) {
  for (double rho : {0.5, 0.8}) {
    const int n = 20000;
    const auto chains = Series("ar", 12, 4, n / 4, rho);
    const ChainDiagnostics d = DiagnoseChains(chains);
    const double expected = n * (1.0 - rho) / (1.0 + rho);
    EXPECT_NEAR(d.ess_bulk / expected, 1.0, 0.10) << "rho " << rho;
    EXPECT_NEAR(d.rhat, 1.0, 0.01) << "rho " << rho;
  }
}

TEST(ChainDiagnostics, ChainsThatDisagreeGiveRhatAboveTheLimit) {
  // One chain sits elsewhere: a shifted mean (bulk) or a wider spread (only
  // the folded form sees it).
  auto shifted = Series("normal", 13, 4, 1000);
  for (double& x : shifted[3]) x += 1.0;
  EXPECT_GT(DiagnoseChains(shifted).rhat, 1.05);
  auto wider = Series("normal", 14, 4, 1000);
  for (double& x : wider[3]) x *= 3.0;
  EXPECT_GT(DiagnoseChains(wider).rhat, 1.05);
  // A drifting single chain: the split halves disagree.
  auto drift = Series("normal", 15, 1, 2000);
  for (size_t i = 0; i < drift[0].size(); ++i) drift[0][i] += 2.0 * static_cast<double>(i) / 2000.0;
  EXPECT_GT(DiagnoseChains(drift).rhat, 1.05);
}

TEST(ChainDiagnostics, MatchesTheIndependentReferenceValues) {
  std::ifstream in(std::string(MORVANE_TEST_DATA) + "/rhat/reference.csv");
  ASSERT_TRUE(in) << "reference table missing";
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string kind, field;
    std::getline(ss, kind, ',');
    std::vector<double> v;
    while (std::getline(ss, field, ',')) v.push_back(std::stod(field));
    ASSERT_EQ(v.size(), 6u) << line;
    const auto chains = Series(kind, static_cast<std::uint64_t>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
    const ChainDiagnostics d = DiagnoseChains(chains);
    EXPECT_NEAR(d.rhat, v[3], 1e-8) << kind;
    EXPECT_NEAR(d.ess_bulk, v[4], 1e-6 * v[4]) << kind;
    EXPECT_NEAR(d.ess_tail, v[5], 1e-6 * v[5]) << kind;
    ++rows;
  }
  EXPECT_EQ(rows, 5);
}

TEST(ChainDiagnostics, EdgeCases) {
  // Constant draws and too few draws have no diagnostics; chains of unequal
  // length use the last draws of the shortest length.
  const ChainDiagnostics constant = DiagnoseChains({{2.0, 2.0, 2.0, 2.0, 2.0}, {2.0, 2.0, 2.0, 2.0, 2.0}});
  EXPECT_TRUE(std::isnan(constant.rhat) && std::isnan(constant.ess_bulk) && std::isnan(constant.ess_tail));
  EXPECT_TRUE(std::isnan(DiagnoseChains({{1.0, 2.0, 3.0}}).rhat));
  auto chains = Series("normal", 16, 2, 500);
  const ChainDiagnostics equal = DiagnoseChains(chains);
  chains[0].insert(chains[0].begin(), {50.0, 60.0, 70.0});
  const ChainDiagnostics longer = DiagnoseChains(chains);
  EXPECT_DOUBLE_EQ(equal.rhat, longer.rhat);
  EXPECT_DOUBLE_EQ(equal.ess_bulk, longer.ess_bulk);
  // The normal scores: symmetric, and the quantile function inverts Phi.
  for (double p : {1e-10, 0.001, 0.02425, 0.3, 0.5, 0.9, 0.999})
    EXPECT_NEAR(0.5 * std::erfc(-InverseNormalCdf(p) / std::sqrt(2.0)), p, 1e-12 + 1e-9 * p);
}

}  // namespace
}  // namespace morvane
