#include "numlib/random.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numlib/format.h"

namespace morvane {

// ---------------------------------------------------------------------------
// MT19937

namespace {
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;
}  // namespace

void Rng::init_genrand(uint32_t s) {
  mt_[0] = s;
  for (int i = 1; i < N; ++i) {
    mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  }
  mti_ = N;
}

void Rng::init_by_array(const uint32_t* key, int key_length) {
  init_genrand(19650218U);
  int i = 1;
  int j = 0;
  for (int k = std::max(N, key_length); k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<uint32_t>(j);
    ++i;
    ++j;
    if (i >= N) {
      mt_[0] = mt_[N - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int k = N - 1; k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
    ++i;
    if (i >= N) {
      mt_[0] = mt_[N - 1];
      i = 1;
    }
  }
  mt_[0] = 0x80000000U;  // non-zero initial state
  mti_ = N;
}

uint32_t Rng::genrand_int32() {
  if (mti_ >= N) {
    if (mti_ == N + 1) init_genrand(5489U);
    // Regenerate the whole block of N words.
    int kk = 0;
    for (; kk < N - kM; ++kk) {
      uint32_t y = (mt_[kk] & kUpperMask) | (mt_[kk + 1] & kLowerMask);
      mt_[kk] = mt_[kk + kM] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
    }
    for (; kk < N - 1; ++kk) {
      uint32_t y = (mt_[kk] & kUpperMask) | (mt_[kk + 1] & kLowerMask);
      mt_[kk] = mt_[kk + (kM - N)] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
    }
    uint32_t y = (mt_[N - 1] & kUpperMask) | (mt_[0] & kLowerMask);
    mt_[N - 1] = mt_[kM - 1] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
    mti_ = 0;
  }
  uint32_t y = mt_[mti_++];
  // Tempering.
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

double Rng::genrand_real3() {
  return (static_cast<double>(genrand_int32()) + 0.5) * (1.0 / 4294967296.0);
}

long long SeedRun(Rng& rng, long long iseed) {
  // Unsigned negation keeps the most negative value defined; the key word
  // holds the seed modulo 2^32.
  unsigned long long mag = iseed < 0 ? 0ULL - static_cast<unsigned long long>(iseed)
                                     : static_cast<unsigned long long>(iseed);
  const uint32_t key[1] = {static_cast<uint32_t>(mag)};
  rng.init_by_array(key, 1);
  double u1 = rng.genrand_real3();
  double u2 = rng.genrand_real3();
  return static_cast<int>(u2 * (u1 * 1000000.0));
}

// ---------------------------------------------------------------------------
// Deviates. They work in single precision: every uniform and intermediate is
// rounded to float, as the samplers' results were calibrated with.

namespace {

// Uniform on (0,1) rounded to float.
inline float ranf(Rng& rng) { return static_cast<float>(rng.genrand_real3()); }

// Gamma(shape, 1) deviate for any real shape > 0 (Marsaglia and Tsang's
// squeeze method; a shape below 1 is boosted to shape + 1 and scaled back by
// U^(1/shape)). Serves chidev for non-integer degrees of freedom.
double gamma_real(double shape, Rng& rng) {
  double boost = 1.0;
  if (shape < 1.0) {
    boost = std::pow(rng.genrand_real3(), 1.0 / shape);
    shape += 1.0;
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x = gasdev(rng);
    double v = 1.0 + c * x;
    if (v <= 0.0) continue;
    v = v * v * v;
    double u = rng.genrand_real3();
    double x2 = x * x;
    if (u < 1.0 - 0.0331 * x2 * x2) return boost * d * v;
    if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return boost * d * v;
  }
}

}  // namespace

float gasdev(Rng& rng) {
  if (rng.iset) {
    rng.iset = 0;
    return rng.gset;
  }
  float c1, c2, rsq;
  do {
    c1 = static_cast<float>(2.0 * rng.genrand_real3() - 1.0);
    c2 = static_cast<float>(2.0 * rng.genrand_real3() - 1.0);
    rsq = c1 * c1 + c2 * c2;
  } while (rsq >= 1.0f || rsq == 0.0f);
  const double r = rsq;
  const float fac = static_cast<float>(std::sqrt(-2.0 * std::log(r) / r));
  rng.gset = c1 * fac;
  rng.iset = 1;
  return c2 * fac;
}

float gamdev(int ia, Rng& rng) {
  if (ia < 1) fatal("Error in routine gamdev");
  if (ia < 6) {
    // Sum of ia exponentials as minus the log of a product of uniforms.
    float x = 1.0f;
    for (int j = 0; j < ia; ++j) x = static_cast<float>(x * rng.genrand_real3());
    return static_cast<float>(-std::log(static_cast<double>(x)));
  }
  // Rejection from a Cauchy-like comparison function.
  const float am = static_cast<float>(ia - 1);
  const float s = static_cast<float>(std::sqrt(2.0 * am + 1.0));
  float x, y, e;
  do {
    do {
      float c1, c2;
      do {
        c1 = static_cast<float>(2.0 * rng.genrand_real3() - 1.0);
        c2 = static_cast<float>(2.0 * rng.genrand_real3() - 1.0);
      } while (c1 * c1 + c2 * c2 > 1.0f || c1 == 0.0f);
      y = c2 / c1;
      x = s * y + am;
    } while (x <= 0.0f);
    e = static_cast<float>((1.0 + static_cast<double>(y) * y) *
                           std::exp(am * std::log(static_cast<double>(x) / am) - static_cast<double>(s) * y));
  } while (ranf(rng) > e);
  return x;
}

float chidev(float df, Rng& rng) {
  if (df <= 0.0f) fatal_stderr(" DF <= 0 in CHIDEV - ABORT\n Value of DF: %16.6E\n", static_cast<double>(df));
  const double half = 0.5 * df;
  if (df == std::floor(df) && half < 1.0e9) {
    // Integer df: the even part is a gamma of integer order (so even df draw
    // exactly as 2 * gamdev(df/2)), an odd unit adds a squared normal.
    const int k = static_cast<int>(half);
    float chi = k > 0 ? 2.0f * gamdev(k, rng) : 0.0f;
    if (df - 2.0f * static_cast<float>(k) > 0.5f) {
      const float z = gasdev(rng);
      chi += z * z;
    }
    return chi;
  }
  return static_cast<float>(2.0 * gamma_real(half, rng));
}

// Cheng's beta algorithms BB (both shapes above 1) and BC (otherwise). The
// set-up depends only on (aa, bb) and is kept in rng.beta_setup between calls.
float betdev(float aa, float bb, Rng& rng) {
  constexpr double expmax = 87.49823;
  constexpr double infnty = 1.0E38;
  constexpr double minlog = 1.0E-37;
  Rng::BetaSetup& st = rng.beta_setup;

  const bool qsame = st.olda == aa && st.oldb == bb;
  if (!qsame) {
    if (aa < minlog || bb < minlog) {
      fatal_stderr(" AA or BB < 1.0E-37 in GENBET - Abort!\n AA: %16.6E BB %16.6E\n", static_cast<double>(aa),
                   static_cast<double>(bb));
    }
    st.olda = aa;
    st.oldb = bb;
  }

  // w = a * exp(v) with the overflow guards of both algorithms.
  auto a_exp_v = [&](float a, float v) -> float {
    if (a > 1.0f) {
      if (v > expmax) return static_cast<float>(infnty);
      float w = static_cast<float>(std::exp(static_cast<double>(v)));
      if (w > infnty / a) return static_cast<float>(infnty);
      return w * a;
    }
    if (v <= expmax) return static_cast<float>(a * std::exp(static_cast<double>(v)));
    float w = static_cast<float>(v + std::log(static_cast<double>(a)));
    if (w > expmax) return static_cast<float>(infnty);
    return static_cast<float>(std::exp(static_cast<double>(w)));
  };
  auto logit = [](float beta, float u1) -> float {
    return static_cast<float>(beta * std::log(u1 / (1.0 - u1)));
  };

  float w;
  if (std::min(aa, bb) > 1.0f) {
    // Algorithm BB.
    if (!qsame) {
      st.a = std::min(aa, bb);
      st.b = std::max(aa, bb);
      st.alpha = st.a + st.b;
      st.beta = static_cast<float>(std::sqrt((st.alpha - 2.0) / (2.0 * st.a * st.b - st.alpha)));
      st.gamma = static_cast<float>(st.a + 1.0 / st.beta);
    }
    for (;;) {
      const float u1 = ranf(rng);
      const float u2 = ranf(rng);
      const float v = logit(st.beta, u1);
      w = a_exp_v(st.a, v);
      const float z = u1 * u1 * u2;
      const float r = static_cast<float>(st.gamma * v - 1.3862944);
      const float s = st.a + r - w;
      if (s + 2.609438 >= 5.0 * z) break;
      const float t = static_cast<float>(std::log(static_cast<double>(z)));
      if (s > t) break;
      const double ratio = st.alpha / (static_cast<double>(st.b) + w);
      if (ratio < minlog) continue;
      if (r + st.alpha * std::log(ratio) < t) continue;
      break;
    }
  } else {
    // Algorithm BC.
    if (!qsame) {
      st.a = std::max(aa, bb);
      st.b = std::min(aa, bb);
      st.alpha = st.a + st.b;
      st.beta = static_cast<float>(1.0 / st.b);
      st.delta = static_cast<float>(1.0 + st.a - st.b);
      st.k1 = static_cast<float>(st.delta * (0.0138889 + 0.0416667 * st.b) / (st.a * st.beta - 0.777778));
      st.k2 = static_cast<float>(0.25 + (0.5 + 0.25 / st.delta) * st.b);
    }
    for (;;) {
      const float u1 = ranf(rng);
      const float u2 = ranf(rng);
      float z;
      if (u1 < 0.5f) {
        const float y = u1 * u2;
        z = u1 * y;
        if (0.25 * u2 + z - y >= st.k1) continue;
      } else {
        z = u1 * u1 * u2;
        if (z <= 0.25f) {
          w = a_exp_v(st.a, logit(st.beta, u1));
          break;
        }
        if (z >= st.k2) continue;
      }
      const float v = logit(st.beta, u1);
      w = a_exp_v(st.a, v);
      const double ratio = st.alpha / (static_cast<double>(st.b) + w);
      if (ratio < minlog) continue;
      if (st.alpha * (std::log(ratio) + v) - 1.3862944 < std::log(static_cast<double>(z))) continue;
      break;
    }
  }
  return aa == st.a ? w / (st.b + w) : st.b / (st.b + w);
}

// ---------------------------------------------------------------------------
// Deterministic probability helpers (double precision).

int StandLogProb(double* w, int n, double u) {
  if (n < 1) return 0;
  double m = -1000000.0;
  for (int i = 0; i < n; ++i) m = std::max(m, w[i]);
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    w[i] -= m;
    if (w[i] > -140.0) {
      // exp(0) is 1 exactly: the largest weight needs no call.
      w[i] = w[i] == 0.0 ? 1.0 : std::exp(w[i]);
      total += w[i];
    } else {
      w[i] = 0.0;
    }
  }
  if (!(total > 0.0)) return 0;
  for (int i = 0; i < n; ++i) w[i] /= total;
  // Largest k with u > w[0] + ... + w[k-1]. Categories of probability zero
  // are never chosen, even when rounding leaves the cumulative sum just
  // below u at the end of the list.
  int k = 0;
  double cum = 0.0;
  for (int i = 0; i < n; ++i) {
    if (w[i] > 0.0 && u > cum) k = i;
    cum += w[i];
  }
  return k;
}

double logMVNfu(int n, const double* x, const std::vector<std::vector<double>>& Q, double logdet) {
  double quad = 0.0;
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += Q[i][j] * x[j];
    quad += x[i] * row;
  }
  return -0.5 * n * 1.83787706640935 - 0.5 * logdet - 0.5 * quad;
}

double haldane(double p1, double p2) {
  const double d = std::fabs(p2 - p1);
  if (d <= 1e-8) return 1e-8;
  return 0.5 * (1.0 - std::exp(-2.0 * d));
}

double DensPoisson(int k, double lambda) {
  double fact = 1.0;
  for (int i = 2; i <= k; ++i) fact *= i;
  return std::pow(lambda, k) * (1.0 / fact) * std::exp(-lambda);
}

void DistPoisson(int n, const char* name, double* out, double lambda) {
  std::vector<double> p(static_cast<size_t>(n) + 1);
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    out[i] = 0.0;
    p[i] = DensPoisson(i, lambda);
    sum += p[i];
  }
  if (sum == 0.0) fatal("\nError: zero density in testPoisson %s", name);
  for (int i = 0; i <= n; ++i) out[i] = p[i] / sum;
}

double SimpsonIndex(int n, double* p) {
  if (n <= 0) return -1.0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += p[i];
  if (sum <= 0.0) return -1.0;
  double index = 0.0;
  for (int i = 0; i < n; ++i) {
    p[i] /= sum;
    index += p[i] * p[i];
  }
  return index;
}

}  // namespace morvane

