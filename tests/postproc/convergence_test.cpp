// Burn-in and effective sample size: known answers on simulated chains.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "helpers.h"
#include "postproc/ecs.h"
#include "postproc/tallyra.h"

namespace morvane {
namespace {

using testing::GenparText;
using testing::OneTraitRows;
using testing::TempDir;
using testing::WriteFile;

std::vector<double> Ar1(double rho, int n, unsigned seed, double level) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  double a = z(gen) / std::sqrt(1.0 - rho * rho);  // stationary start
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = level + a;
    a = rho * a + z(gen);
  }
  return x;
}

// A chain that starts high, drifts down in a small step and ends low: every
// autocovariance up to half the chain length is positive, so the initial
// positive sequence never closes.
std::vector<double> NeverClosing(int n) {
  const double e = 1.0 / n;
  std::vector<double> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = i < n / 2 ? e : -e;
  x.front() = 1.0 + e;
  x.back() = -1.0 - e;
  return x;
}

TallyraContext ContextFor(const std::vector<std::vector<double>>& rows, std::ostream& con) {
  TallyraContext T;
  T.con = &con;
  T.ntraits = 1;
  T.genpar = rows;
  T.genparR = static_cast<int>(rows.size());
  T.genparC = static_cast<int>(rows.empty() ? 0 : rows[0].size());
  for (int r = 0; r < T.genparR; ++r) T.iter.push_back((r + 1) * 10);
  CreateGenparColNames(T);
  T.frstrow = 0;
  T.effrows = T.genparR;
  return T;
}

// The estimator on AR(1) chains with autocorrelation 0.5 and 0.9 recovers the
// exact effective size n (1 - rho) / (1 + rho); constant columns are left out.
TEST(EffectiveSampleSize, Ar1ChainsMatchExactSizeAndConstantColumnsAreLeftOut) {
  TempDir dir;
  const int R = 20000;
  WriteFile(dir.file("genpar.out"), GenparText(OneTraitRows(Ar1(0.5, R, 11, 10.0), Ar1(0.9, R, 12, 20.0)), 1));
  std::vector<std::string> names;
  std::vector<int> sizes;
  std::ostringstream con;
  ASSERT_EQ(MorvaneECS2(1, names, sizes, dir.path, con), 2);
  EXPECT_EQ(names, (std::vector<std::string>{"mean1", "vERR11"}));
  // Relative standard error of the estimate is about 5 % at this length.
  EXPECT_NEAR(sizes[0] / (R * 0.5 / 1.5), 1.0, 0.15);
  EXPECT_NEAR(sizes[1] / (R * 0.1 / 1.9), 1.0, 0.15);

  std::ostringstream table;
  EXPECT_EQ(MorvaneECS(1, dir.path, table), std::min(sizes[0], sizes[1]));
  EXPECT_NE(table.str().find("\nvERR11      "), std::string::npos);
  EXPECT_EQ(table.str().find("vTIM11"), std::string::npos);
  EXPECT_EQ(table.str().find("nQTL"), std::string::npos);
}

TEST(EffectiveSampleSize, NeverClosingSequenceIsInsufficientLength) {
  TempDir dir;
  const int R = 200;
  std::vector<double> flat(R, 1.0);
  WriteFile(dir.file("genpar.out"), GenparText(OneTraitRows(NeverClosing(R), flat), 1));
  std::ostringstream con;
  // -1 makes the chain driver double the chain.
  EXPECT_EQ(MorvaneECS(1, dir.path, con), -1);
  EXPECT_NE(con.str().find("\nmean1            insufficient length------------------"), std::string::npos);

  std::vector<std::string> names;
  std::vector<int> sizes;
  ASSERT_EQ(MorvaneECS2(1, names, sizes, dir.path, con), 1);
  EXPECT_EQ(names[0], "mean1");
  EXPECT_EQ(sizes[0], -1);
}

