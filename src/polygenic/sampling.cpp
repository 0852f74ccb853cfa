// Sampling of the polygenic effects and (co)variances of the infinitesimal
// model, once per sweep.
#include <Eigen/IterativeLinearSolvers>
#include <algorithm>
#include <cmath>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "numlib/text.h"
#include "nuisance/nuisance.h"
#include "polygenic/polygenic.h"
#include "polygenic/ssor.h"

namespace morvane {

namespace {

// SSOR relaxation factor and conjugate-gradient stopping rule for the solve in JointUpdate; a
// solve that reaches kMaxIterations is still used, with its iteration count and error stored in
// the work block.
constexpr double kRelaxation = 1.2;
constexpr double kTolerance = 1e-8;
constexpr int kMaxIterations = 100;
constexpr int kMinPlants = 20;  // fewer plants: the variance keeps its value
constexpr int kMaxDraws = 20;   // draws of a variance before it keeps its value

// Maps a 0-based a-list position p to its record; listNRMa holds 1-based positions in run.obs,
// hence the minus one.
IndivRecord& AMember(Run& run, const TimWork& tw, int p) {
  return run.obs[static_cast<size_t>(tw.listNRMa[static_cast<size_t>(p)] - 1)];
}

// out = inverse of the n x n matrix M; false when M is singular.
bool Inverse(const dmatrix& M, dmatrix& out, int n) {
  // matinvert works in place, so M is copied first and stays untouched; a zero return code means
  // success.
  out = M;
  return matinvert(out, n) == 0;
}

// Single-site Gibbs sweep over the a-list, from the last member to the
// first. The conditional of u_p (all traits) is N(C^-1 b, C^-1) with
//   C = A^-1[p][p] G^-1 + sum over its phenotype rows j of c_j^2 R^-1,
//   b = -G^-1 sum_{k != p} A^-1[p][k] u_k + sum_j c_j R^-1 (e_j + c_j u_p),
// e_j being the residual of row j and c_j the coefficient of u_p in it (1 for
// its own phenotype, 1/2 for a hybrid child).
void SingleSite(Run& run, const char* routine) {
  TimWork& tw = *run.tim;
  RunParams& par = run.par;
  const int N = par.n_traits;
  const int na = static_cast<int>(tw.listNRMa.size());
  // Both inverses are needed for every member; if either fails, no effect is updated in this sweep
  // and the residuals keep their values.
  if (!Inverse(par.var_err, tw.Rinv, N) || !Inverse(par.var_tim, tw.Ginv, N)) {
    oprintf(run.con(), "\nWarning: singular (co)variance matrix in '%s', cycle %d", routine, par.iteration + 1);
    return;
  }
  // C is rebuilt from scratch for each member, so it only needs the right size here; b is likewise
  // overwritten per member.
  tw.C = allocmatrix(N, N);
  tw.b.assign(static_cast<size_t>(N), 0.0);
  tw.mean.assign(static_cast<size_t>(N), 0.0);
  tw.z.assign(static_cast<size_t>(N), 0.0);
  // Own scratch: work1 and work2 belong to the walks of A, which expect them zeroed.
  dvector& acc = tw.site_acc;
  // The buffer only grows, so one allocation serves later sweeps with the same or fewer traits;
  // sum_u uses its first N slots and resid the next N.
  if (static_cast<int>(acc.size()) < 2 * N) acc.assign(static_cast<size_t>(2 * N), 0.0);
  double* sum_u = acc.data();
  double* resid = acc.data() + N;
  dvector unew(static_cast<size_t>(N));
  // The y values hold residuals, so each draw sees the most recent values of all other members;
  // the residual update after each draw keeps that true within the sweep.
  for (int p = na - 1; p >= 0; --p) {
    IndivRecord& o = AMember(run, tw, p);
    dvector& u = o.tim_effect;
    double app = 0.0;
    for (int t = 0; t < N; ++t) sum_u[t] = 0.0;
    // Column p of A^-1 must hold every nonzero partner of p, not just one triangle. The diagonal
    // entry becomes app; every other entry adds A^-1[k][p] u_k to sum_u.
    for (SparseMat::InnerIterator it(tw.Ainv, p); it; ++it) {
      if (it.row() == p) {
        app = it.value();
        continue;
      }
      const dvector& uk = AMember(run, tw, static_cast<int>(it.row())).tim_effect;
      for (int t = 0; t < N; ++t) sum_u[t] += it.value() * uk[static_cast<size_t>(t)];
    }
    for (int t = 0; t < N; ++t) {
      double bt = 0.0;
      for (int s = 0; s < N; ++s) {
        tw.C[static_cast<size_t>(t)][static_cast<size_t>(s)] = app * tw.Ginv[static_cast<size_t>(t)][static_cast<size_t>(s)];
        bt -= tw.Ginv[static_cast<size_t>(t)][static_cast<size_t>(s)] * sum_u[s];
      }
      tw.b[static_cast<size_t>(t)] = bt;
    }
    // zt_ptr[p]..zt_ptr[p+1] lists the phenotype rows in which u_p appears, each with its
    // coefficient c in zt_val.
    for (int e = tw.zt_ptr[static_cast<size_t>(p)]; e < tw.zt_ptr[static_cast<size_t>(p) + 1]; ++e) {
      const IndivRecord& y = run.obs[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(tw.zt_row[static_cast<size_t>(e)])] - 1)];
      const double c = tw.zt_val[static_cast<size_t>(e)];
      // Adding c u_p back removes u_p's own share from the residual, giving e_j + c_j u_p. Traits
      // with status 9 count as missing and contribute zero.
      for (int t = 0; t < N; ++t)
        resid[t] = y.y_status[static_cast<size_t>(t)] != 9 ? y.y[static_cast<size_t>(t)] + c * u[static_cast<size_t>(t)] : 0.0;
      for (int t = 0; t < N; ++t)
        for (int s = 0; s < N; ++s) {
          const double r = tw.Rinv[static_cast<size_t>(t)][static_cast<size_t>(s)];
          tw.C[static_cast<size_t>(t)][static_cast<size_t>(s)] += c * c * r;
          tw.b[static_cast<size_t>(t)] += c * r * resid[s];
        }
    }
    // u = V b + L z with V = C^-1 = L L'.
    int inflations = 0;
    // With one trait the draw is scalar: for C = 4 and b = 2, mean 0.5 and standard deviation 0.5.
    if (N == 1) {
      const double v = 1.0 / tw.C[0][0];
      unew[0] = v * tw.b[0] + std::sqrt(v) * gasdev(run.rng);
    } else {
      // If C cannot be inverted, a copy with a modified diagonal is tried; if that also fails,
      // this member keeps its old value and its residuals are untouched.
      if (!Inverse(tw.C, tw.V, N)) {
        tw.V = tw.C;
        ModifyDiagMatrix(tw.V, N, 0.0, 1.001);
        if (matinvert(tw.V, N) != 0) continue;
      }
      multmatvec(tw.V, tw.b, tw.mean, N, N);
      // After this call V holds the lower factor L, which is why the loop below reads only s <= t.
      // A positive return triggers the warning further down.
      inflations = CholForceDiag(tw.V, N);
      for (int t = 0; t < N; ++t) tw.z[static_cast<size_t>(t)] = gasdev(run.rng);
      for (int t = 0; t < N; ++t) {
        double v = tw.mean[static_cast<size_t>(t)];
        for (int s = 0; s <= t; ++s) v += tw.V[static_cast<size_t>(t)][static_cast<size_t>(s)] * tw.z[static_cast<size_t>(s)];
        unew[static_cast<size_t>(t)] = v;
      }
    }
    // The warning is printed only when REDprint is 0; the draw itself is used either way.
    if (inflations > 0 && run.REDprint == 0) {
      oprintf(run.con(), "\nWarning Cholesky DC in '%s'", routine);
      oprintf(run.con(), " cycle %d, indiv %s", par.iteration + 1, o.name.c_str());
    }
    // Each residual drops by c times the change in u_p, so y stays equal to the phenotype minus
    // the current effects for the next member's conditional.
    for (int e = tw.zt_ptr[static_cast<size_t>(p)]; e < tw.zt_ptr[static_cast<size_t>(p) + 1]; ++e) {
      IndivRecord& y = run.obs[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(tw.zt_row[static_cast<size_t>(e)])] - 1)];
      const double c = tw.zt_val[static_cast<size_t>(e)];
      for (int t = 0; t < N; ++t)
        if (y.y_status[static_cast<size_t>(t)] != 9)
          y.y[static_cast<size_t>(t)] -= c * (unew[static_cast<size_t>(t)] - u[static_cast<size_t>(t)]);
    }
    // The new value is stored only after the residual update, because that update needs both the
    // old and the new effect.
    u = unew;
  }
  // Members outside the a-list take their values from their parents' new effects, so this must
  // follow the sweep.
  SetHybridValues(run);
}

