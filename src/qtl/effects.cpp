// Genotypic effects of the QTL: the per-QTL Gibbs draw, the joint draw of the
// overall means and all effects, the design and normal-equation algebra the
// reversible jumps share, the sign convention and the prior-variance updates.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "numlib/format.h"
#include "numlib/random.h"
#include "nuisance/nuisance.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

bool Phenotyped(const IndivRecord& ind) { return !ind.y_status.empty() && ind.y_status[0] != 9; }

int CountPhenotyped(const Run& run) {
  int n = 0;
  for (const IndivRecord& ind : run.obs) n += Phenotyped(ind);
  return n;
}

bool AnyPriorPrecision(const RunParams& par) { return par.addGENE > 1 || par.domGENE > 1; }

// Kind of per-QTL column j >= 1: 1 additive, 2 dominance (the gtp_par row).
int ColumnKind(const RunParams& par, int j) {
  if (par.addGENE != 0 && par.domGENE != 0) return (j - 1) % 2 == 0 ? 1 : 2;
  return par.addGENE != 0 ? 1 : 2;
}

void WriteMatrix(std::ostream& os, const dmatrix& M, int n, int m) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) os << strfmt("%10.4lf", M[us(i)][us(j)]);
    os << "\n";
  }
}

}  // namespace

int QtlColumnsPerQTL(const RunParams& par) { return (par.addGENE != 0 ? 1 : 0) + (par.domGENE != 0 ? 1 : 0); }

void AllocMVarrays(Run& run, int maximQTL) {
  const RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  const int C = maximQTL * (par.addGENE != 0 && par.domGENE != 0 ? 2 : 1) + 1;
  const int n = CountPhenotyped(run);
  mv.max_columns = C;
  for (dmatrix* m : {&mv.R0, &mv.V0A, &mv.V0D, &mv.V0An, &mv.V0Dn, &mv.V0Ao, &mv.V0Do}) *m = allocmatrix(T, T);
  mv.X = allocmatrix(n, C);
  mv.Y = allocmatrix(n, T);
  mv.XX = allocmatrix(C, C);
  for (dmatrix* m : {&mv.XRX, &mv.XRXo, &mv.XRXn, &mv.G}) *m = allocmatrix(T * C, T * C);
  for (dvector* v : {&mv.XRy, &mv.XRyo, &mv.XRyn, &mv.CPM, &mv.CPMo, &mv.CPMn, &mv.CPD}) *v = allocvector(T * C);
}

void ReserveMVarrays(Run& run, int n_qtl) {
  const RunParams& par = run.par;
  const int C = n_qtl * (par.addGENE != 0 && par.domGENE != 0 ? 2 : 1) + 1;
  if (C <= run.mv.max_columns && run.mv.X.size() >= static_cast<size_t>(CountPhenotyped(run))) return;
  const int have = (run.mv.max_columns - 1) / (par.addGENE != 0 && par.domGENE != 0 ? 2 : 1);
  AllocMVarrays(run, std::max(n_qtl, 2 * have));
}

void FreeMVarrays(Run& run) {
  QtlMVWork& mv = run.mv;
  mv.max_columns = 0;
  for (dmatrix* m : {&mv.R0, &mv.V0A, &mv.V0D, &mv.V0An, &mv.V0Dn, &mv.V0Ao, &mv.V0Do, &mv.X, &mv.Y, &mv.XX, &mv.XRX,
                     &mv.XRXo, &mv.XRXn, &mv.G})
    *m = dmatrix{};
  for (dvector* v : {&mv.XRy, &mv.XRyo, &mv.XRyn, &mv.CPM, &mv.CPMo, &mv.CPMn, &mv.CPD}) *v = dvector{};
  mv.cross = QtlMVWork::CrossProducts{};
}

int ConstructXqtl(Run& run, dmatrix& X, int q) {
  const RunParams& par = run.par;
  const int per = QtlColumnsPerQTL(par);
  // First column of every QTL in the model, in slot order.
  int row = 0;
  for (size_t k = 0; k < run.obs.size(); ++k) {
    if (!Phenotyped(run.obs[k])) continue;
    dvector& x = X[us(row)];
    if (q < 0) x[0] = 1.0;
    int b = 0;
    for (size_t s = 0; s < run.gene.size(); ++s) {
      const GeneRecord& g = run.gene[s];
      if (g.status == 0) continue;
      if (q < 0 || static_cast<int>(s) == q) {
        const int genotype = g.genotype[k];
        size_t col = us(1 + per * b);
        if (par.addGENE != 0) x[col++] = genotype == 0 ? 1.0 : genotype == 3 ? -1.0 : 0.0;
        if (par.domGENE != 0) x[col] = genotype == 1 || genotype == 2 ? 1.0 : 0.0;
      }
      ++b;
    }
    ++row;
  }
  return row;
}

