/*
 * Tests the Mersenne-twister generator Rng against a fixed table of outputs and against
 * std::mt19937, then the seeding helper SeedRun, the normal, gamma, chi-square and beta deviates,
 * and the probability helpers. Some deviate tests replay the same uniforms on a second Rng with
 * the same seed, to check exact values and the stream position afterwards. Others compare the
 * moments of large samples with exact formulas, within four standard errors. Every sample starts
 * from a fixed seed, so the results are deterministic. Error cases check both the exact FatalError
 * text and its to_stderr flag.
 */
#include "numlib/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "numlib/error.h"

using namespace morvane;

namespace {

// Seeds with a one-word key through init_by_array, which SeedRun is compared against; two Rngs
// built with the same seed give identical streams.
Rng SeededRng(uint32_t seed) {
  Rng rng;
  rng.init_by_array(&seed, 1);
  return rng;
}

}  // namespace

// ---------------------------------------------------------------------------
// Generator

TEST(RandomMt, ReferenceArraySeedingOutputs) {
  const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
  Rng rng;
  // Seeds with a four-word key; the ten expected values are the first outputs of that stream.
  rng.init_by_array(key, 4);
  const uint32_t expected[10] = {1067595299U, 955945823U,  477289528U, 4107218783U, 4228976476U,
                                 3344332714U, 3355579695U, 227628506U, 810200273U,  2591290167U};
  for (uint32_t e : expected) EXPECT_EQ(rng.genrand_int32(), e);
}

// The linear seeding and the twist over several blocks agree with the
// standard library's MT19937; an unseeded generator behaves as seed 5489.
TEST(RandomMt, MatchesStandardEngineAcrossBlocks) {
  for (uint32_t seed : {5489U, 0U, 19650218U, 4294967295U}) {
    Rng rng;
    // Leaving seed 5489 unseeded tests the default state, which must match std::mt19937(5489);
    // 2000 draws run through several regenerations of the state.
    if (seed != 5489U) rng.init_genrand(seed);  // 5489: left unseeded on purpose
    std::mt19937 ref(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(rng.genrand_int32(), ref()) << "seed " << seed << " draw " << i;
  }
}

TEST(RandomMt, Real3IsOpenIntervalMidpoint) {
  Rng rng;
  rng.init_genrand(7);
  std::mt19937 ref(7);
  for (int i = 0; i < 1000; ++i) {
    double u = rng.genrand_real3();
    // A 32-bit output k maps to (k + 0.5) / 2^32, so k = 0 gives about 1.16e-10 rather than 0, and
    // the largest k stays below 1.
    EXPECT_EQ(u, (static_cast<double>(ref()) + 0.5) / 4294967296.0);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

// A negative seed counts as its absolute value; the returned next-run seed
// comes from the first two uniforms and the generator is not re-seeded.
TEST(RandomMt, SeedRunNegativeSeedAndNextSeed) {
  for (long long seed : {12345LL, -12345LL}) {
    Rng rng;
    // SeedRun seeds rng from the absolute seed and then uses its first two uniforms; ref uses the
    // same two before the stream comparison, so the two generators must be in step.
    long long next = SeedRun(rng, seed);
    Rng ref = SeededRng(12345U);
    double u1 = ref.genrand_real3();
    double u2 = ref.genrand_real3();
    // The next seed is int(u2 * u1 * 1000000); for example, u1 = 0.5 and u2 = 0.2 give 100000.
    // Because both uniforms lie in (0, 1), the result stays in [0, 1000000).
    EXPECT_EQ(next, static_cast<int>(u2 * (u1 * 1000000)));
    EXPECT_GE(next, 0);
    EXPECT_LT(next, 1000000);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rng.genrand_int32(), ref.genrand_int32());
  }
  // A seed beyond 32 bits counts modulo 2^32.
  Rng a, b;
  // 4294967296 + 99 reduced modulo 2^32 is 99, so both calls must give the same next seed.
  EXPECT_EQ(SeedRun(a, 4294967296LL + 99), SeedRun(b, 99));
}

// ---------------------------------------------------------------------------
// Deviates: deterministic behaviour

TEST(RandomDeviates, GasdevReturnsBothValuesOfOnePolarPair) {
  Rng rng = SeededRng(2024);
  Rng ref = SeededRng(2024);
  float c1, c2, rsq;
  // Replays the polar method on ref: uniforms mapped to (-1, 1) are drawn in pairs until a pair
  // falls strictly inside the unit circle and not at the origin. The float casts match gasdev's
  // arithmetic, so exact equality can hold.
  do {
    c1 = static_cast<float>(2.0 * ref.genrand_real3() - 1.0);
    c2 = static_cast<float>(2.0 * ref.genrand_real3() - 1.0);
    rsq = c1 * c1 + c2 * c2;
  } while (rsq >= 1.0f || rsq == 0.0f);
  float fac = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(rsq)) / rsq));
  // The first call returns c2 times fac and keeps c1 times fac as a spare, flagged by iset = 1.
  // The second call returns that spare and clears iset without drawing.
  EXPECT_EQ(gasdev(rng), c2 * fac);
  EXPECT_EQ(rng.iset, 1);
  EXPECT_EQ(gasdev(rng), c1 * fac);
  EXPECT_EQ(rng.iset, 0);
  // The pair used exactly the uniforms of one accepted draw.
  EXPECT_EQ(rng.genrand_int32(), ref.genrand_int32());
}