// Draws a (co)variance matrix from W^-1 with W ~ Wishart(df, S^-1), at most
// kMaxDraws times, until no diagonal element exceeds twice the phenotypic
// variance of its trait. Returns false when no draw was accepted.
bool DrawVariance(Run& run, const dmatrix& S, int n, int df, const int* traits, dmatrix& out, const char* routine) {
  RunParams& par = run.par;
  // Rejects degrees of freedom that are too small: with n = 1, df = -1 gives 0 and is refused,
  // while df = 1 gives 2 and is accepted.
  if (df + 2 - n < 1) return false;
  dmatrix Sinv, W, G;
  if (!Inverse(S, Sinv, n)) {
    oprintf(run.con(), "\nWarning: failure Wishart in '%s', cycle %d", routine, par.iteration + 1);
    return false;
  }
  // Each draw inverts a Wishart sample; any failure to draw or to invert ends the attempt without
  // changing the caller's matrix.
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    if (Wishart(run.rng, run.con(), Sinv, W, n, df) != 0 || !Inverse(W, G, n)) {
      oprintf(run.con(), "\nWarning: failure Wishart in '%s', cycle %d", routine, par.iteration + 1);
      return false;
    }
    bool ok = true;
    // traits[t] gives the row of var_phen that matches row t of the draw, so a subset of traits
    // can be checked against the right phenotypic variances.
    for (int t = 0; t < n; ++t) {
      const size_t tt = static_cast<size_t>(traits[t]);
      ok = ok && G[static_cast<size_t>(t)][static_cast<size_t>(t)] <= 2.0 * par.var_phen[tt][tt];
    }
    if (ok) {
      out = G;
      return true;
    }
  }
  return false;
}

