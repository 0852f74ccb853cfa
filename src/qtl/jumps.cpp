// Reversible jumps over the number of QTL. The marginal scheme (joint effect
// draws, codes 0, 4 and 5) integrates the overall means and all effects out
// of the normal linear model and judges births, deaths and moves by marginal
// likelihoods, then redraws every effect from the kept model's posterior.
// The effect-proposal scheme (codes 1 to 3) proposes a new QTL's effects
// from a narrow normal (or uniform) distribution and judges by the residual
// likelihood.
//
// In both schemes a new QTL's position comes from the map prior, its allele
// frequencies from their uniform prior, its founder alleles from the
// frequencies and its origins from the markers alone, so those proposal
// densities cancel against the prior.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "qtl/clusters.h"
#include "qtl/locations_fibd.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

constexpr double kNegInf = -1e300;

bool Phenotyped(const IndivRecord& ind) { return !ind.y_status.empty() && ind.y_status[0] != 9; }

void AddAllQTL(Run& run) {
  for (size_t q = 0; q < run.gene.size(); ++q)
    if (run.gene[q].status != 0) AddQTL(run, static_cast<int>(q));
}
void SubAllQTL(Run& run) {
  for (size_t q = 0; q < run.gene.size(); ++q)
    if (run.gene[q].status != 0) SubQTL(run, static_cast<int>(q));
}

// Frees slot q after a rejected birth or an accepted death.
void EmptySlot(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  g.status = 0;
  g.pos = 0.0;
  g.interval = -2;
  g.chrom = -1;
}

// After a joint draw: the sign convention (additive effect of the first
// trait not negative, by relabelling the alleles) and the genotype means of
// every QTL in the model.
void AfterJointDraw(Run& run) {
  for (size_t q = 0; q < run.gene.size(); ++q) {
    if (run.gene[q].status == 0) continue;
    if (run.par.addGENE != 0 && run.par.n_traits > 0 && run.gene[q].gtp_par[1][0] < 0.0)
      SwitchSignQTL(run, static_cast<int>(q));
    GtpPar2GtpMeanAll(run, static_cast<int>(q));
  }
}

double LogLambda(const RunParams& par) { return par.priorQTL > 0.0 ? std::log(par.priorQTL) : 0.0; }
double LogCount(const RunParams& par, int k) { return par.priorQTL > 0.0 ? std::log(static_cast<double>(k)) : 0.0; }

// Sum of log residual densities of the phenotyped individuals (working
// phenotypes as they stand).
double ResidualLogLik(const Run& run) {
  const RunParams& par = run.par;
  double w = 0.0;
  for (const IndivRecord& ind : run.obs) {
    if (!Phenotyped(ind)) continue;
    w += logMVNfu(par.n_traits, ind.y.data(), par.var_err_inv, par.logdet_var_err);
  }
  return w;
}

// Residual log-likelihood with the genotype means of QTL q taken off
// (sign -1) or put back (+1) the working phenotypes.
double ResidualLogLikShifted(const Run& run, int q, double sign) {
  const RunParams& par = run.par;
  const GeneRecord& g = run.gene[us(q)];
  const int T = par.n_traits;
  double r[64];
  double w = 0.0;
  for (size_t k = 0; k < run.obs.size(); ++k) {
    const IndivRecord& ind = run.obs[k];
    if (!Phenotyped(ind)) continue;
    for (int t = 0; t < T && t < 64; ++t) r[t] = ind.y[us(t)] + sign * g.gtp_mean[us(g.genotype[k])][us(t)];
    w += logMVNfu(T, r, par.var_err_inv, par.logdet_var_err);
  }
  return w;
}

void DebugHeader(Run& run, std::ostream& os) {
  os << strfmt("\n\n----- mcmcI %d -----\n", run.par.iteration) << strfmt("%10s", "mu");
  for (const GeneRecord& g : run.gene)
    if (g.status != 0) os << strfmt("%10.2lf", g.pos);
  os << "\n";
}

void DebugMatrix(std::ostream& os, const char* name, const dmatrix& M, int n, int m) {
  os << name;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) os << strfmt("%10.4lf", M[us(i)][us(j)]);
    os << "\n";
  }
}