int LoadQtlPhenotypes(const Run& run, dmatrix& Y) {
  int row = 0;
  for (const IndivRecord& ind : run.obs) {
    if (!Phenotyped(ind)) continue;
    for (int t = 0; t < run.par.n_traits; ++t) Y[us(row)][us(t)] = ind.y[us(t)];
    ++row;
  }
  return row;
}

void QtlPriorPrecisions(Run& run, int k, dmatrix& V0A, dmatrix& V0D) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  auto one = [&](int code, const dmatrix& prior, dmatrix& out) {
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) out[us(t)][us(u)] = code > 1 && k > 0 ? prior[us(t)][us(u)] / k : 0.0;
    if (code > 1 && k > 0 && matinvert(out, T, run.mv.invert) != 0)
      fatal("\nERROR: prior (co)variance matrix of the QTL effects is singular\nAborting Morvane (%s,%s)", kVersion,
            kVersionDate);
  };
  one(par.addGENE, par.varPOA, V0A);
  one(par.domGENE, par.varPOD, V0D);
}

void AddPriorToXRXqtl(const Run& run, dmatrix& M, int c, const dmatrix& V0A, const dmatrix& V0D) {
  const RunParams& par = run.par;
  if (!AnyPriorPrecision(par)) return;
  const int T = par.n_traits;
  for (int t = 0; t < T; ++t)
    if (par.mean_prior_var[us(t)] > 0.0) M[us(t * c)][us(t * c)] += 1.0 / par.mean_prior_var[us(t)];
  for (int j = 1; j < c; ++j) {
    const dmatrix& V = ColumnKind(par, j) == 1 ? V0A : V0D;
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) M[us(t * c + j)][us(u * c + j)] += V[us(t)][us(u)];
  }
}

namespace {

// XRX = XX (x) R^-1 plus the prior, from mv.XX (c columns).
void AssembleXRX(Run& run, int c, const dmatrix& V0A, const dmatrix& V0D, dmatrix& XRX) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  const dmatrix& XX = run.mv.XX;
  const dmatrix& R = par.var_err_inv;
  for (int t = 0; t < T; ++t)
    for (int u = 0; u < T; ++u)
      for (int l = 0; l < c; ++l)
        for (int m = 0; m < c; ++m) XRX[us(t * c + l)][us(u * c + m)] = XX[us(l)][us(m)] * R[us(t)][us(u)];
  AddPriorToXRXqtl(run, XRX, c, V0A, V0D);
}

// XRy entries of column j from its X'Y row (T values in xy).
void ColumnXRy(const RunParams& par, int c, int j, const dvector& xy, dvector& XRy) {
  const int T = par.n_traits;
  const dmatrix& R = par.var_err_inv;
  for (int t = 0; t < T; ++t) {
    double s = 0.0;
    for (int u = 0; u < T; ++u) s += R[us(t)][us(u)] * xy[us(u)];
    XRy[us(t * c + j)] = s;
  }
}

// Column values of a genotype code: [code][kind] for the kinds in the model
// (additive +1, 0, 0, -1; dominance 0, 1, 1, 0); row 4 (any other code) 0.
struct ColumnTable {
  int v[5][2] = {};
  explicit ColumnTable(const RunParams& par) {
    for (int x = 0; x < 4; ++x) {
      int a = 0;
      if (par.addGENE != 0) v[x][a++] = x == 0 ? 1 : x == 3 ? -1 : 0;
      if (par.domGENE != 0) v[x][a] = x == 1 || x == 2 ? 1 : 0;
    }
  }
  const int* operator[](int x) const { return v[static_cast<unsigned>(x) < 4u ? x : 4]; }
};

using CrossProducts = QtlMVWork::CrossProducts;

void ResetCrossProducts(CrossProducts& cp, int per, int slots) {
  cp.per = per;
  cp.slots = slots;
  cp.stride = 1 + per * slots;
  cp.xx.assign(us(cp.stride) * us(cp.stride), 0.0);
  cp.geno.resize(us(slots));
  cp.tracked.assign(us(slots), 0);
  cp.tracked_list.clear();
}