void SampleVarCore(Run& run, const char* routine) {
  TimWork& tw = *run.tim;
  RunParams& par = run.par;
  const int N = par.n_traits;
  const int na = static_cast<int>(tw.listNRMa.size());
  // With fewer than kMinPlants a-list members, var_tim keeps its current value.
  if (na < kMinPlants) return;
  // S = U' A^-1 U: the weighted Mendelian-sampling terms of all plants, with
  // the founder block of the relationship file where there is one.
  dmatrix S = allocmatrix(N, N);
  // Summing over all nonzero A^-1[k][p] gives S[t][s] = sum u_k[t] A^-1[k][p] u_p[s], the
  // quadratic form U' A^-1 U.
  for (int p = 0; p < na; ++p) {
    const dvector& up = AMember(run, tw, p).tim_effect;
    for (SparseMat::InnerIterator it(tw.Ainv, p); it; ++it) {
      const dvector& uk = AMember(run, tw, static_cast<int>(it.row())).tim_effect;
      for (int t = 0; t < N; ++t)
        for (int s = 0; s < N; ++s)
          S[static_cast<size_t>(t)][static_cast<size_t>(s)] += uk[static_cast<size_t>(t)] * it.value() * up[static_cast<size_t>(s)];
    }
  }
  ivector traits(static_cast<size_t>(N));
  for (int t = 0; t < N; ++t) traits[static_cast<size_t>(t)] = t;
  dmatrix G;
  // The degrees of freedom are na - (N + 1): for 20 plants and one trait, df = 18. var_tim changes
  // only when a draw is accepted.
  if (DrawVariance(run, S, N, na - (N + 1), traits.data(), G, routine)) par.var_tim = G;
}