void DebugRatio(std::ostream& os, const char* label, double old_v, double new_v) {
  os << strfmt("\n%12.5lf %12.5lf  %12.5lf", old_v, new_v, new_v - old_v) << strfmt("%20s", label);
}

}  // namespace

int ProposeBirthQTL(Run& run, int& rank) {
  rank = 0;
  for (size_t s = 0; s < run.gene.size(); ++s) {
    if (run.gene[s].status == 0) {
      run.gene[s].status = 1;
      return static_cast<int>(s);
    }
    ++rank;
  }
  // A gene set whose slots grow with the genes born (the finite polygenic
  // model) adds one below its slot limit.
  const int s = AppendGeneSlot(run);
  if (s >= 0) run.gene[static_cast<size_t>(s)].status = 1;
  return s;
}

int ProposeDeathQTL(Run& run, int& rank) {
  const int k = CountQTLInModel(run);
  rank = 0;
  if (k <= 0) return -1;
  const double u = run.rng.genrand_real3();
  int pick = 0;
  for (int i = 0; i < k; ++i)
    if (u > static_cast<double>(i) / k) pick = i;
  for (size_t s = 0; s < run.gene.size(); ++s) {
    if (run.gene[s].status == 0) continue;
    if (rank == pick) {
      run.gene[s].status = 0;
      return static_cast<int>(s);
    }
    ++rank;
  }
  return -1;
}

bool ProposeBirthQTLparam(Run& run, int q, int short_range) {
  const Boundaries& bd = run.boundary;
  GeneRecord& g = run.gene[us(q)];
  for (dvector& row : g.allele_freq) {
    double x = 0.5;
    if (bd.freq_upper - bd.freq_lower > 0.2) x = bd.freq_lower + run.rng.genrand_real3() * (bd.freq_upper - bd.freq_lower);
    row[0] = x;
    row[1] = 1.0 - x;
  }
  if (run.mendelian_gene_set) {
    // No position: founder alleles from the frequencies, origins from
    // Mendelian transmission.
    SampleAlleleFounderPrior(run, q);
    SampleAlleleOrigin(run, q, 0);
    return true;
  }
  if (short_range == 1) {
    g.pos = NewLocation(run, q, g.pos);
    g.interval = FindQtlInterval(run, g.chrom, g.pos);
  } else {
    SamplePriorQtlLocation(run, q);
  }
  if (!DistanceRuleHolds(run, q, g.pos)) return false;
  if (!run.FIBD.empty()) {
    // Clusters exist only at the founder-IBD positions: a location without a
    // usable one is no valid proposal.
    const int p = SampleFIBDpos(run, q);
    if (p <= 0) return false;
    g.fibd_pos = p;
    SampleAlleleFounderPrior_FIBD(run, q);
  } else {
    SampleAlleleFounderPrior(run, q);
  }
  ReMergeQTL(run, q);
  SampleAlleleOrigin(run, q, 0);
  return true;
}

int RemoveColRowXRX(dmatrix& M, int c, int rank, int c_after, int m, int T) {
  const int n = T * c;
  int d = 0;
  for (int i = 0; i < n; ++i) {
    const int ci = i % c;
    if (ci >= 1 + m * rank && ci < 1 + m * (rank + 1)) continue;
    int e = 0;
    for (int j = 0; j < n; ++j) {
      const int cj = j % c;
      if (cj >= 1 + m * rank && cj < 1 + m * (rank + 1)) continue;
      M[us(d)][us(e)] = M[us(i)][us(j)];
      ++e;
    }
    ++d;
  }
  if (d != T * c_after) {
    return -1;
  }
  return 0;
}

int RemoveRowXRy(dvector& v, int c, int rank, int c_after, int m, int T) {
  const int n = T * c;
  int d = 0;
  for (int i = 0; i < n; ++i) {
    const int ci = i % c;
    if (ci >= 1 + m * rank && ci < 1 + m * (rank + 1)) continue;
    v[us(d++)] = v[us(i)];
  }
  return d == T * c_after ? 0 : -1;
}

