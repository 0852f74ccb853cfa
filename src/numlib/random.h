// Random numbers and distributions: one Mersenne Twister generator owned by the
// run, the deviates the samplers draw, and deterministic probability helpers.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace morvane {

// MT19937 with the normal spare deviate and the beta set-up cache. One
// instance per run, passed by reference to every sampler.
class Rng {
 public:
  void init_genrand(uint32_t s);
  void init_by_array(const uint32_t* key, int key_length);
  uint32_t genrand_int32();
  // Uniform on the open interval (0,1).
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
// value) and returns the seed for the next run, in 0..999999.
long long SeedRun(Rng& rng, long long iseed);

float gasdev(Rng& rng);
float gamdev(int ia, Rng& rng);
float chidev(float df, Rng& rng);
float betdev(float aa, float bb, Rng& rng);

// Samples a category from unnormalised log-weights w[0..n-1] (overwritten with
// the probabilities) given a uniform u.
int StandLogProb(double* w, int n, double u);
double logMVNfu(int n, const double* x, const std::vector<std::vector<double>>& Q, double logdet);
double haldane(double p1, double p2);
double DensPoisson(int k, double lambda);
// Fills out[0..n] with the Poisson(lambda) distribution truncated to 0..n.
void DistPoisson(int n, const char* name, double* out, double lambda);
double SimpsonIndex(int n, double* p);

}  // namespace morvane