// Column positions of the mixed-model equations: 0 the overall mean, then the
// a-list, then the d-list.
MmePart Align(const SparseMat& P, const SparseMat& C) {
  MmePart part;
  part.index.reserve(static_cast<size_t>(C.nonZeros()));
  part.value.reserve(static_cast<size_t>(C.nonZeros()));
  // For each column, the walk through P starts at the top of that column. The search relies on
  // both columns having sorted row indices and on C's pattern being contained in P's. The stored
  // index is then a position in P's value array.
  for (int j = 0; j < P.outerSize(); ++j) {
    int kp = P.outerIndexPtr()[j];
    for (int kc = C.outerIndexPtr()[j]; kc < C.outerIndexPtr()[j + 1]; ++kc) {
      while (P.innerIndexPtr()[kp] != C.innerIndexPtr()[kc]) ++kp;
      part.index.push_back(kp);
      part.value.push_back(C.valuePtr()[kc]);
    }
  }
  return part;
}

void BuildMME(TimWork& tw, bool dom) {
  const int na = static_cast<int>(tw.listNRMa.size());
  const int nd = dom ? static_cast<int>(tw.listNRMd.size()) : 0;
  const int ny = static_cast<int>(tw.listNRMy.size());
  const int m = 1 + na + nd;
  using Trip = Eigen::Triplet<double>;
  std::vector<Trip> base, add, domi, all;
  int cols[3];
  double coef[3];
  // Each phenotype row j has the mean column 0 (coefficient 1), its a-list columns with
  // coefficient zc[j], and an optional dominance column. cols holds three slots, so a row can
  // carry at most two a-list entries.
  for (int j = 0; j < ny; ++j) {
    int k = 0;
    cols[k] = 0;
    coef[k++] = 1.0;
    // Negative entries in za mark absent a-list links and are skipped.
    for (int q : tw.za[static_cast<size_t>(j)])
      if (q >= 0) {
        cols[k] = 1 + q;
        coef[k++] = tw.zc[static_cast<size_t>(j)];
      }
    // A row adds the outer product of its design row to base, which yields the 1'1, 1'Z, Z'Z, Z'W,
    // W'W and similar blocks. Repeated triplets are summed later by setFromTriplets.
    const int h = dom && !tw.zd.empty() ? tw.zd[static_cast<size_t>(j)] : -1;
    std::vector<std::pair<int, double>> row;
    for (int a = 0; a < k; ++a) row.emplace_back(cols[a], coef[a]);
    if (h >= 0) row.emplace_back(1 + na + h, 1.0);
    for (const auto& [ca, va] : row)
      for (const auto& [cb, vb] : row) base.emplace_back(ca, cb, va * vb);
  }
  // The A^-1 and D^-1 blocks are kept apart from base because JointUpdate scales them by different
  // variance ratios each sweep.
  for (int j = 0; j < na; ++j)
    for (SparseMat::InnerIterator it(tw.Ainv, j); it; ++it) add.emplace_back(1 + static_cast<int>(it.row()), 1 + j, it.value());
  for (int a = 0; a < nd; ++a)
    for (int b = 0; b < nd; ++b)
      if (tw.Dinv[static_cast<size_t>(a)][static_cast<size_t>(b)] != 0.0)
        domi.emplace_back(1 + na + a, 1 + na + b, tw.Dinv[static_cast<size_t>(a)][static_cast<size_t>(b)]);
  all = base;
  all.insert(all.end(), add.begin(), add.end());
  all.insert(all.end(), domi.begin(), domi.end());
  // Only the union pattern is wanted here. JointUpdate clears and refills the values every sweep,
  // so lhs must contain each position used by any of the three parts.
  for (auto& t : all) t = Trip(t.row(), t.col(), 1.0);
  tw.lhs.resize(m, m);
  tw.lhs.setFromTriplets(all.begin(), all.end());
  tw.lhs.makeCompressed();
  SparseMat part(m, m);
  part.setFromTriplets(base.begin(), base.end());
  // Each part stores, for each of its entries, the position of that entry in lhs's value array and
  // its unscaled value. That lets the left side be refilled without rebuilding the sparse
  // structure.
  tw.lhs_base = Align(tw.lhs, part);
  part.setZero();
  part.setFromTriplets(add.begin(), add.end());
  tw.lhs_a = Align(tw.lhs, part);
  part.setZero();
  part.setFromTriplets(domi.begin(), domi.end());
  tw.lhs_d = Align(tw.lhs, part);
  tw.rhs.resize(m);
  tw.sol.resize(m);
  tw.w.resize(ny);
  tw.uplus.resize(na);
  tw.dplus.resize(nd);
  tw.mme_ready = true;
}