namespace {

// Marginal score parts of the model whose normal equations are in XRX/XRy
// (order n); XRX becomes the Cholesky factor of the posterior covariance and
// mean the posterior mean.
QtlPosterior Posterior(Run& run, dmatrix& XRX, const dvector& XRy, int n, dvector& mean, const char* warning,
                       int& rc) {
  QtlPosterior post;
  rc = QtlPosteriorFromNormal(run, XRX, XRy, n, mean, post, warning, run.par.iteration + 1);
  return post;
}

// The two models of a birth or death: the larger holds all k + 1 QTL of the
// design in run.mv.X (n rows), the smaller lacks the QTL of `rank`. Both
// normal equations come from one design; the smaller's by deleting that
// QTL's rows and columns. Posteriors (factors and means) go to the given
// arrays.
struct JumpModels {
  QtlPosterior large, small;
  double S_large = 0.0, S_small = 0.0;
  bool ok = false;
};
JumpModels ScoreJump(Run& run, int n, int k, int rank, dmatrix& XRXl, dvector& XRyl, dvector& CPMl, dmatrix& V0Al,
                     dmatrix& V0Dl, dmatrix& XRXs, dvector& XRys, dvector& CPMs, dmatrix& V0As, dmatrix& V0Ds,
                     const char* warning) {
  const int T = run.par.n_traits;
  const int m = QtlColumnsPerQTL(run.par);
  const int c_large = m * (k + 1) + 1, c_small = m * k + 1;
  QtlPriorPrecisions(run, k + 1, V0Al, V0Dl);
  QtlPriorPrecisions(run, k, V0As, V0Ds);
  QtlNormalEquations(run, n, c_large, V0Al, V0Dl, XRXl, XRyl);
  // The smaller model shares the data part (X'X R^-1 and the right-hand
  // side) of the larger: one pass over the records serves both, and only the
  // prior precisions of the gene columns differ (V/k against V/(k+1)).
  const int order = T * c_large;
  for (int i = 0; i < order; ++i) {
    std::copy(XRXl[us(i)].begin(), XRXl[us(i)].begin() + order, XRXs[us(i)].begin());
    XRys[us(i)] = XRyl[us(i)];
  }
  for (int j = 1; j < c_large; ++j) {
    const bool additive = m == 2 ? (j - 1) % 2 == 0 : run.par.addGENE != 0;
    const dmatrix& Vl = additive ? V0Al : V0Dl;
    const dmatrix& Vs = additive ? V0As : V0Ds;
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) XRXs[us(t * c_large + j)][us(u * c_large + j)] += Vs[us(t)][us(u)] - Vl[us(t)][us(u)];
  }
  if (RemoveColRowXRX(XRXs, c_large, rank, c_small, m, T) != 0)
    oprintf(run.con(), "\n ERROR in removal of cols&rows in 'RemoveColRowXRX()'");
  if (RemoveRowXRy(XRys, c_large, rank, c_small, m, T) != 0)
    oprintf(run.con(), "\n ERROR in removal of rows in 'RemoveRowXRy()'");
  JumpModels out;
  int rc_large = 0, rc_small = 0;
  out.large = Posterior(run, XRXl, XRyl, T * c_large, CPMl, warning, rc_large);
  out.small = Posterior(run, XRXs, XRys, T * c_small, CPMs, warning, rc_small);
  out.S_large = QtlMarginalScore(LogDetPriorCovQTL(run, k + 1), out.large);
  out.S_small = QtlMarginalScore(LogDetPriorCovQTL(run, k), out.small);
  out.ok = rc_large == 0 && rc_small == 0;
  return out;
}