// Plant i of slot s changes from code x_old to x_new: the products of the
// slot's columns with the mean, every other tracked slot and itself change
// by the difference of rank-one terms.
void ChangePlant(CrossProducts& cp, const ColumnTable& tab, int s, size_t i, int x_old, int x_new) {
  const int per = cp.per;
  const size_t st = us(cp.stride);
  const int* vo = tab[x_old];
  const int* vn = tab[x_new];
  int d[2] = {0, 0};
  bool any = false;
  for (int a = 0; a < per; ++a) {
    d[a] = vn[a] - vo[a];
    any = any || d[a] != 0;
  }
  if (!any) return;
  double* xx = cp.xx.data();
  const size_t cs = us(1 + per * s);
  for (int a = 0; a < per; ++a) {
    xx[cs + us(a)] += d[a];
    xx[(cs + us(a)) * st] += d[a];
  }
  for (const int l : cp.tracked_list) {
    if (l == s) continue;
    const int* vl = tab[cp.geno[us(l)][i]];
    const size_t cl = us(1 + per * l);
    for (int a = 0; a < per; ++a)
      for (int b = 0; b < per; ++b) {
        const double v = d[a] * vl[b];
        xx[(cs + us(a)) * st + cl + us(b)] += v;
        xx[(cl + us(b)) * st + cs + us(a)] += v;
      }
  }
  for (int a = 0; a < per; ++a)
    for (int b = 0; b < per; ++b) xx[(cs + us(a)) * st + cs + us(b)] += vn[a] * vn[b] - vo[a] * vo[b];
}

// The additive column of slot s changes sign: its products with every other
// column do, its square does not.
void NegateAdditiveColumn(CrossProducts& cp, const RunParams& par, int s) {
  if (par.addGENE == 0) return;
  const size_t st = us(cp.stride);
  const size_t ca = us(1 + cp.per * s);
  double* xx = cp.xx.data();
  for (size_t j = 0; j < st; ++j) {
    if (j == ca) continue;
    xx[ca * st + j] = -xx[ca * st + j];
    xx[j * st + ca] = -xx[j * st + ca];
  }
}

// Slot s takes its current codes and its products with the mean, every
// tracked slot and itself are summed over the rows (s itself must be in the
// tracked list).
void RecomputeSlot(Run& run, CrossProducts& cp, const ColumnTable& tab, int s) {
  const int per = cp.per;
  const size_t st = us(cp.stride);
  const size_t n = cp.rows.size();
  std::vector<std::int8_t>& snap = cp.geno[us(s)];
  const auto& cur = run.gene[us(s)].genotype;
  snap.resize(n);
  for (size_t i = 0; i < n; ++i) snap[i] = cur[us(cp.rows[i])];
  double* xx = cp.xx.data();
  const size_t cs = us(1 + per * s);
  // Counts of codes (and of pairs of codes) first, the products from them:
  // one increment per row.
  auto code = [](std::int8_t x) { return static_cast<unsigned>(x) < 4u ? static_cast<size_t>(x) : size_t{4}; };
  long long once[5] = {0, 0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i) ++once[code(snap[i])];
  long long mean[2] = {0, 0};
  for (int x = 0; x < 5; ++x)
    for (int a = 0; a < per; ++a) mean[a] += once[x] * tab[x][a];
  for (int a = 0; a < per; ++a) xx[cs + us(a)] = xx[(cs + us(a)) * st] = static_cast<double>(mean[a]);
  for (const int l : cp.tracked_list) {
    const std::vector<std::int8_t>& other = cp.geno[us(l)];
    long long pairs[5][5] = {};
    for (size_t i = 0; i < n; ++i) ++pairs[code(snap[i])][code(other[i])];
    long long acc[2][2] = {{0, 0}, {0, 0}};
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y)
        for (int a = 0; a < per; ++a)
          for (int b = 0; b < per; ++b) acc[a][b] += pairs[x][y] * tab[x][a] * tab[y][b];
    const size_t cl = us(1 + per * l);
    for (int a = 0; a < per; ++a)
      for (int b = 0; b < per; ++b)
        xx[(cs + us(a)) * st + cl + us(b)] = xx[(cl + us(b)) * st + cs + us(a)] = static_cast<double>(acc[a][b]);
  }
}

// Slot s enters the cache.
void TrackSlot(Run& run, CrossProducts& cp, const ColumnTable& tab, int s) {
  cp.tracked[us(s)] = 1;
  cp.tracked_list.push_back(s);
  RecomputeSlot(run, cp, tab, s);
}

// How a slot's genotype codes differ from its snapshot over the cached rows:
// the number of rows whose code changed, and whether every code x became
// 3 - x (the alleles relabelled).
struct CodeChanges {
  size_t changed = 0;
  bool flipped = true;
};
CodeChanges CompareCodes(const CrossProducts& cp, const std::vector<std::int8_t>& snap,
                         const i8vector& cur) {
  CodeChanges c;
  for (size_t i = 0; i < cp.rows.size(); ++i) {
    const int x = cur[us(cp.rows[i])];
    c.changed += x != snap[i];
    c.flipped = c.flipped && x == 3 - snap[i];
  }
  return c;
}

}  // namespace