// Returns an estimated size used in the progress lines.
long WorkUnits(const TimWork& tw) {
  // Kilobytes held by the equations and the relationship structures.
  const double entries = static_cast<double>(tw.lhs.nonZeros() + tw.Ainv.nonZeros()) +
                        static_cast<double>(tw.lhs_base.index.size() + tw.lhs_a.index.size() + tw.lhs_d.index.size());
  // Sparse entries are counted at 12 bytes each, and the dense D^-1-sized storage as three
  // nd-by-nd blocks of doubles, all divided by 1024.
  const double bytes = 12.0 * entries + 8.0 * 3.0 * static_cast<double>(tw.Dinv.size() * tw.Dinv.size());
  return static_cast<long>(bytes / 1024.0);
}

// Joint update of one trait: data perturbed by simulated effects and noise,
// then the mixed-model equations solved by preconditioned conjugate gradients
// (García-Cortés and Sorensen's sampling by data perturbation).
void JointUpdate(Run& run, bool dom) {
  TimWork& tw = *run.tim;
  RunParams& par = run.par;
  const int na = static_cast<int>(tw.listNRMa.size());
  const int nd = dom ? static_cast<int>(tw.listNRMd.size()) : 0;
  const int ny = static_cast<int>(tw.listNRMy.size());
  const char* tag = dom ? "GCSdom" : "GCSadd";
  // Progress lines are printed only on every hundredth iteration, and only when TIMnumrm exceeds
  // 1.
  const bool progress = run.TIMnumrm > 1 && par.iteration >= 0 && par.iteration % 100 == 0;
  std::ostream& con = run.con();
  // The equations are built on first use and rebuilt when the dominance size changes, for example
  // when the call switches between dom true and false.
  if (!tw.mme_ready || tw.dplus.size() != nd) BuildMME(tw, dom);
  if (progress) oprintf(con, "\nstart %s %d\t (%12ld units)", tag, par.iteration + 1, WorkUnits(tw));

  const double mu = par.nuis_effects[0][0];
  auto value = [&](const IndivRecord& o) { return o.tim_effect[0] + (dom ? o.tim_dom_effect[0] : 0.0); };
  // 1. Phenotypes with the mean and the current genetic values added back.
  for (int j = 0; j < ny; ++j) {
    IndivRecord& o = run.obs[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(j)] - 1)];
    // Adding back the mean and the current genetic value turns each residual into the data that
    // the mean and the effects are fitted to.
    o.y[0] += mu + value(o);
  }
  // 2-3. Simulated effects and data.
  const double sa = std::sqrt(par.var_tim[0][0]), se = std::sqrt(par.var_err[0][0]);
  const double sd = dom ? std::sqrt(par.var_tim_dom[0][0]) : 0.0;
  // uplus first holds standard normals. Founders and non-founders then turn them into effects
  // simulated from the prior.
  for (int p = 0; p < na; ++p) tw.uplus[p] = gasdev(run.rng);
  const int nf = static_cast<int>(tw.founders.size());
  // Founders get sa * L z, with L the lower factor in AFchol and z their own normals, so they
  // follow the founder relationship block.
  if (nf > 0) {
    Eigen::VectorXd zf(nf);
    for (int f = 0; f < nf; ++f) zf[f] = tw.uplus[tw.founders[static_cast<size_t>(f)]];
    for (int f = 0; f < nf; ++f) {
      double v = 0.0;
      for (int g = 0; g <= f; ++g) v += tw.AFchol[static_cast<size_t>(f)][static_cast<size_t>(g)] * zf[g];
      tw.uplus[tw.founders[static_cast<size_t>(f)]] = sa * v;
    }
  }
  // Each non-founder gets a Mendelian-sampling term sa * sqrt(delta_p) * z_p plus half of each
  // known parent's simulated effect. Parents must precede offspring in the a-list so that their
  // entries are already final.
  for (int p = 0; p < na; ++p) {
    if (tw.fidx[static_cast<size_t>(p)] >= 0) continue;
    double v = sa * std::sqrt(tw.delta[static_cast<size_t>(p)]) * tw.uplus[p];
    if (tw.sire[static_cast<size_t>(p)] >= 0) v += 0.5 * tw.uplus[tw.sire[static_cast<size_t>(p)]];
    if (tw.dam[static_cast<size_t>(p)] >= 0) v += 0.5 * tw.uplus[tw.dam[static_cast<size_t>(p)]];
    tw.uplus[p] = v;
  }
  // Dominance effects come from the lower factor Dchol times normals, scaled by the dominance
  // standard deviation.
  if (nd > 0) {
    Eigen::VectorXd zd(nd);
    for (int h = 0; h < nd; ++h) zd[h] = gasdev(run.rng);
    for (int h = 0; h < nd; ++h) {
      double v = 0.0;
      for (int g = 0; g <= h; ++g) v += tw.Dchol[static_cast<size_t>(h)][static_cast<size_t>(g)] * zd[g];
      tw.dplus[h] = sd * v;
    }
  }
  tw.rhs.setZero();
  for (int j = 0; j < ny; ++j) {
    const IndivRecord& o = run.obs[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(j)] - 1)];
    // The simulated phenotype y+ is noise with standard deviation se plus the simulated effects,
    // using the same design as BuildMME.
    double yp = se * gasdev(run.rng);
    for (int q : tw.za[static_cast<size_t>(j)])
      if (q >= 0) yp += tw.zc[static_cast<size_t>(j)] * tw.uplus[q];
    const int h = dom && !tw.zd.empty() ? tw.zd[static_cast<size_t>(j)] : -1;
    if (h >= 0) yp += tw.dplus[h];
    // The equations are solved on w = y - y+. Adding the simulated effects back to the solution
    // then yields a draw from the conditional posterior.
    const double w = o.y[0] - yp;
    tw.w[j] = w;
    // 4. Right side: 1'w, Z'w, W'w.
    tw.rhs[0] += w;
    for (int q : tw.za[static_cast<size_t>(j)])
      if (q >= 0) tw.rhs[1 + q] += tw.zc[static_cast<size_t>(j)] * w;
    if (h >= 0) tw.rhs[1 + na + h] += w;
  }
  // The variance ratios scale the relationship blocks: var_err 4 and var_tim 2 give la = 2, so
  // A^-1 enters the left side multiplied by 2.
  const double la = par.var_err[0][0] / par.var_tim[0][0];
  const double ld = dom ? par.var_err[0][0] / par.var_tim_dom[0][0] : 0.0;
  double* val = tw.lhs.valuePtr();
  std::fill(val, val + tw.lhs.nonZeros(), 0.0);
  // Every part adds its scaled values at its stored positions. Without dominance, ld is 0 and
  // lhs_d is empty, so only the mean and additive blocks are filled.
  for (const auto& [part, factor] : {std::pair<const MmePart*, double>{&tw.lhs_base, 1.0}, {&tw.lhs_a, la}, {&tw.lhs_d, ld}})
    for (size_t k = 0; k < part->index.size(); ++k) val[part->index[k]] += factor * part->value[k];
  if (progress) oprintf(con, "\nlhs          %d\t (%12ld units)", par.iteration + 1, WorkUnits(tw));

  // 5. Conjugate gradients from zero with the SSOR preconditioner.
  Eigen::ConjugateGradient<SparseMat, Eigen::Lower | Eigen::Upper, SsorPreconditioner> cg;
  // Lower|Upper makes the solver read the full symmetric matrix, which matches the full pattern
  // built in BuildMME.
  cg.preconditioner().setOmega(kRelaxation);
  cg.setTolerance(kTolerance);
  cg.setMaxIterations(kMaxIterations);
  cg.compute(tw.lhs);
  tw.sol.setZero();
  // The solve always starts from zero, so no solution is carried over from one sweep to the next.
  tw.sol = cg.solveWithGuess(tw.rhs, tw.sol);
  tw.cg_iterations = static_cast<int>(cg.iterations());
  tw.cg_error = cg.error();
  if (progress) oprintf(con, "\nlas_CGiter   %d\t (%12ld units)", tw.cg_iterations, WorkUnits(tw));

  // 6. New values and residuals.
  const double mu_new = tw.sol[0];
  // The new effect is the simulated effect plus the solution for that column. Hybrids are
  // refreshed at once because value() below reads their tim_effect.
  for (int p = 0; p < na; ++p) AMember(run, tw, p).tim_effect[0] = tw.uplus[p] + tw.sol[1 + p];
  SetHybridValues(run);
  for (int h = 0; h < nd; ++h)
    run.obs[static_cast<size_t>(tw.listNRMd[static_cast<size_t>(h)] - 1)].tim_dom_effect[0] = tw.dplus[h] + tw.sol[1 + na + h];
  for (int j = 0; j < ny; ++j) {
    IndivRecord& o = run.obs[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(j)] - 1)];
    // Removing the new mean and genetic values turns y back into residuals for the other samplers.
    o.y[0] -= mu_new + value(o);
  }
  par.nuis_effects[0][0] = mu_new;
  if (progress)
    oprintf(con, "\nend   %s %d\t (%12ld units) %s", tag, par.iteration + 1, WorkUnits(tw), GetTimeDateString().c_str());
}

}  // namespace