void DebugJump(Run& run, const char* file, const char* prior_label, double prior_old, double prior_new,
               const QtlPosterior& old_m, const QtlPosterior& new_m, double S_old, double S_new, int k_old, int k_new,
               int c, double lnA, double u, int accepted, const long long counters[2]) {
  std::ofstream log(run.work_path(file), std::ios::app);
  DebugHeader(run, log);
  DebugMatrix(log, "XX\n", run.mv.XX, c, c);
  log << "\n      g_h[0]      g_h[1]";
  DebugRatio(log, prior_label, prior_old, prior_new);
  DebugRatio(log, "det(G) '20060508'", 0.5 * LogDetPriorCovQTL(run, k_old), 0.5 * LogDetPriorCovQTL(run, k_new));
  DebugRatio(log, "det(XRX_G)", 0.5 * old_m.logdetV, 0.5 * new_m.logdetV);
  DebugRatio(log, "b'(XRX_G)b", 0.5 * old_m.quad, 0.5 * new_m.quad);
  log << strfmt("\n\n%12.5lf %12.5lf  %12.5lf", S_old, S_new, lnA) << "sum" << strfmt("\nlog(A) %12.5lf", lnA)
      << strfmt("\nlog(xk)%12.5lf", std::log(u)) << strfmt("%8d %lld %lld", accepted, counters[0], counters[1]);
}

}  // namespace

int RJSbirthQTL(Run& run) {
  RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  const int m = QtlColumnsPerQTL(par);
  const int k = CountQTLInModel(run);
  AddAllQTL(run);
  AddOverallMean(run);
  int rank = 0;
  const int q = ProposeBirthQTL(run, rank);
  int accepted = 0;
  if (q >= 0 && ProposeBirthQTLparam(run, q, 0)) {
    ReserveMVarrays(run, k + 1);
    const int n = LoadQtlPhenotypes(run, mv.Y);
    const JumpModels j = ScoreJump(run, n, k, rank, mv.XRXn, mv.XRyn, mv.CPMn, mv.V0An, mv.V0Dn, mv.XRXo, mv.XRyo,
                                   mv.CPMo, mv.V0Ao, mv.V0Do, "\nWarning Cholesky DC in 'RJSbirthQTL()'");
    const double lnA = (LogLambda(par) + j.S_large) - (LogCount(par, k + 1) + j.S_small);
    const double u = run.rng.genrand_real3();
    accepted = j.ok && std::log(u) <= std::min(0.0, lnA);
    if (run.RJSdebug == 1)
      DebugJump(run, "RJSbirth.log", "prior ", LogCount(par, k + 1), LogLambda(par), j.small, j.large, j.S_small,
                j.S_large, k, k + 1, m * (k + 1) + 1, lnA, u, accepted, &run.acc.acc_RJqtl[2]);
    if (accepted) {
      DrawQtlCoefficients(run, mv.XRXn, mv.CPMn, T * (m * (k + 1) + 1), mv.CPM);
      Beta2GtpPar(run, k + 1, mv.CPM);
      AfterJointDraw(run);
      par.n_qtl = k + 1;
    }
  }
  if (!accepted && q >= 0) {
    EmptySlot(run, q);
    ReMergeQTL(run, -1);
  }
  SubAllQTL(run);
  SubOverallMean(run);
  return accepted;
}

int RJSdeathQTL(Run& run) {
  RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  const int m = QtlColumnsPerQTL(par);
  const int k = CountQTLInModel(run);
  if (k <= 0) return 0;
  AddAllQTL(run);
  AddOverallMean(run);
  ReserveMVarrays(run, k);
  const int n = LoadQtlPhenotypes(run, mv.Y);
  int rank = 0;
  const int q = ProposeDeathQTL(run, rank);
  if (q < 0) {
    SubAllQTL(run);
    SubOverallMean(run);
    return 0;
  }
  // The larger model (the normal equations of the cross-product cache) is
  // the one with the candidate still in it; its slot empties on acceptance.
  run.gene[us(q)].status = 1;
  const JumpModels j = ScoreJump(run, n, k - 1, rank, mv.XRXo, mv.XRyo, mv.CPMo, mv.V0Ao, mv.V0Do, mv.XRXn, mv.XRyn,
                                 mv.CPMn, mv.V0An, mv.V0Dn, "\nWarning Cholesky DC in 'RJSdeathQTL()'");
  const double lnA = (LogCount(par, k) + j.S_small) - (LogLambda(par) + j.S_large);
  const double u = run.rng.genrand_real3();
  const int accepted = j.ok && std::log(u) <= std::min(0.0, lnA);
  if (run.RJSdebug == 1)
    DebugJump(run, "RJSdeath.log", "prior", LogLambda(par), LogCount(par, k), j.large, j.small, j.S_large, j.S_small,
              k, k - 1, m * k + 1, lnA, u, accepted, &run.acc.acc_RJqtl[0]);
  if (accepted) {
    EmptySlot(run, q);
    ReMergeQTL(run, -1);
    DrawQtlCoefficients(run, mv.XRXn, mv.CPMn, T * (m * (k - 1) + 1), mv.CPM);
    Beta2GtpPar(run, k - 1, mv.CPM);
    par.n_qtl = k - 1;
    AfterJointDraw(run);
  } else {
    run.gene[us(q)].status = 1;
  }
  SubAllQTL(run);
  SubOverallMean(run);
  return accepted;
}