int SyncGeneCrossProducts(Run& run) {
  const RunParams& par = run.par;
  CrossProducts& cp = run.mv.cross;
  const int per = QtlColumnsPerQTL(par);
  const ColumnTable tab(par);
  cp.scratch_rows.clear();
  for (size_t k = 0; k < run.obs.size(); ++k)
    if (Phenotyped(run.obs[k])) cp.scratch_rows.push_back(static_cast<int>(k));
  const int S = static_cast<int>(run.gene.size());
  const bool rows_changed = cp.scratch_rows != cp.rows;
  if (rows_changed) cp.rows.swap(cp.scratch_rows);
  if (rows_changed || per != cp.per || S > cp.slots) ResetCrossProducts(cp, per, std::max(S, 2 * cp.slots));
  const size_t n = cp.rows.size();
  cp.xx[0] = static_cast<double>(n);
  cp.tracked_list.clear();
  for (int s = 0; s < S; ++s) {
    if (cp.tracked[us(s)] && run.gene[us(s)].status == 0) cp.tracked[us(s)] = 0;
    if (cp.tracked[us(s)]) cp.tracked_list.push_back(s);
  }
  // Slots whose codes changed at more than a quarter of the rows (origins
  // redrawn) leave and re-enter below: one sequential pass over the rows
  // costs less than a scattered update per plant, and re-entering one after
  // another sums each pair of them once. A relabelling is kept (one sign
  // change).
  size_t kept = 0;
  for (const int s : cp.tracked_list) {
    const CodeChanges c = CompareCodes(cp, cp.geno[us(s)], run.gene[us(s)].genotype);
    if (4 * c.changed > n && !c.flipped)
      cp.tracked[us(s)] = 0;
    else
      cp.tracked_list[kept++] = s;
  }
  cp.tracked_list.resize(kept);
  for (const int s : cp.tracked_list) {
    std::vector<std::int8_t>& snap = cp.geno[us(s)];
    const auto& cur = run.gene[us(s)].genotype;
    const CodeChanges c = CompareCodes(cp, snap, cur);
    if (c.changed == 0) continue;
    if (c.flipped) {
      // The alleles relabelled (SwitchSignQTL after a joint draw): every code
      // x became 3 - x, the additive column changed sign and the dominance
      // column stayed.
      NegateAdditiveColumn(cp, par, s);
      for (size_t i = 0; i < n; ++i) snap[i] = static_cast<std::int8_t>(3 - snap[i]);
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      const std::int8_t x = cur[us(cp.rows[i])];
      if (x == snap[i]) continue;
      ChangePlant(cp, tab, s, i, snap[i], x);
      snap[i] = x;
    }
  }
  for (int s = 0; s < S; ++s)
    if (run.gene[us(s)].status != 0 && !cp.tracked[us(s)]) TrackSlot(run, cp, tab, s);
  return static_cast<int>(n);
}

void QtlNormalEquations(Run& run, int n, int c, const dmatrix& V0A, const dmatrix& V0D, dmatrix& XRX, dvector& XRy) {
  const RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  SyncGeneCrossProducts(run);
  CrossProducts& cp = mv.cross;
  const int per = cp.per;
  const ColumnTable tab(par);
  // The model's columns in the slot-indexed cache: the mean, then each gene
  // in the model in slot order.
  cp.model_cols.clear();
  cp.model_cols.push_back(0);
  for (size_t s = 0; s < run.gene.size(); ++s)
    if (run.gene[s].status != 0)
      for (int a = 0; a < per; ++a) cp.model_cols.push_back(1 + per * static_cast<int>(s) + a);
  if (static_cast<int>(cp.model_cols.size()) < c)
    fatal("\nERROR: %d columns of normal equations asked for, %d in the model\nAborting Morvane (%s,%s)", c,
          static_cast<int>(cp.model_cols.size()), kVersion, kVersionDate);
  const size_t st = us(cp.stride);
  for (int l = 0; l < c; ++l) {
    const double* row = cp.xx.data() + us(cp.model_cols[us(l)]) * st;
    for (int m = 0; m < c; ++m) mv.XX[us(l)][us(m)] = row[us(cp.model_cols[us(m)])];
  }
  AssembleXRX(run, c, V0A, V0D, XRX);

  // X'Y column by column in the order of the full build (so the sums round
  // alike), the column values read from the codes the cache holds.
  const dmatrix& Y = mv.Y;
  for (int j = 0; j < c; ++j) {
    const int col = cp.model_cols[us(j)];
    for (int u = 0; u < T; ++u) {
      double s = 0.0;
      if (col == 0) {
        for (int r = 0; r < n; ++r) s += 1.0 * Y[us(r)][us(u)];
      } else {
        const std::vector<std::int8_t>& codes = cp.geno[us((col - 1) / per)];
        const int a = (col - 1) % per;
        for (int r = 0; r < n; ++r) s += static_cast<double>(tab[codes[us(r)]][a]) * Y[us(r)][us(u)];
      }
      mv.CPD[us(u)] = s;  // scratch: X'Y of column j
    }
    ColumnXRy(par, c, j, mv.CPD, XRy);
  }
  if (AnyPriorPrecision(par))
    for (int t = 0; t < T; ++t)
      if (par.mean_prior_var[us(t)] > 0.0) XRy[us(t * c)] += par.mean_prior_mean[us(t)] / par.mean_prior_var[us(t)];
}