void SetHybridValues(Run& run) {
  TimWork& tw = *run.tim;
  const int N = run.par.n_traits;
  const int n = static_cast<int>(run.obs.size());
  // i is 1-based, matching parent1 and the result of CheckIDmother. Members that are in the a-list
  // (apos >= 0) keep their sampled value.
  for (int i = 1; i <= n; ++i) {
    if (tw.apos[static_cast<size_t>(i - 1)] >= 0) continue;
    IndivRecord& o = run.obs[static_cast<size_t>(i - 1)];
    int s = -1, d = -1;
    // Only parents that are in the a-list count. A missing or non-a-list parent leaves s or d at
    // -1.
    if (o.parent1 > 0) {
      s = tw.apos[static_cast<size_t>(o.parent1 - 1)];
      const int m = CheckIDmother(run, i);
      d = m > 0 ? tw.apos[static_cast<size_t>(m - 1)] : -1;
    }
    // With both parents known the value is their average: parent effects 2 and 4 give 3. Otherwise
    // it is 0.
    for (int t = 0; t < N; ++t)
      o.tim_effect[static_cast<size_t>(t)] =
          s >= 0 && d >= 0
              ? 0.5 * (AMember(run, tw, s).tim_effect[static_cast<size_t>(t)] + AMember(run, tw, d).tim_effect[static_cast<size_t>(t)])
              : 0.0;
  }
}