namespace {

// The state a move may have to restore.
void SaveSlot(Run& run, int q, GeneRecord& keep) {
  const GeneRecord& g = run.gene[us(q)];
  keep.pos = g.pos;
  keep.interval = g.interval;
  keep.chrom = g.chrom;
  keep.fibd_pos = g.fibd_pos;
  keep.allele_freq = g.allele_freq;  // rows keep their capacity after the first move
  copy_gene1(run, q, 0);
}
void RestoreSlot(Run& run, int q, const GeneRecord& keep) {
  GeneRecord& g = run.gene[us(q)];
  g.pos = keep.pos;
  g.interval = keep.interval;
  g.chrom = keep.chrom;
  g.fibd_pos = keep.fibd_pos;
  for (size_t r = 0; r < g.allele_freq.size(); ++r) g.allele_freq[r] = keep.allele_freq[r];
  copy_gene1(run, q, 1);
  ReMergeQTL(run, q);
}

int PickQtlInModel(Run& run) {
  const int k = CountQTLInModel(run);
  if (k <= 0) return -1;
  const double u = run.rng.genrand_real3();
  int pick = 0;
  for (int i = 0; i < k; ++i)
    if (u > static_cast<double>(i) / k) pick = i;
  for (size_t s = 0; s < run.gene.size(); ++s)
    if (run.gene[s].status != 0 && pick-- == 0) return static_cast<int>(s);
  return -1;
}

}  // namespace