void QtlNormalEquationsFromDesign(Run& run, int n, int c, const dmatrix& V0A, const dmatrix& V0D, dmatrix& XRX,
                                  dvector& XRy) {
  const RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  const dmatrix& X = mv.X;
  const dmatrix& Y = mv.Y;
  for (int l = 0; l < c; ++l)
    for (int m = l; m < c; ++m) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += X[us(r)][us(l)] * X[us(r)][us(m)];
      mv.XX[us(l)][us(m)] = mv.XX[us(m)][us(l)] = s;
    }
  AssembleXRX(run, c, V0A, V0D, XRX);

  // X'Y (c x T), then R^-1 from the left, trait by trait.
  for (int j = 0; j < c; ++j) {
    for (int u = 0; u < T; ++u) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += X[us(r)][us(j)] * Y[us(r)][us(u)];
      mv.CPD[us(u)] = s;  // scratch: X'Y of column j
    }
    ColumnXRy(par, c, j, mv.CPD, XRy);
  }
  if (AnyPriorPrecision(par))
    for (int t = 0; t < T; ++t)
      if (par.mean_prior_var[us(t)] > 0.0) XRy[us(t * c)] += par.mean_prior_mean[us(t)] / par.mean_prior_var[us(t)];
}

int QtlPosteriorFromNormal(Run& run, dmatrix& XRX, const dvector& XRy, int n, dvector& mean, QtlPosterior& post,
                           const char* warning, int cycle) {
  post = QtlPosterior{};
  const int rc = matinvert(XRX, n, run.mv.invert);
  if (rc != 0) return rc;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += XRX[us(i)][us(j)] * XRy[us(j)];
    mean[us(i)] = s;
    post.quad += s * XRy[us(i)];
  }
  post.inflations = CholForceDiag(XRX, n, run.mv.chol_backup);
  if (post.inflations > 0 && run.REDprint == 0) oprintf(run.con(), "%s cycle %d", warning, cycle);
  for (int i = 0; i < n; ++i) post.logdetV += 2.0 * std::log(XRX[us(i)][us(i)]);
  return 0;
}

void DrawQtlCoefficients(Run& run, const dmatrix& L, const dvector& mean, int n, dvector& out) {
  dvector& z = run.mv.CPD;
  if (z.size() < us(n)) z.resize(us(n));
  for (int i = 0; i < n; ++i) z[us(i)] = gasdev(run.rng);
  for (int i = n - 1; i >= 0; --i) {
    double s = 0.0;
    for (int j = 0; j <= i; ++j) s += L[us(i)][us(j)] * z[us(j)];
    out[us(i)] = mean[us(i)] + s;
  }
}

double LogDetPriorCovQTL(const Run& run, int k) {
  if (k <= 0) return 0.0;
  const RunParams& par = run.par;
  const int T = par.n_traits;
  double total = 0.0;
  auto one = [&](const dmatrix& M) {
    double s = 0.0;
    for (int t = 0; t < T; ++t) s += std::log(M[us(t)][us(t)]);
    total += k * s - T * k * std::log(static_cast<double>(k));
  };
  if (par.addGENE != 0) one(par.varPOA);
  if (par.domGENE != 0) one(par.varPOD);
  return total;
}

void Beta2GtpPar(Run& run, int k, const dvector& b) {
  RunParams& par = run.par;
  const int T = par.n_traits;
  const int per = QtlColumnsPerQTL(par);
  const int c = per * k + 1;
  for (int t = 0; t < T; ++t) par.nuis_effects[0][us(t)] = b[us(t * c)];
  int bb = 0;
  for (GeneRecord& g : run.gene) {
    if (g.status == 0) continue;
    if (bb >= k) break;
    for (int t = 0; t < T; ++t) {
      int col = t * c + per * bb + 1;
      if (par.addGENE != 0) g.gtp_par[1][us(t)] = b[us(col++)];
      if (par.domGENE != 0) g.gtp_par[2][us(t)] = b[us(col)];
    }
    ++bb;
  }
}

double LogDet_G(Run& run, dmatrix& scratch, int c, int T, const dmatrix& V0A, const dmatrix& V0D) {
  if (!AnyPriorPrecision(run.par)) return 0.0;
  const int n = T * c;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) scratch[us(i)][us(j)] = 0.0;
  AddPriorToXRXqtl(run, scratch, c, V0A, V0D);
  CholForceDiag(scratch, n);
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += std::log(scratch[us(i)][us(i)]);
  return 2.0 * s;
}