void SampleEffOutbredTIM(Run& run) { SingleSite(run, "SampleEffOutbredTIM()"); }
void SampleEffInbredTIM(Run& run) { SingleSite(run, "SampleEffInbredTIM()"); }
// The founder block of the relationship file is part of A^-1, so the
// founders' conditionals follow from the same rows.
void SampleEffInbredTIM_FIBD(Run& run) { SingleSite(run, "SampleEffInbredTIM()"); }
void SampleEffInbredTIM_GCS(Run& run) { JointUpdate(run, false); }
void SampleEffInbredTIM_GCS_FAD(Run& run) { JointUpdate(run, true); }

void SampleVarOutbredTIM(Run& run) { SampleVarCore(run, "SampleVarOutbredTIM()"); }
void SampleVarInbredTIM(Run& run) { SampleVarCore(run, "SampleVarInbredTIM()"); }

void SampleVarTIMDOM(Run& run) {
  TimWork& tw = *run.tim;
  const int nd = static_cast<int>(tw.listNRMd.size());
  // Without hybrids or without D^-1 the dominance variance keeps its value.
  if (nd == 0 || tw.Dinv.empty()) return;
  double s = 0.0;
  for (int a = 0; a < nd; ++a) {
    const double da = run.obs[static_cast<size_t>(tw.listNRMd[static_cast<size_t>(a)] - 1)].tim_dom_effect[0];
    for (int b = 0; b < nd; ++b)
      s += da * tw.Dinv[static_cast<size_t>(a)][static_cast<size_t>(b)] *
           run.obs[static_cast<size_t>(tw.listNRMd[static_cast<size_t>(b)] - 1)].tim_dom_effect[0];
  }
  // s = d' D^-1 d, drawn with nd - 2 degrees of freedom and checked against the first trait's
  // phenotypic variance. For nd = 3, df = 1 passes the check in DrawVariance.
  const dmatrix S{{s}};
  const int trait = 0;
  dmatrix G;
  if (DrawVariance(run, S, 1, nd - 2, &trait, G, "SampleVarTIMDOM()")) run.par.var_tim_dom[0][0] = G[0][0];
}