TEST(RandomDeviates, GasdevSpareSurvivesReseeding) {
  Rng rng = SeededRng(1);
  gasdev(rng);
  float spare = rng.gset;
  uint32_t other = 77;
  // Reseeding must leave gset and iset alone, so the next gasdev still returns the spare cached
  // before it.
  rng.init_by_array(&other, 1);
  EXPECT_EQ(gasdev(rng), spare);
}

// Even df draw exactly as twice an integer-order gamma from the same stream.
TEST(RandomDeviates, ChidevEvenDfIsTwiceGamdev) {
  Rng a = SeededRng(31);
  Rng b = SeededRng(31);
  for (int df : {2, 4, 12, 40}) {
    // a and b stay in lockstep only if chidev with an even df uses exactly the uniforms of
    // gamdev(df / 2); for example, chidev(4) must equal 2 * gamdev(2).
    for (int i = 0; i < 20; ++i) EXPECT_EQ(chidev(static_cast<float>(df), a), 2.0f * gamdev(df / 2, b));
  }
}

TEST(RandomDeviates, FatalErrors) {
  Rng rng = SeededRng(5);
  struct Case {
    std::function<void()> call;
    std::string message;
    bool to_stderr;
  };
  // Gamma errors carry a short message with to_stderr false. Chi-square and beta errors carry a
  // report that prints the offending arguments in exponent notation, with to_stderr true.
  const std::vector<Case> cases = {
      {[&] { gamdev(0, rng); }, "Error in routine gamdev", false},
      {[&] { gamdev(-3, rng); }, "Error in routine gamdev", false},
      {[&] { chidev(0.0f, rng); }, " DF <= 0 in CHIDEV - ABORT\n Value of DF:     0.000000E+00\n", true},
      {[&] { chidev(-1.5f, rng); }, " DF <= 0 in CHIDEV - ABORT\n Value of DF:    -1.500000E+00\n", true},
      {[&] { betdev(0.0f, 2.0f, rng); },
       " AA or BB < 1.0E-37 in GENBET - Abort!\n AA:     0.000000E+00 BB     2.000000E+00\n", true},
      {[&] { betdev(3.0f, -1.0f, rng); },
       " AA or BB < 1.0E-37 in GENBET - Abort!\n AA:     3.000000E+00 BB    -1.000000E+00\n", true},
  };
  // ADD_FAILURE, unlike FAIL, keeps the loop running, so every case that fails to throw is
  // reported.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.to_stderr, c.to_stderr) << c.message;
    }
  }
}

// ---------------------------------------------------------------------------
// Deviates: moments of large fixed-seed samples within 4 standard errors.