void SwitchSignQTL(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  // Exchanging the labels of the two alleles turns genotype 0 into 3 and the
  // two heterozygotes into each other: G0 = m + a and G3 = m - a trade places
  // when a changes sign, G1 = m + d + i and G2 = m + d - i when i does. The
  // dominance effect is the same for both labellings.
  for (int t = 0; t < run.par.n_traits; ++t) {
    g.gtp_par[1][us(t)] = -g.gtp_par[1][us(t)];
    g.gtp_par[3][us(t)] = -g.gtp_par[3][us(t)];
  }
  for (dvector& row : g.allele_freq) std::swap(row[0], row[1]);
  for (int& x : g.cluster_allele)
    if (x >= 0) x = 1 - x;
  for (int& x : g.pqa)
    if (x >= 0) x = 1 - x;
  for (size_t k = 0; k < g.genotype.size(); ++k) {
    const int genotype = LabelGenotype(g, static_cast<int>(k));
    if (genotype >= 0) g.genotype[k] = static_cast<std::int8_t>(genotype);
  }
}

namespace {

// Scratch of the effect draws sized for T traits (allocated once).
void FitSquare(dmatrix& m, int T) {
  if (m.size() != us(T) || (T > 0 && m[0].size() != us(T))) m = allocmatrix(T, T);
}
void FitZero(dvector& v, int T) { v.assign(us(T), 0.0); }

// One effect vector of QTL q (row 1 additive, 2 dominance) from n records
// with sum s of R^-1 y (sign-adjusted) and prior precision P.
void DrawEffectVector(Run& run, int q, int row, int code, int n, const dvector& s, const dmatrix& P,
                      const char* warning) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  GeneRecord& g = run.gene[us(q)];
  QtlMVWork& w = run.mv;
  FitSquare(w.eff_A, T);
  dmatrix& A = w.eff_A;
  for (int t = 0; t < T; ++t)
    for (int u = 0; u < T; ++u) A[us(t)][us(u)] = n * par.var_err_inv[us(t)][us(u)] + (code > 1 ? P[us(t)][us(u)] : 0.0);
  // No records and no prior precision: nothing to draw from.
  for (int t = 0; t < T; ++t)
    if (A[us(t)][us(t)] < 1e-20) {
      for (int u = 0; u < T; ++u) g.gtp_par[us(row)][us(u)] = 0.0;
      return;
    }
  if (matinvert(A, T, w.invert) != 0) {
    for (int u = 0; u < T; ++u) g.gtp_par[us(row)][us(u)] = 0.0;
    return;
  }
  dvector& mu = w.eff_mu;
  FitZero(mu, T);
  for (int t = 0; t < T; ++t)
    for (int u = 0; u < T; ++u) mu[us(t)] += A[us(t)][us(u)] * s[us(u)];
  if (CholForceDiag(A, T, w.chol_backup) > 0 && run.REDprint == 0)
    oprintf(run.con(), "%s cycle %d", warning, par.iteration);
  dvector &z = w.eff_z, &x = w.eff_x;
  FitZero(z, T);
  FitZero(x, T);
  for (int t = 0; t < T; ++t) z[us(t)] = gasdev(run.rng);
  for (int t = 0; t < T; ++t) {
    double v = mu[us(t)];
    for (int u = 0; u <= t; ++u) v += A[us(t)][us(u)] * z[us(u)];
    x[us(t)] = v;
  }
  if (code == 1) {
    // Uniform prior: the draw is an independence proposal from the likelihood;
    // inside the bounds it is accepted as a whole, outside the old vector
    // stays (a trait-by-trait choice would not leave the posterior invariant
    // when the traits are correlated).
    for (int t = 0; t < T; ++t)
      if (x[us(t)] < run.boundary.lower_sd[us(t)] || x[us(t)] > run.boundary.upper_sd[us(t)]) return;
  }
  for (int t = 0; t < T; ++t) g.gtp_par[us(row)][us(t)] = x[us(t)];
}

}  // namespace