TEST(EffectiveSampleSize, NoVaryingColumnGivesTheCeiling) {
  TempDir dir;
  std::vector<double> flat(150, 2.0);
  WriteFile(dir.file("genpar.out"), GenparText(OneTraitRows(flat, flat), 1));
  std::ostringstream con;
  EXPECT_EQ(MorvaneECS(1, dir.path, con), 1000000);
  std::vector<std::string> names;
  std::vector<int> sizes;
  EXPECT_EQ(MorvaneECS2(1, names, sizes, dir.path, con), 0);
}

// The running chain's check on a chain that has written fewer than 100
// samples, none at all included (only the header): insufficient length, so
// the driver prolongs the chain instead of the run stopping.
TEST(EffectiveSampleSize, ShortOrEmptyChainIsInsufficientLength) {
  TempDir dir;
  for (int R : {0, 1, 50}) {
    std::vector<double> x(static_cast<size_t>(R));
    for (int r = 0; r < R; ++r) x[static_cast<size_t>(r)] = r % 3;
    WriteFile(dir.file("genpar.out"), GenparText(OneTraitRows(x, x), 1));
    std::ostringstream con;
    EXPECT_EQ(MorvaneECS(1, dir.path, con), -1) << R;
    std::vector<std::string> names;
    std::vector<int> sizes;
    EXPECT_EQ(MorvaneECS2(1, names, sizes, dir.path, con), 0) << R;
  }
}

TEST(EffectiveSampleSize, EstimatorEdgeCases) {
  std::ostringstream con;
  TallyraContext T = ContextFor({}, con);
  EssResult out;

  const std::vector<double> constant(40, 3.0);
  T.frstrow = 0;
  EXPECT_EQ(CalcEffSampleSize(T, constant, 40, out), kEssConstant);

  const std::vector<double> never = NeverClosing(100);
  EXPECT_EQ(CalcEffSampleSize(T, never, 100, out), kEssInsufficient);

  // Autocovariances exactly 0 from lag 1 on: the second pair sums to 0, no
  // estimate, and var keeps the sample variance 2/19.
  std::vector<double> spikes(20, 0.0);
  spikes.front() = 1.0;
  spikes.back() = -1.0;
  EXPECT_EQ(CalcEffSampleSize(T, spikes, 20, out), kEssInsufficient);
  EXPECT_EQ(out.delta, 1.0);
  EXPECT_DOUBLE_EQ(out.var, 2.0 / 19.0);
  EXPECT_DOUBLE_EQ(out.var0, 2.0 / 20.0);

  // A worked case: x = 0,1,...,9 followed by 0,1,...,9 (period 10).
  // gamma_k = (1/20) sum (m - x_i)(m - x_{i+k}); the first pair of negative
  // sum is (gamma_4, gamma_5), so S = gamma_0 + 2 (gamma_1 + ... + gamma_5).
  std::vector<double> saw;
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 10; ++i) saw.push_back(i);
  double m = 4.5, g[6] = {};
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i + k < 20; ++i)
      g[k] += (m - saw[static_cast<size_t>(i)]) * (m - saw[static_cast<size_t>(i + k)]) / 20;
  ASSERT_GT(g[2] + g[3], 0.0);
  ASSERT_LT(g[4] + g[5], 0.0);
  const double S = g[0] + 2 * (g[1] + g[2] + g[3] + g[4] + g[5]);
  EXPECT_EQ(CalcEffSampleSize(T, saw, 20, out), static_cast<int>(g[0] / (S / 20)));
  EXPECT_EQ(out.delta, 2.0);
  EXPECT_DOUBLE_EQ(out.var, S / 20);

  // Only rows frstrow .. end-1 count.
  std::vector<double> tail = saw;
  tail.insert(tail.begin(), 5, 1000.0);
  T.frstrow = 5;
  EXPECT_EQ(CalcEffSampleSize(T, tail, 25, out), static_cast<int>(g[0] / (S / 20)));
}