namespace {

// One distribution under test: a draw function, its exact mean and variance, and its excess
// kurtosis, which only sets the width of the variance tolerance.
struct MomentCase {
  std::string name;
  std::function<float(Rng&)> draw;
  double mean, var, excess_kurtosis;
};

MomentCase Gamma(int k) {
  // Gamma with integer shape k and unit scale: mean k, variance k, excess kurtosis 6/k. For k = 3
  // these are 3, 3 and 2.
  return {"gamma " + std::to_string(k), [k](Rng& r) { return gamdev(k, r); }, double(k), double(k), 6.0 / k};
}

MomentCase Chi(float df) {
  // Chi-square: mean df, variance 2 df, excess kurtosis 12/df. For df = 2.5 these are 2.5, 5 and
  // 4.8.
  return {"chi-square " + std::to_string(df), [df](Rng& r) { return chidev(df, r); }, df, 2.0 * df, 12.0 / df};
}

MomentCase Beta(float a, float b) {
  double s = a + b;
  // Excess kurtosis of Beta(a, b). For a = b = 1 the first product is 0, giving 6 * (0 - 4) / (1 *
  // 4 * 5) = -1.2, the uniform value.
  double ek = 6.0 * ((a - b) * (a - b) * (s + 1) - a * b * (s + 2)) / (a * b * (s + 2) * (s + 3));
  // The mean is a/(a+b) and the variance ab/((a+b)^2 (a+b+1)); Beta(2, 3) gives 0.4 and 6/150 =
  // 0.04.
  return {"beta " + std::to_string(a) + "," + std::to_string(b), [a, b](Rng& r) { return betdev(a, b, r); },
          a / s, a * b / (s * s * (s + 1)), ek};
}

// Checks sample mean and variance against exact values; the standard error of
// the variance is var * sqrt((2 + excess kurtosis) / n).
void CheckMoments(const std::string& name, const std::vector<double>& x, double mean, double var, double ek) {
  const double n = static_cast<double>(x.size());
  double m = 0.0;
  for (double v : x) m += v;
  m /= n;
  double ss = 0.0;
  for (double v : x) ss += (v - m) * (v - m);
  const double s2 = ss / (n - 1);
  // For the normal case with n = 100000, the mean tolerance is 4 * sqrt(1e-5), about 0.0126, and
  // the variance tolerance is 4 * sqrt(2e-5), about 0.0179.
  EXPECT_NEAR(m, mean, 4.0 * std::sqrt(var / n)) << name << " mean";
  EXPECT_NEAR(s2, var, 4.0 * var * std::sqrt((2.0 + ek) / n)) << name << " variance";
}

}  // namespace

TEST(RandomDeviates, MomentsMatchExactValues) {
  const std::vector<MomentCase> cases = {
      {"normal", [](Rng& r) { return gasdev(r); }, 0.0, 1.0, 0.0},
      Gamma(1), Gamma(3), Gamma(6), Gamma(20),
      Chi(1), Chi(2), Chi(3), Chi(7), Chi(30), Chi(2.5f), Chi(0.6f),
      Beta(2, 3), Beta(5, 5), Beta(3, 2),           // algorithm BB
      Beta(0.5, 0.5), Beta(0.7, 3), Beta(3, 0.7),  // algorithm BC (a <= 1 and a > 1)
      Beta(1, 1),
  };
  const int n = 100000;
  std::vector<double> x(n);
  for (const MomentCase& c : cases) {
    // Each case restarts from the same seed, so its sample does not depend on which cases ran
    // before it.
    Rng rng = SeededRng(4357);
    for (double& v : x) v = c.draw(rng);
    CheckMoments(c.name, x, c.mean, c.var, c.excess_kurtosis);
  }
}

// Alternating shape pairs must recompute betdev's cached set-up each time,
// across both algorithms.
TEST(RandomDeviates, BetaInterleavedPairsKeepTheirMoments) {
  const std::vector<MomentCase> pairs = {Beta(2, 3), Beta(0.7f, 3), Beta(5, 5), Beta(0.5f, 0.5f)};
  const int n = 50000;
  std::vector<std::vector<double>> x(pairs.size(), std::vector<double>(n));
  Rng rng = SeededRng(99);
  // Takes one value from each pair in turn, so betdev sees a different (a, b) on every call. A
  // stale cached set-up would shift the moments of at least one sample.
  for (int i = 0; i < n; ++i) {
    for (size_t p = 0; p < pairs.size(); ++p) x[p][i] = pairs[p].draw(rng);
  }
  for (size_t p = 0; p < pairs.size(); ++p) {
    CheckMoments(pairs[p].name, x[p], pairs[p].mean, pairs[p].var, pairs[p].excess_kurtosis);
  }
}

