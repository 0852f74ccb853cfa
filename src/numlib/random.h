// Random numbers and distributions: one Mersenne Twister generator owned by the
// run, the deviates the samplers draw, and deterministic probability helpers.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane {

// MT19937 with the normal spare deviate and the beta set-up cache. One
// instance per run, passed by reference to every sampler. Re-seeding leaves
// the spare deviate and the beta cache as they are.
class Rng {
 public:
  // Standard MT19937 seeding by the linear recurrence (multiplier 1812433253).
  void init_genrand(uint32_t s);
  // Standard MT19937 array seeding; key words count modulo 2^32.
  void init_by_array(const uint32_t* key, int key_length);
  // Next 32-bit output; an unseeded generator first seeds itself with 5489.
  uint32_t genrand_int32();
  // Uniform on the open interval (0,1): (genrand_int32() + 0.5) / 2^32.
  double genrand_real3();

  // State of the normal-deviate pair (gasdev) and of betdev's set-up.
  int iset = 0;
  float gset = 0.0f;
  struct BetaSetup {
    float olda = -1.0E37f, oldb = -1.0E37f;
    float a = 0, alpha = 0, b = 0, beta = 0, delta = 0, gamma = 0, k1 = 0, k2 = 0;
  } beta_setup;

 private:
  static constexpr int N = 624;
  uint32_t mt_[N] = {};
  int mti_ = N + 1;  // N + 1: never seeded
};

// Seeds the generator from the run seed (a negative seed counts as its absolute
// value) with init_by_array on the one-word key {iseed}, and returns the seed
// for the next run, in 0..999999. The generator is not re-seeded with it.
long long SeedRun(Rng& rng, long long iseed);

// Standard normal deviate (polar Box-Muller; the second value of each pair is
// kept as a spare for the next call).
float gasdev(Rng& rng);
// Gamma deviate of integer shape ia >= 1 and scale 1; fatal for ia < 1.
float gamdev(int ia, Rng& rng);
// Chi-square deviate with df > 0 degrees of freedom (any real df); fatal for
// df <= 0.
float chidev(float df, Rng& rng);
// Beta(aa, bb) deviate (Cheng's algorithms BB and BC); fatal for a shape
// below 1.0E-37.
float betdev(float aa, float bb, Rng& rng);
// Regularised incomplete beta function I_x(a, b) (a, b > 0, 0 <= x <= 1).
double BetaCdf(double x, double a, double b);
// Beta(a, b) truncated to (lo, hi), by inversion of the distribution
// function with the uniform u in (0,1): one draw, no rejection. When the
// interval holds no representable mass, the bound nearer the mode of the
// untruncated distribution is returned and degenerate is set.
double TruncatedBetaDraw(double a, double b, double lo, double hi, double u, bool& degenerate);

// Samples a category from unnormalised log-weights w[0..n-1] (overwritten with
// the probabilities) given a uniform u in (0,1). Returns 0 when n < 1 or when
// the weights cannot be normalised.
int StandLogProb(double* w, int n, double u);
// Log density of x under a zero-mean n-variate normal with inverse covariance
// Q and covariance log-determinant logdet.
double logMVNfu(int n, const double* x, const std::vector<std::vector<double>>& Q, double logdet);
// Haldane recombination fraction between two positions in Morgans (at least
// 1e-8).
double haldane(double p1, double p2);
// Poisson(lambda) probability of k.
double DensPoisson(int k, double lambda);
// Fills out[0..n] with the Poisson(lambda) distribution truncated to 0..n;
// fatal when every term is zero (name labels the message).
void DistPoisson(int n, const char* name, double* out, double lambda);
// Normalises p[0..n-1] in place and returns the sum of squared proportions, or
// -1 when n <= 0 or the sum is not positive.
double SimpsonIndex(int n, double* p);

}  // namespace morvane