void SampleTIM(Run& run, int phase) {
  RunParams& par = run.par;
  const bool inbred = par.inbred_population != 0;
  // Phase 0 creates the work block and builds the relationship structures. It then falls through
  // to the first sampling round in the same call.
  if (phase == 0) {
    run.tim = std::make_shared<TimWork>();
    // For outbred populations with indicQTL 2, only the relationship matrix is built. This call
    // and every later one return without sampling.
    if (!inbred) {
      CalcInbrCoef(run);
      if (par.model.indicQTL == 2) {
        CalcNRMoutbred(run);
        return;
      }
      CalcNRMoutbredInverse(run);
      CalcNRMzIL(run);
    } else {
      // The dominance relationships (dense over the hybrids) are built only
      // where the dominance model uses them or the files show them.
      const bool dominance = run.TIMnumrm == 3 || (run.TIMnumrm > 1 && par.writeNRM != 0);
      // The a-list structure must exist before the hybrid and phenotype links built after it.
      CalcNRMaIL(run);
      if (dominance) CalcNRMdIL(run);
      CalcNRMzIL(run);
      if (run.TIMnumrm > 1) CalcNRMwIL(run);
      if (par.writeNRM != 0) PrintNRM_InbredLines(run);
      run.tim->D = {};  // only the files read D itself
      if (run.tim->fibd && run.TIMnumrm == 3 && par.n_traits == 1)
        oprintf(run.con(),
                "\nNOTE: with founder relationships the polygenic effects are sampled plant by plant; the dominance "
                "effects of hybrids (TIMnumrm 3) are not sampled and their variance keeps its starting value\n");
    }
  } else if (!run.tim || (!inbred && par.model.indicQTL == 2)) {
    // Later phases do nothing if phase 0 never ran, or in the outbred indicQTL 2 case.
    return;
  }
  // Outbred runs always use the single-site sampler, whatever the trait count.
  if (!inbred) {
    SampleEffOutbredTIM(run);
    SampleVarOutbredTIM(run);
    return;
  }
  const bool one = par.n_traits == 1;
  // The founder-relationship case always uses single-site sampling. The joint update is used only
  // for one trait with TIMnumrm 3 (with dominance) or 2 (additive only). Every other case falls
  // back to single-site sampling.
  if (run.tim->fibd)
    SampleEffInbredTIM_FIBD(run);
  else if (run.TIMnumrm == 3 && one)
    SampleEffInbredTIM_GCS_FAD(run);
  else if (run.TIMnumrm == 2 && one)
    SampleEffInbredTIM_GCS(run);
  else
    SampleEffInbredTIM(run);
  // The additive variance is drawn after the effects so that it uses the effects from this round.
  SampleVarInbredTIM(run);
  // The dominance variance is drawn from the dominance effects, which only
  // the joint update samples.
  if (run.TIMnumrm == 3 && one && !run.tim->fibd) SampleVarTIMDOM(run);
}

}  // namespace morvane