// ---------------------------------------------------------------------------
// Probability helpers

TEST(RandomProb, StandLogProbCases) {
  struct Case {
    std::vector<double> w;
    double u;
    int expected;
    std::vector<double> probs;  // w afterwards
  };
  // Adding log 3 to the second weight makes it three times the first once exponentiated, giving
  // probabilities 0.25 and 0.75. u = 0.2500001 just passes the first cumulative sum, so index 1 is
  // chosen.
  const double l3 = std::log(3.0);
  // For {-1, 2, 0.5} the probabilities are about 0.039, 0.786 and 0.175. u = 0.05 passes the first
  // cumulative sum and picks 1; u = 0.9 passes 0.825 and picks 2.
  const std::vector<Case> cases = {
      {{0.0, 0.0}, 0.3, 0, {0.5, 0.5}},
      {{0.0, 0.0}, 0.7, 1, {0.5, 0.5}},
      {{7.0, 7.0, 7.0, 7.0}, 0.25, 0, {0.25, 0.25, 0.25, 0.25}},  // u equal to a cumulative sum stays below
      {{7.0, 7.0, 7.0, 7.0}, 0.5, 1, {0.25, 0.25, 0.25, 0.25}},
      {{5.0, 5.0 + l3}, 0.2500001, 1, {0.25, 0.75}},
      {{0.0, -200.0}, 0.999999, 0, {1.0, 0.0}},  // difference below -140: probability exactly 0
      {{-200.0, 0.0}, 0.000001, 1, {0.0, 1.0}},
      {{-2e6, -3e6}, 0.5, 0, {0.0, 0.0}},  // all below -1000000: nothing to normalise
      {{-1.0, 2.0, 0.5}, 0.05, 1, {}},
      {{-1.0, 2.0, 0.5}, 0.9, 2, {}},
  };
  for (const Case& c : cases) {
    // StandLogProb overwrites the weights with normalised probabilities, so each case works on a
    // copy; an empty probs list skips that check.
    std::vector<double> w = c.w;
    EXPECT_EQ(StandLogProb(w.data(), static_cast<int>(w.size()), c.u), c.expected) << c.w[0] << " u " << c.u;
    for (size_t i = 0; i < c.probs.size(); ++i) EXPECT_NEAR(w[i], c.probs[i], 1e-15);
  }
  EXPECT_EQ(StandLogProb(nullptr, 0, 0.5), 0);
}

// Rounding can leave the cumulative sum of the probabilities just below a u
// close to 1; a trailing category of probability 0 must still not be chosen.
TEST(RandomProb, StandLogProbNeverPicksZeroProbability) {
  // After normalising, the first three probabilities add to a little less than the largest double
  // below 1, and -500 gives exactly 0, so only rounding could reach index 3.
  std::vector<double> w = {0.0, -0.3, -0.5, -500.0};
  const double u = std::nextafter(1.0, 0.0);
  EXPECT_EQ(StandLogProb(w.data(), 4, u), 2);
  EXPECT_EQ(w[3], 0.0);
  EXPECT_LT(w[0] + w[1] + w[2], u);  // the case really exercises the rounding
}

TEST(RandomProb, LogMvnMatchesIndependentNormals) {
  // Independent N(0,4) and N(0,0.5): inverse covariance diag(0.25, 2).
  const std::vector<std::vector<double>> Q = {{0.25, 0.0}, {0.0, 2.0}};
  const double x[2] = {1.0, -0.5};
  auto lognorm = [](double v, double var) { return -0.5 * std::log(2 * std::numbers::pi * var) - 0.5 * v * v / var; };
  // The last argument is the log-determinant of the covariance, here log(4 * 0.5). The sum of the
  // two univariate log densities is then the exact expected value.
  EXPECT_NEAR(logMVNfu(2, x, Q, std::log(4.0 * 0.5)), lognorm(1.0, 4.0) + lognorm(-0.5, 0.5), 1e-12);
  // Correlated case: the quadratic form uses the full matrix.
  const std::vector<std::vector<double>> Q2 = {{2.0, 0.5}, {0.5, 1.0}};
  const double y[2] = {1.0, 2.0};
  // y'Q2y = 2 + 2 * 0.5 * 1 * 2 + 1 * 4 = 8, so the result is -log(2 pi) - 0.5 * 0.3 - 0.5 * 8.
  EXPECT_NEAR(logMVNfu(2, y, Q2, 0.3), -std::log(2 * std::numbers::pi) - 0.15 - 4.0, 1e-12);
}