namespace morvane {

namespace {

// Continued fraction of the incomplete beta function (modified Lentz).
double BetaContinuedFraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300, kEps = 1e-15;
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0, d = 1.0 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < kEps) break;
  }
  return h;
}

}  // namespace

double BetaCdf(double x, double a, double b) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double lnfront = std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(lnfront) * BetaContinuedFraction(a, b, x) / a;
  return 1.0 - std::exp(lnfront) * BetaContinuedFraction(b, a, 1.0 - x) / b;
}

double TruncatedBetaDraw(double a, double b, double lo, double hi, double u, bool& degenerate) {
  degenerate = false;
  lo = std::max(lo, 0.0);
  hi = std::min(hi, 1.0);
  // Work in the tail that keeps precision: when the mass lies mostly below
  // the interval the lower distribution function is close to 1 there, so the
  // upper one (I_{1-x}(b, a)) is used; otherwise the lower one. No difference
  // of two numbers close to 1 is taken.
  const bool upper_tail = a / (a + b) < 0.5 * (lo + hi);
  auto tail = [&](double x) { return upper_tail ? BetaCdf(1.0 - x, b, a) : BetaCdf(x, a, b); };
  const double t_lo = tail(lo), t_hi = tail(hi);
  const double mass = std::fabs(t_hi - t_lo);
  if (!(mass > 1e-300) || !std::isfinite(mass)) {
    degenerate = true;
    return upper_tail ? lo : hi;
  }
  // Target of the monotone tail function; bisection on (lo, hi).
  const double target = t_lo + u * (t_hi - t_lo);
  double left = lo, right = hi;
  for (int it = 0; it < 100 && right - left > 1e-13; ++it) {
    const double mid = 0.5 * (left + right);
    const double v = tail(mid);
    // lower tail increases with x, upper tail decreases
    const bool below = upper_tail ? v > target : v < target;
    if (below)
      left = mid;
    else
      right = mid;
  }
  return 0.5 * (left + right);
}

}  // namespace morvane