void SampleGtpPar(Run& run, int q) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  GeneRecord& g = run.gene[us(q)];
  QtlMVWork& w = run.mv;
  FitSquare(w.eff_Pa, T);
  FitSquare(w.eff_Pd, T);
  dmatrix &Pa = w.eff_Pa, &Pd = w.eff_Pd;
  if (par.addGENE > 1) {
    copymatrix(par.varPOA, Pa, T, T);
    if (matinvert(Pa, T, w.invert) != 0)
      fatal("\nERROR: prior (co)variance matrix of the additive QTL effects is singular");
  }
  if (par.domGENE > 1) {
    copymatrix(par.varPOD, Pd, T, T);
    if (matinvert(Pd, T, w.invert) != 0)
      fatal("\nERROR: prior (co)variance matrix of the dominance QTL effects is singular");
  }
  AddQTL(run, q);

  int n_a = 0, n_d = 0;
  dvector &s_a = w.eff_sa, &s_d = w.eff_sd, &Ry = w.eff_Ry;
  FitZero(s_a, T);
  FitZero(s_d, T);
  FitZero(Ry, T);
  for (size_t k = 0; k < run.obs.size(); ++k) {
    const IndivRecord& ind = run.obs[k];
    if (!Phenotyped(ind)) continue;
    for (int t = 0; t < T; ++t) {
      double v = 0.0;
      for (int u = 0; u < T; ++u) v += par.var_err_inv[us(t)][us(u)] * ind.y[us(u)];
      Ry[us(t)] = v;
    }
    const int genotype = g.genotype[k];
    if (genotype == 0 || genotype == 3) {
      const double sign = genotype == 0 ? 1.0 : -1.0;
      ++n_a;
      for (int t = 0; t < T; ++t) s_a[us(t)] += sign * Ry[us(t)];
    } else {
      ++n_d;
      for (int t = 0; t < T; ++t) s_d[us(t)] += Ry[us(t)];
    }
  }
  if (par.addGENE != 0 && n_a == 0)
    oprintf(run.con(), "\nCycle %d:Warning NO observations on add.eff. QTL %d", par.iteration, q + 1);
  if (par.domGENE != 0 && n_d == 0)
    oprintf(run.con(), "\nCycle %d:Warning NO observations on dom.eff. QTL %d", par.iteration, q + 1);

  // Without records an effect is drawn from its prior (codes above 1); with a
  // uniform prior it becomes 0.
  if (par.addGENE != 0) DrawEffectVector(run, q, 1, par.addGENE, n_a, s_a, Pa, "\nWarning cholFD in 'SampleGtpPar()-add'");
  if (par.domGENE != 0) DrawEffectVector(run, q, 2, par.domGENE, n_d, s_d, Pd, "\nWarning cholFD in 'SampleGtpPar()-dom'");

  if (T > 0 && g.gtp_par[1][0] < 0.0) SwitchSignQTL(run, q);
  GtpPar2GtpMeanAll(run, q);
  SubQTL(run, q);
}

int SampleGtpPar_MV(Run& run) {
  RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  const int T = par.n_traits;
  const int k = CountQTLInModel(run);
  const int c = QtlColumnsPerQTL(par) * k + 1;
  const int n = CountPhenotyped(run);
  if (n == 0 || T == 0) return -1;
  ReserveMVarrays(run, k);

  for (size_t q = 0; q < run.gene.size(); ++q)
    if (run.gene[q].status != 0) AddQTL(run, static_cast<int>(q));
  AddOverallMean(run);

  copymatrix(par.var_err_inv, mv.R0, T, T);
  QtlPriorPrecisions(run, k, mv.V0A, mv.V0D);
  LoadQtlPhenotypes(run, mv.Y);
  QtlNormalEquations(run, n, c, mv.V0A, mv.V0D, mv.XRX, mv.XRy);
  if (run.RJSdebug == 1) {
    std::ofstream log(run.work_path("GtpParMV.log"), std::ios::app);
    log << strfmt("\n___________\nmcmcI %d, nqtl %d\n", par.iteration, k) << "XX\n";
    WriteMatrix(log, mv.XX, c, c);
    log << "XRX\n";
    WriteMatrix(log, mv.XRX, T * c, T * c);
  }
  QtlPosterior post;
  const int rc = QtlPosteriorFromNormal(run, mv.XRX, mv.XRy, T * c, mv.CPM, post,
                                        "\nWarning Cholesky DC in 'SampleGtpPar_MV()'", par.iteration + 1);
  if (rc == 0) {
    DrawQtlCoefficients(run, mv.XRX, mv.CPM, T * c, mv.CPM);
    Beta2GtpPar(run, k, mv.CPM);
  }
  for (size_t q = 0; q < run.gene.size(); ++q) {
    if (run.gene[q].status == 0) continue;
    if (rc == 0 && run.gene[q].gtp_par[1][0] < 0.0) SwitchSignQTL(run, static_cast<int>(q));
    GtpPar2GtpMeanAll(run, static_cast<int>(q));
    SubQTL(run, static_cast<int>(q));
  }
  SubOverallMean(run);
  return rc == 0 ? 0 : -1;
}

void SampleGenePriorVariances(Run& run) {
  RunParams& par = run.par;
  int genes = 0;
  for (const std::vector<GeneRecord>* set : {&run.gene, &run.polygene})
    for (const GeneRecord& g : *set) genes += g.status != 0;
  if (par.addGENE == 2 && VarPOSampleable(genes, par.n_traits)) SampleVarPO(run, 1);
  if (par.domGENE == 2 && VarPOSampleable(genes, par.n_traits)) SampleVarPO(run, 2);
  if (genes == 0) return;
  if (par.addGENE == 5) {
    ++run.acc.acc_PVqtl[0];
    run.acc.acc_PVqtl[1] += SampleIndepVarPO(run, 1);
  }
  if (par.domGENE == 5) {
    ++run.acc.acc_PVqtl[2];
    run.acc.acc_PVqtl[3] += SampleIndepVarPO(run, 2);
  }
}