// ---------------------------------------------------------------- burn-in

std::vector<double> Transient(int R, int end, double height, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(static_cast<size_t>(R));
  for (int i = 0; i < R; ++i) x[static_cast<size_t>(i)] = i < end ? height * (end - i) / end : z(gen);
  return x;
}

TEST(BurnIn, EndsWhereTheTransientEnds) {
  std::ostringstream con;
  const int R = 2000;
  std::vector<double> quiet(R, 0.5);
  TallyraContext T = ContextFor(OneTraitRows(Transient(R, 300, 20.0, 5), quiet), con);
  CalcBurnInPeriod(T, 0);
  // Second sample below the late mean after the decline: within a few rows
  // of its end.
  EXPECT_GE(T.burninEST, 300);
  EXPECT_LE(T.burninEST, 320);
  EXPECT_EQ(T.burninDEF, 200);
  EXPECT_NE(con.str().find(strfmt("\nburninEST = %d", T.burninEST)), std::string::npos);
  EXPECT_NE(con.str().find("\nburninDEF = 200 (=10percent)"), std::string::npos);
  // The report row: rows, iteration number of that row, percentage.
  EXPECT_NE(con.str().find(strfmt("  %5d     %5d     %5.0lf", T.burninEST, T.iter[static_cast<size_t>(T.burninEST)],
                                  T.burninEST * 100.0 / R)),
            std::string::npos);

  std::ostringstream silent;
  T.con = &silent;
  CalcBurnInPeriod(T, 1);
  EXPECT_TRUE(silent.str().empty());
}

TEST(BurnIn, LongTransientIsCutToHalfTheChain) {
  std::ostringstream con;
  const int R = 1000;
  std::vector<double> quiet(R, 0.5);
  TallyraContext T = ContextFor(OneTraitRows(Transient(R, 800, 20.0, 6), quiet), con);
  CalcBurnInPeriod(T, 0);
  EXPECT_EQ(T.burninEST, 500);
  EXPECT_NE(con.str().find("\nWARNING burn in period very long, reduced to 500"), std::string::npos);
}

TEST(BurnIn, ColumnWithoutSecondCrossingAndConstantChains) {
  std::ostringstream con;
  const int R = 200;
  std::vector<double> once(R, 0.0);
  once[R - 3] = 1.0;  // above the late mean only once
  std::vector<double> flat(R, 4.0);
  TallyraContext T = ContextFor(OneTraitRows(once, flat), con);
  CalcBurnInPeriod(T, 0);
  EXPECT_NE(con.str().find("\nstrange behaviour in 'calc_burnin()', mean1"), std::string::npos);
  EXPECT_EQ(T.burninEST, 0);

  TallyraContext C = ContextFor(OneTraitRows(flat, flat), con);
  CalcBurnInPeriod(C, 1);
  EXPECT_EQ(C.burninEST, -1);
}

TEST(ColumnNames, TwoTraitTableAndColumnsBeyondIt) {
  TallyraContext T;
  T.ntraits = 2;
  T.genparC = 2 + 9 * 3 + 2 + 1;
  CreateGenparColNames(T);
  EXPECT_EQ(T.maxNcolnames, 31);
  ASSERT_EQ(T.genparcolname.size(), 32u);
  const std::vector<std::string> head = {"mean1",  "mean2", "vERR11", "vERR12", "vERR22", "vTIM11", "vTIM12",
                                         "vTIM22", "nQTL",  "vQTL11", "vQTL12", "vQTL22", "nFPM",   "vFPM11"};
  EXPECT_EQ(std::vector<std::string>(T.genparcolname.begin(), T.genparcolname.begin() + 14), head);
  EXPECT_EQ(T.genparcolname[16], "vNUI111");
  EXPECT_EQ(T.genparcolname[30], "vNUI522");
  EXPECT_EQ(T.genparcolname[31], "col32");
}

}  // namespace
}  // namespace morvane