int RJSmoveQTL(Run& run, int q, int short_range) {
  RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  const int m = QtlColumnsPerQTL(par);
  const int k = CountQTLInModel(run);
  if (k <= 0) return 0;
  if (q < 0) q = PickQtlInModel(run);
  if (q < 0) return 0;
  GeneRecord& g = run.gene[us(q)];
  const int record = short_range == 1 ? 3 : 4;
  GeneRecord& keep = run.mv.move_keep;
  const int I0 = g.interval;

  if (run.QTLeffectsMV == 0.0) {
    // Per-QTL effects: the move keeps them and proposes new position,
    // frequencies, founder alleles and origins, judged by the phenotypes
    // under the effects the QTL has.
    AddQTL(run, q);
    YPenetProb(run, q);
    double L_old = PhenotypeLogLik(run, q);
    SaveSlot(run, q, keep);
    const bool valid = ProposeBirthQTLparam(run, q, short_range);
    const int I1 = g.interval;
    double L_new = kNegInf;
    if (valid) {
      L_new = PhenotypeLogLik(run, q);
      if (short_range == 1) {
        L_old += IntervalLogDensity(run, I0);
        L_new += IntervalLogDensity(run, I1);
      }
    }
    const double u = run.rng.genrand_real3();
    const bool accept = valid && std::log(u) <= std::min(0.0, L_new - L_old);
    long long* c = run.acc.acc_pos[record];
    ++c[0];
    if (I1 != I0) ++c[2];
    if (accept) {
      ++c[1];
      if (I1 != I0) ++c[3];
      if (par.n_matings > 0 && !run.FinalProg.empty()) SampleFinProgOrigin(run, q, 1);
    } else {
      RestoreSlot(run, q, keep);
    }
    SubQTL(run, q);
    return accept ? 1 : 0;
  }

  AddAllQTL(run);
  AddOverallMean(run);
  ReserveMVarrays(run, k);
  const int c = m * k + 1;
  QtlPriorPrecisions(run, k, mv.V0A, mv.V0D);
  const int n = LoadQtlPhenotypes(run, mv.Y);
  QtlNormalEquations(run, n, c, mv.V0A, mv.V0D, mv.XRXo, mv.XRyo);
  int rc_old = 0, rc_new = 0;
  const QtlPosterior po = Posterior(run, mv.XRXo, mv.XRyo, T * c, mv.CPMo, "\nWarning Cholesky DC in 'LongRangeUpdateQTL()'", rc_old);
  SaveSlot(run, q, keep);
  const bool valid = ProposeBirthQTLparam(run, q, short_range);
  const int I1 = g.interval;
  bool accept = false;
  QtlPosterior pn;
  double lnA = kNegInf;
  if (valid) {
    QtlNormalEquations(run, n, c, mv.V0A, mv.V0D, mv.XRXn, mv.XRyn);
    pn = Posterior(run, mv.XRXn, mv.XRyn, T * c, mv.CPMn, "\nWarning Cholesky DC in 'LongRangeUpdateQTL()'", rc_new);
    lnA = (0.5 * pn.logdetV + 0.5 * pn.quad) - (0.5 * po.logdetV + 0.5 * po.quad);
    // A random walk is no draw from the position prior: its interval
    // densities enter the ratio.
    if (short_range == 1) lnA += IntervalLogDensity(run, I1) - IntervalLogDensity(run, I0);
  }
  const double u = run.rng.genrand_real3();
  accept = valid && rc_new == 0 && rc_old == 0 && std::log(u) <= std::min(0.0, lnA);
  if (run.RJSdebug == 1) {
    std::ofstream log(run.work_path("RJSupdate.log"), std::ios::app);
    DebugHeader(run, log);
    DebugMatrix(log, "XX\n", mv.XX, c, c);
    DebugRatio(log, "det(XRX_G)", 0.5 * po.logdetV, 0.5 * pn.logdetV);
    DebugRatio(log, "b'(XRX_G)b", 0.5 * po.quad, 0.5 * pn.quad);
    log << strfmt("\nlog(A) %12.5lf", lnA) << strfmt("\nlog(xk)%12.5lf", std::log(u)) << strfmt("%8d", accept ? 1 : 0);
  }
  if (accept) {
    DrawQtlCoefficients(run, mv.XRXn, mv.CPMn, T * c, mv.CPM);
  } else {
    RestoreSlot(run, q, keep);
    if (rc_old == 0) DrawQtlCoefficients(run, mv.XRXo, mv.CPMo, T * c, mv.CPM);
  }
  if (accept || rc_old == 0) {
    Beta2GtpPar(run, k, mv.CPM);
    AfterJointDraw(run);
  }
  long long* cnt = run.acc.acc_pos[record];
  ++cnt[0];
  if (I1 != I0) ++cnt[2];
  if (accept) {
    ++cnt[1];
    if (I1 != I0) ++cnt[3];
  }
  SubAllQTL(run);
  SubOverallMean(run);
  return accept ? 1 : 0;
}

namespace {

// Log density ratio prior / proposal of one QTL's effects e under the
// effect-proposal scheme: proposal N(0, 0.0025 V), prior N(0, V) per effect
// kind (codes 2 and 3), or uniform over the bounds scaled by 0.05 against
// uniform over the bounds (code 1): -d ln 20 + 199.5 e'V^-1 e, and -d ln 20.
double EffectPriorOverProposal(Run& run, int q) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  const GeneRecord& g = run.gene[us(q)];
  double total = 0.0;
  auto kind = [&](int code, const dmatrix& V, int row) {
    if (code == 0) return;
    total -= T * std::log(20.0);
    if (code == 1) {
      // The birth proposal covers only 0.05 times the bounds: effects beyond
      // it could not have been born, so such a QTL cannot die either.
      for (int t = 0; t < T; ++t) {
        const double x = g.gtp_par[us(row)][us(t)] / 0.05;
        if (x < run.boundary.lower_sd[us(t)] || x > run.boundary.upper_sd[us(t)]) total = 1e300;
      }
      return;
    }
    dmatrix Vi = V;
    if (matinvert(Vi, T) != 0) return;
    double quad = 0.0;
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) quad += g.gtp_par[us(row)][us(t)] * Vi[us(t)][us(u)] * g.gtp_par[us(row)][us(u)];
    total += 199.5 * quad;
  };
  kind(par.addGENE, par.varPOA, 1);
  kind(par.domGENE, par.varPOD, 2);
  return total;
}