bool VarPOSampleable(int n_genes, int n_traits) {
  // The draw is Wishart with n - T degrees of freedom (parameter
  // nu = n - T - 1): its Bartlett chi-squares need n - 2T + 1 >= 1, and the
  // posterior mean of the variance is finite only beyond T + 2 genes.
  const int nu = n_genes - (n_traits + 1);
  return n_genes > n_traits + 2 && nu + 2 - n_traits >= 1;
}

void SampleVarPO(Run& run, int kind) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  const int T = par.n_traits;
  const size_t row = kind == 1 ? 1 : 2;
  // Effects of every gene in the model, QTL and genes of the finite
  // polygenic model alike (per-gene codes: each gene N(0, V)).
  int n = 0;
  dmatrix S = allocmatrix(T, T);
  for (const std::vector<GeneRecord>* set : {&run.gene, &run.polygene})
    for (const GeneRecord& g : *set) {
      if (g.status == 0) continue;
      ++n;
      for (int t = 0; t < T; ++t)
        for (int u = 0; u < T; ++u) S[us(t)][us(u)] += g.gtp_par[row][us(t)] * g.gtp_par[row][us(u)];
    }
  if (!VarPOSampleable(n, T)) return;
  const int nu = n - (T + 1);
  dmatrix W;
  if (matinvert(S, T) != 0 || Wishart(run.rng, con, S, W, T, nu) != 0) {
    oprintf(con, "\nWARNING function  sample_varPO()");
    oprintf(con, "\n failure Wishart ,cycle %d", par.iteration);
    return;
  }
  if (matinvert(W, T) != 0) {
    oprintf(con, "\nWARNING function  sample_varPO()");
    oprintf(con, "\n failure Wishart ,cycle %d", par.iteration);
    return;
  }
  for (int i = 0; i < T; ++i)
    if (W[us(i)][us(i)] > 15.0 * par.var_phen[us(i)][us(i)]) {
      oprintf(con, "\nWARNING function  sample_varPO()");
      oprintf(con, "\nSamples NOT copied(too large)");
      oprintf(con, "%8d  %d %12.4f", par.iteration, i, W[us(i)][us(i)]);
      return;
    }
  dmatrix& target = kind == 1 ? par.varPOA : par.varPOD;
  copymatrix(W, target, T, T);
}

int SampleIndepVarPO(Run& run, int kind) {
  RunParams& par = run.par;
  const int T = par.n_traits;
  const size_t row = kind == 1 ? 1 : 2;
  dmatrix& V = kind == 1 ? par.varPOA : par.varPOD;
  // The effects of each gene model were drawn under N(0, diag / n) with n
  // the genes of that model (QTL, genes of the finite polygenic model): the
  // density of V is the product over both sets, each with its own n.
  int n_set[2] = {0, 0};
  const std::vector<GeneRecord>* sets[2] = {&run.gene, &run.polygene};
  for (int m = 0; m < 2; ++m)
    for (const GeneRecord& gene : *sets[m]) n_set[m] += gene.status != 0;
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  int accepted = 0;
  for (int i = 0; i < T; ++i) {
    const double v = par.var_phen[us(i)][us(i)];
    const double M = 2.0 * v;
    const double g = V[us(i)][us(i)];
    double x = g + (1.0 - 2.0 * run.rng.genrand_real3()) * 0.3 * v;
    if (x > M) x = 2.0 * M - x;
    if (x < 0.0) x = -x;
    double S[2] = {0.0, 0.0};
    for (int m = 0; m < 2; ++m)
      for (const GeneRecord& gene : *sets[m])
        if (gene.status != 0) S[m] += gene.gtp_par[row][us(i)] * gene.gtp_par[row][us(i)];
    // Log posterior of one diagonal element: Beta(2, 10) prior of value / M
    // and the normal densities of each model's n effects with variance
    // value / n.
    auto log_target = [&](double value) {
      if (!(value > 0.0) || !(value < M)) return kNegInf;
      double l = std::log(value / M) + 9.0 * std::log(1.0 - value / M);
      for (int m = 0; m < 2; ++m) {
        const int n = n_set[m];
        if (n == 0) continue;
        const double var = value / n;
        l += -0.5 * n * std::log(var) - S[m] / (2.0 * var);
      }
      return l;
    };
    const double L_cur = log_target(g), L_new = log_target(x);
    const double u = run.rng.genrand_real3();
    if (L_new == kNegInf) continue;
    if (L_cur == kNegInf || std::min(0.0, L_new - L_cur) >= std::log(u)) {
      V[us(i)][us(i)] = x;
      ++accepted;
    }
  }
  return accepted;
}

}  // namespace morvane