TEST(RandomProb, Haldane) {
  // Gives 0.5 * (1 - exp(-2 |d|)) for the distance d between the positions, with a floor of 1e-8.
  // A distance of 5e-9 would give about 5e-9 and is raised to that floor.
  EXPECT_EQ(haldane(101.25, 101.25), 1e-8);
  EXPECT_EQ(haldane(0.5, 0.5 + 5e-9), 1e-8);
  EXPECT_NEAR(haldane(0.1, 0.6), 0.5 * (1 - std::exp(-1.0)), 1e-15);
  EXPECT_EQ(haldane(0.6, 0.1), haldane(0.1, 0.6));
  // 0.5 * (1 - exp(-0.02)) = 0.00990066; large distances approach 0.5.
  EXPECT_NEAR(haldane(0.0, 0.01), 0.00990066, 1e-8);
  EXPECT_NEAR(haldane(0.0, 30.0), 0.5, 1e-15);
}

TEST(RandomProb, Poisson) {
  EXPECT_DOUBLE_EQ(DensPoisson(0, 2.0), std::exp(-2.0));
  EXPECT_DOUBLE_EQ(DensPoisson(3, 2.0), 8.0 / 6.0 * std::exp(-2.0));
  // lambda^k e^-lambda / k! with 0^0 taken as 1, so DensPoisson(0, 0) is 1.
  EXPECT_DOUBLE_EQ(DensPoisson(0, 0.0), 1.0);
  const double p20 = std::exp(20 * std::log(3.0) - 3.0 - std::lgamma(21.0));
  EXPECT_NEAR(DensPoisson(20, 3.0), p20, 1e-12 * p20);

  double one[1] = {-1};
  DistPoisson(0, "qtl", one, 4.0);
  EXPECT_EQ(one[0], 1.0);
  double out[3];
  // DistPoisson fills n + 1 terms normalised to sum 1. With lambda 1 the raw terms are
  // proportional to 1, 1 and 0.5, which sum to 2.5.
  DistPoisson(2, "qtl", out, 1.0);
  EXPECT_DOUBLE_EQ(out[0], 1.0 / 2.5);
  EXPECT_DOUBLE_EQ(out[1], 1.0 / 2.5);
  EXPECT_DOUBLE_EQ(out[2], 0.5 / 2.5);

  double zero[3];
  try {
    // e^-800 underflows a double to 0, so every term is 0 and there is nothing to normalise.
    DistPoisson(2, "fpm", zero, 800.0);  // every term underflows
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "\nError: zero density in testPoisson fpm");
    EXPECT_FALSE(e.to_stderr);
  }
}

TEST(RandomProb, SimpsonIndex) {
  std::vector<double> p = {1, 1, 2};
  // p is normalised in place to 0.25, 0.25 and 0.5, and the index is the sum of squares: 0.0625 +
  // 0.0625 + 0.25 = 0.375.
  EXPECT_DOUBLE_EQ(SimpsonIndex(3, p.data()), 0.375);
  EXPECT_EQ(p, (std::vector<double>{0.25, 0.25, 0.5}));
  std::vector<double> zero = {0, 0};
  // A zero total, a negative entry or an empty input returns -1.
  EXPECT_EQ(SimpsonIndex(2, zero.data()), -1.0);
  std::vector<double> neg = {1, -3};
  EXPECT_EQ(SimpsonIndex(2, neg.data()), -1.0);
  EXPECT_EQ(SimpsonIndex(0, nullptr), -1.0);
}