// Effects of a newborn QTL from the proposal: 0.05 chol(V) z, or 0.05 times
// a uniform draw within the bounds (code 1).
void ProposeEffects(Run& run, int q) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  GeneRecord& g = run.gene[us(q)];
  for (auto& row : g.gtp_par) std::fill(row.begin(), row.end(), 0.0);
  auto kind = [&](int code, const dmatrix& V, int row) {
    if (code == 0) return;
    if (code == 1) {
      for (int t = 0; t < T; ++t)
        g.gtp_par[us(row)][us(t)] =
            0.05 * (run.boundary.lower_sd[us(t)] +
                    run.rng.genrand_real3() * (run.boundary.upper_sd[us(t)] - run.boundary.lower_sd[us(t)]));
      return;
    }
    dmatrix L = V;
    CholForceDiag(L, T);
    double z[64];
    for (int t = 0; t < T && t < 64; ++t) z[t] = gasdev(run.rng);
    for (int t = 0; t < T; ++t) {
      double s = 0.0;
      for (int u = 0; u <= t; ++u) s += L[us(t)][us(u)] * z[u];
      g.gtp_par[us(row)][us(t)] = 0.05 * s;
    }
  };
  kind(par.addGENE, par.varPOA, 1);
  kind(par.domGENE, par.varPOD, 2);
}

}  // namespace

int RevJumpQTLn(Run& run, int death) {
  RunParams& par = run.par;
  const int k = CountQTLInModel(run);
  // priorQTL 0 means a uniform prior on the number of QTL, as in the marginal
  // scheme (and in the post-processing's Bayes factors): the count terms
  // vanish.
  const double ln_lambda = LogLambda(par);
  if (death == 0) {
    if (k >= par.maximQTL) return 0;
    int rank = 0;
    const int q = ProposeBirthQTL(run, rank);
    if (q < 0) return 0;
    GeneRecord& g = run.gene[us(q)];
    const double A_old = LogCount(par, k + 1) + ResidualLogLik(run);
    ProposeEffects(run, q);
    bool valid = ProposeBirthQTLparam(run, q, 0);
    double lnA = kNegInf;
    if (valid) {
      // The sign convention by relabelling the alleles (a symmetry of the
      // posterior), after the founder alleles are drawn.
      if (par.addGENE != 0 && par.n_traits > 0 && g.gtp_par[1][0] < 0.0) SwitchSignQTL(run, q);
      GtpPar2GtpMeanAll(run, q);
      const double A_new = ln_lambda + EffectPriorOverProposal(run, q) + ResidualLogLikShifted(run, q, -1.0);
      lnA = A_new - A_old;
    }
    const double u = run.rng.genrand_real3();
    if (valid && std::log(u) < std::min(0.0, lnA)) {
      par.n_qtl = k + 1;
      SubQTL(run, q);
      return 1;
    }
    EmptySlot(run, q);
    ReMergeQTL(run, -1);
    return 0;
  }
  if (k <= 0) return 0;
  int rank = 0;
  const double u_pick = run.rng.genrand_real3();
  int pick = 0;
  for (int i = 0; i < k; ++i)
    if (u_pick > static_cast<double>(i) / k) pick = i;
  int q = -1;
  for (size_t s = 0; s < run.gene.size(); ++s)
    if (run.gene[s].status != 0 && rank++ == pick) q = static_cast<int>(s);
  GeneRecord& g = run.gene[us(q)];
  const double A_old = ln_lambda + EffectPriorOverProposal(run, q) + ResidualLogLik(run);
  const double A_new = LogCount(par, k) + ResidualLogLikShifted(run, q, 1.0);
  const double lnA = A_new - A_old;
  const double u = run.rng.genrand_real3();
  if (std::log(u) < std::min(0.0, lnA)) {
    AddQTL(run, q);
    EmptySlot(run, q);
    par.n_qtl = k - 1;
    ReMergeQTL(run, -1);
    return 1;
  }
  (void)g;
  return 0;
}

}  // namespace morvane
