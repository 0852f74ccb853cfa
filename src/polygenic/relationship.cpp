// Relationship structures of the infinitesimal model: pedigree queries,
// inbreeding coefficients, the pedigree form and sparse inverse of A, the
// dominance relationships of the hybrids and the incidence lists.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"
#include "polygenic/polygenic.h"

namespace morvane {

namespace {

const IndivRecord& Ind(const Run& run, int i) { return run.obs[static_cast<size_t>(i - 1)]; }

// A child whose gametes both come from its first parent.
bool SelfLike(const IndivRecord& c) {
  return c.parent2 == kSelfed || c.parent2 == kDoubledHaploid || (c.parent1 > 0 && c.parent2 == c.parent1);
}

// Lower Cholesky factor of a copy of M; on failure the diagonal is raised
// and the caller's routine is named in the console message.
dmatrix FactorOrForce(Run& run, const dmatrix& M, int n, const char* routine) {
  dmatrix L = M;
  if (chol(L, n) != 0) {
    oprintf(run.con(), "\nFailure of Cholesky DC in '%s'", routine);
    oprintf(run.con(), "\nNow use modified Cholesky (=increase diagonals)");
    L = M;
    CholForceDiag(L, n);
  }
  return L;
}

// Max-heap of a-list positions with a queued flag, reused by the ancestor walks.
void HeapPush(TimWork& tw, int k) {
  if (tw.mark[static_cast<size_t>(k)]) return;
  tw.mark[static_cast<size_t>(k)] = 1;
  tw.touched.push_back(k);
  tw.heap.push_back(k);
  std::push_heap(tw.heap.begin(), tw.heap.end());
}
int HeapPop(TimWork& tw) {
  std::pop_heap(tw.heap.begin(), tw.heap.end());
  const int k = tw.heap.back();
  tw.heap.pop_back();
  return k;
}

void SizeScratch(TimWork& tw, int n) {
  tw.work1.assign(static_cast<size_t>(n), 0.0);
  tw.work2.assign(static_cast<size_t>(n), 0.0);
  tw.mark.assign(static_cast<size_t>(n), 0);
  tw.heap.clear();
  tw.touched.clear();
  tw.heap.reserve(static_cast<size_t>(n));
  tw.touched.reserve(static_cast<size_t>(n));
}

// Henderson's rules for one a-list member into the triplets of A^-1.
void AddInverseTerms(std::vector<Eigen::Triplet<double>>& trip, int p, int s, int d, double dinv) {
  trip.emplace_back(p, p, dinv);
  for (int q : {s, d}) {
    if (q < 0) continue;
    trip.emplace_back(p, q, -0.5 * dinv);
    trip.emplace_back(q, p, -0.5 * dinv);
    trip.emplace_back(q, q, 0.25 * dinv);
  }
  if (s >= 0 && d >= 0) {
    trip.emplace_back(s, d, 0.25 * dinv);
    trip.emplace_back(d, s, 0.25 * dinv);
  }
}

void BuildInverse(TimWork& tw, const dmatrix& AFinv) {
  const int n = static_cast<int>(tw.listNRMa.size());
  std::vector<Eigen::Triplet<double>> trip;
  trip.reserve(static_cast<size_t>(n) * 9);
  for (int p = 0; p < n; ++p)
    if (tw.fidx[static_cast<size_t>(p)] < 0)
      AddInverseTerms(trip, p, tw.sire[static_cast<size_t>(p)], tw.dam[static_cast<size_t>(p)],
                      tw.dinv[static_cast<size_t>(p)]);
  const int nf = static_cast<int>(tw.founders.size());
  for (int f = 0; f < nf; ++f)
    for (int g = 0; g < nf; ++g)
      if (AFinv[static_cast<size_t>(f)][static_cast<size_t>(g)] != 0.0)
        trip.emplace_back(tw.founders[static_cast<size_t>(f)], tw.founders[static_cast<size_t>(g)],
                          AFinv[static_cast<size_t>(f)][static_cast<size_t>(g)]);
  tw.Ainv.resize(n, n);
  tw.Ainv.setFromTriplets(trip.begin(), trip.end());
  tw.Ainv.makeCompressed();
}

TimWork& Work(Run& run) {
  if (!run.tim) run.tim = std::make_shared<TimWork>();
  return *run.tim;
}

// The parents of an a-list member as the relationship model sees them, and
// the exponent t of its inbreeding formula. A plant whose first parent is a
// dummy hybrid takes the dummy's two parents (the F1 itself has no row in
// A); t is then 20 for a selfed or doubled-haploid plant (fixed line from
// the F1) and 1 for a plant whose parents are both the F1 (one selfing of
// the F1). A selfed or doubled-haploid plant out of a plant with a row of
// its own has that plant as both parents and t = 20. Otherwise the parents
// are parent1 and parent2 themselves and t is 0: A[s][d]/2 is then the exact
// coefficient, also when both are the same plant.
void InbredParents(const Run& run, int i, int& s, int& d, int& t) {
  const IndivRecord& o = Ind(run, i);
  s = d = 0;
  t = 0;
  if (o.parent1 < 1) {
    t = o.parent2 == kInbred ? 20 : 0;
    return;
  }
  if (CheckDummyHybrid(run, o.parent1)) {
    const IndivRecord& f1 = Ind(run, o.parent1);
    t = InbredDesignation(o.parent2) ? 20 : (o.parent2 == o.parent1 ? 1 : 0);
    if (f1.parent1 < 1) return;  // F1 without known parents: its offspring start a line
    s = f1.parent1;
    d = CheckIDmother(run, o.parent1);
    return;
  }
  if (o.parent2 < 0) {
    // Selfed or doubled haploid from a plant that has a row of its own: a
    // fixed line out of that plant.
    s = d = o.parent1;
    t = 20;
    return;
  }
  s = o.parent1;
  d = o.parent2;
}

}  // namespace

// ---- Pedigree queries -------------------------------------------------------

bool InbredDesignation(int parent2) { return parent2 == kInbred || parent2 == kSelfed || parent2 == kDoubledHaploid; }

int CheckIDmother(const Run& run, int i) {
  const IndivRecord& o = Ind(run, i);
  return InbredDesignation(o.parent2) ? o.parent1 : o.parent2;
}

int NextSib(const Run& run, int i, int side) {
  const IndivRecord& o = Ind(run, i);
  return side == 0 ? o.next_sib_p1 : o.next_sib_p2;
}

bool CheckDummyHybrid(const Run& run, int i) {
  // Every child counts, not only the first: a plant with one cross among its
  // offspring passes its own additive value on and needs its row in A.
  const IndivRecord& o = Ind(run, i);
  bool any = false;
  for (int side = 0; side < 2; ++side)
    for (int c = side == 0 ? o.first_child_p1 : o.first_child_p2; c != 0; c = NextSib(run, c, side)) {
      if (!SelfLike(Ind(run, c))) return false;
      any = true;
    }
  return any;
}

bool CheckTrueHybrid(const Run& run, int i) {
  const IndivRecord& o = Ind(run, i);
  if (o.parent1 < 1 || o.parent2 <= 0 || o.first_child_p1 != 0) return false;
  return InbredDesignation(Ind(run, o.parent2).parent2);
}

// ---- Inbreeding coefficients (outbred pedigrees) ----------------------------

double coancest(InbreedingWork& w, int i, int j) {
  if (i != j) fatal("\n Incorrect using coancest\n\n");
  const auto at = [](auto& v, int k) -> auto& { return v[static_cast<size_t>(k)]; };
  if (at(w.sire, i) == 0 || at(w.dam, i) == 0) return 0.0;
  // Walk the ancestors from the youngest down; L_j is the contribution of
  // ancestor j to individual i, and F_i + 1 = sum of L_j^2 d_j.
  float f = -1.0f;
  w.heap.clear();
  at(w.L, i) = 1.0f;
  w.heap.push_back(i);
  at(w.queued, i) = 1;
  while (!w.heap.empty()) {
    std::pop_heap(w.heap.begin(), w.heap.end());
    const int k = w.heap.back();
    w.heap.pop_back();
    at(w.queued, k) = 0;
    const float lk = at(w.L, k);
    for (int p : {at(w.sire, k), at(w.dam, k)}) {
      if (p == 0) continue;
      at(w.L, p) += static_cast<float>(0.5 * lk);
      if (!at(w.queued, p)) {
        at(w.queued, p) = 1;
        w.heap.push_back(p);
        std::push_heap(w.heap.begin(), w.heap.end());
      }
    }
    f += static_cast<float>(static_cast<double>(lk) * lk * at(w.d, k));
    at(w.L, k) = 0.0f;
  }
  return f;
}

void CalcInbrCoef(Run& run) {
  const int n = static_cast<int>(run.obs.size());
  InbreedingWork w;
  w.sire.assign(static_cast<size_t>(n) + 1, 0);
  w.dam.assign(static_cast<size_t>(n) + 1, 0);
  w.d.assign(static_cast<size_t>(n) + 1, 1.0);
  w.F.assign(static_cast<size_t>(n) + 1, 0.0);
  w.L.assign(static_cast<size_t>(n) + 1, 0.0f);
  w.queued.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    const IndivRecord& o = Ind(run, i);
    int s = std::max(o.parent1, 0), d = InbredDesignation(o.parent2) ? o.parent1 : std::max(o.parent2, 0);
    if (s > d) std::swap(s, d);
    w.sire[static_cast<size_t>(i)] = s;
    w.dam[static_cast<size_t>(i)] = d;
  }
  for (int i = 1; i <= n; ++i) {
    const int s = w.sire[static_cast<size_t>(i)], d = w.dam[static_cast<size_t>(i)];
    w.d[static_cast<size_t>(i)] = (s != 0 && d != 0) ? 0.5 - 0.25 * (w.F[static_cast<size_t>(s)] + w.F[static_cast<size_t>(d)]) : 1.0;
    w.F[static_cast<size_t>(i)] = coancest(w, i, i);
  }
  for (int i = 1; i <= n; ++i) run.obs[static_cast<size_t>(i - 1)].inbreeding = w.F[static_cast<size_t>(i)];
  if (run.TIMnumrm > 0) {
    CheckedOutFile os(run.work_path("inbrcoef.out"));
    for (int i = 1; i <= n; ++i) {
      const IndivRecord& o = Ind(run, i);
      os << strfmt("\n%7d %32s", i, o.name.c_str()) << strfmt(" %8.4f %8.4f", o.generation, o.inbreeding);
    }
  }
}

// ---- Pedigree form of A -------------------------------------------------------

void NRMaColumn(const TimWork& tw, int j, dvector& x, dvector& y) {
  const int n = static_cast<int>(tw.listNRMa.size());
  x.assign(static_cast<size_t>(n), 0.0);
  y.assign(static_cast<size_t>(n), 0.0);
  // y = T' e_j: contributions of the ancestors to j.
  y[static_cast<size_t>(j)] = 1.0;
  for (int p = j; p >= 0; --p) {
    const double v = y[static_cast<size_t>(p)];
    if (v == 0.0 || tw.fidx[static_cast<size_t>(p)] >= 0) continue;
    if (tw.sire[static_cast<size_t>(p)] >= 0) y[static_cast<size_t>(tw.sire[static_cast<size_t>(p)])] += 0.5 * v;
    if (tw.dam[static_cast<size_t>(p)] >= 0) y[static_cast<size_t>(tw.dam[static_cast<size_t>(p)])] += 0.5 * v;
  }
  // Middle: Mendelian variances, or the founder block.
  const int nf = static_cast<int>(tw.founders.size());
  for (int p = 0; p < n; ++p)
    if (tw.fidx[static_cast<size_t>(p)] < 0) x[static_cast<size_t>(p)] = tw.delta_tab[static_cast<size_t>(p)] * y[static_cast<size_t>(p)];
  for (int f = 0; f < nf; ++f) {
    double sum = 0.0;
    for (int g = 0; g < nf; ++g)
      sum += tw.AF[static_cast<size_t>(f)][static_cast<size_t>(g)] * y[static_cast<size_t>(tw.founders[static_cast<size_t>(g)])];
    x[static_cast<size_t>(tw.founders[static_cast<size_t>(f)])] = sum;
  }
  // x = T (middle): parents before offspring.
  for (int p = 0; p < n; ++p) {
    if (tw.fidx[static_cast<size_t>(p)] >= 0) continue;
    double v = x[static_cast<size_t>(p)];
    if (tw.sire[static_cast<size_t>(p)] >= 0) v += 0.5 * x[static_cast<size_t>(tw.sire[static_cast<size_t>(p)])];
    if (tw.dam[static_cast<size_t>(p)] >= 0) v += 0.5 * x[static_cast<size_t>(tw.dam[static_cast<size_t>(p)])];
    x[static_cast<size_t>(p)] = v;
  }
}

double NRMaEntry(TimWork& tw, int s, int d) {
  // A[s][d] = sum over ancestors k of T[s][k] T[d][k] Delta_k, plus the
  // founder block, walking the common ancestry from the youngest down.
  double sum = 0.0;
  HeapPush(tw, s);
  HeapPush(tw, d);
  tw.work1[static_cast<size_t>(s)] += 1.0;
  tw.work2[static_cast<size_t>(d)] += 1.0;
  std::vector<int>& hit = tw.hits;
  hit.clear();
  while (!tw.heap.empty()) {
    const int k = HeapPop(tw);
    const double l1 = tw.work1[static_cast<size_t>(k)], l2 = tw.work2[static_cast<size_t>(k)];
    if (tw.fidx[static_cast<size_t>(k)] >= 0) {
      hit.push_back(k);
      continue;
    }
    sum += l1 * l2 * tw.delta_tab[static_cast<size_t>(k)];
    for (int p : {tw.sire[static_cast<size_t>(k)], tw.dam[static_cast<size_t>(k)]}) {
      if (p < 0) continue;
      tw.work1[static_cast<size_t>(p)] += 0.5 * l1;
      tw.work2[static_cast<size_t>(p)] += 0.5 * l2;
      HeapPush(tw, p);
    }
  }
  for (int a : hit)
    for (int b : hit)
      sum += tw.work1[static_cast<size_t>(a)] * tw.work2[static_cast<size_t>(b)] *
             tw.AF[static_cast<size_t>(tw.fidx[static_cast<size_t>(a)])][static_cast<size_t>(tw.fidx[static_cast<size_t>(b)])];
  for (int k : tw.touched) {
    tw.work1[static_cast<size_t>(k)] = tw.work2[static_cast<size_t>(k)] = 0.0;
    tw.mark[static_cast<size_t>(k)] = 0;
  }
  tw.touched.clear();
  return sum;
}

void CalcNRMoutbredInverse(Run& run) {
  TimWork& tw = Work(run);
  const int n = static_cast<int>(run.obs.size());
  tw.inbred = false;
  tw.fibd = false;
  tw.listNRMa.resize(static_cast<size_t>(n));
  tw.listNRMy.clear();
  tw.listNRMd.clear();
  tw.apos.assign(static_cast<size_t>(n), -1);
  tw.dpos.assign(static_cast<size_t>(n), -1);
  tw.ypos.assign(static_cast<size_t>(n), -1);
  tw.sire.assign(static_cast<size_t>(n), -1);
  tw.dam.assign(static_cast<size_t>(n), -1);
  tw.F.assign(static_cast<size_t>(n), 0.0);
  tw.delta.assign(static_cast<size_t>(n), 1.0);
  tw.delta_tab.assign(static_cast<size_t>(n), 1.0);
  tw.dinv.assign(static_cast<size_t>(n), 1.0);
  tw.fidx.assign(static_cast<size_t>(n), -1);
  tw.founders.clear();
  tw.AF.clear();
  tw.AFchol.clear();
  for (int i = 1; i <= n; ++i) {
    const IndivRecord& o = Ind(run, i);
    const size_t p = static_cast<size_t>(i - 1);
    tw.listNRMa[p] = i;
    tw.apos[p] = i - 1;
    if (o.y_status.empty() || o.y_status[0] != 9) {
      tw.ypos[p] = static_cast<int>(tw.listNRMy.size());
      tw.listNRMy.push_back(i);
    }
    tw.F[p] = o.inbreeding;
    if (o.parent1 > 0) tw.sire[p] = o.parent1 - 1;
    if (o.parent2 > 0) tw.dam[p] = o.parent2 - 1;
    if (InbredDesignation(o.parent2) && o.parent1 > 0) tw.dam[p] = o.parent1 - 1;
    // Mendelian-sampling variance: 1 minus the variance each known parent
    // passes on, (1 + F_parent) / 4.
    double delta = 1.0;
    for (int q : {tw.sire[p], tw.dam[p]})
      if (q >= 0) delta -= 0.25 * (1.0 + tw.F[static_cast<size_t>(q)]);
    tw.delta_tab[p] = delta;
    tw.dinv[p] = delta > 1e-4 ? 1.0 / delta : 1e4;
    tw.delta[p] = 1.0 / tw.dinv[p];
  }
  BuildInverse(tw, {});
  SizeScratch(tw, n);
}

void CalcNRMaIL(Run& run) {
  TimWork& tw = Work(run);
  RunParams& par = run.par;
  const int n = static_cast<int>(run.obs.size());
  tw.inbred = true;
  tw.fibd = par.nind > 0 && !run.FIBDNRM.empty();
  tw.listNRMy.clear();
  tw.listNRMa.clear();
  tw.listNRMd.clear();
  tw.apos.assign(static_cast<size_t>(n), -1);
  tw.dpos.assign(static_cast<size_t>(n), -1);
  tw.ypos.assign(static_cast<size_t>(n), -1);
  for (int i = 1; i <= n; ++i) {
    const IndivRecord& o = Ind(run, i);
    bool phenotyped = false;
    for (int s : o.y_status) phenotyped = phenotyped || s != 9;
    if (phenotyped) {
      tw.ypos[static_cast<size_t>(i - 1)] = static_cast<int>(tw.listNRMy.size());
      tw.listNRMy.push_back(i);
    }
    if (CheckTrueHybrid(run, i)) {
      tw.dpos[static_cast<size_t>(i - 1)] = static_cast<int>(tw.listNRMd.size());
      tw.listNRMd.push_back(i);
    } else if (!CheckDummyHybrid(run, i)) {
      tw.apos[static_cast<size_t>(i - 1)] = static_cast<int>(tw.listNRMa.size());
      tw.listNRMa.push_back(i);
    }
  }
  const int na = static_cast<int>(tw.listNRMa.size());
  tw.sire.assign(static_cast<size_t>(na), -1);
  tw.dam.assign(static_cast<size_t>(na), -1);
  tw.F.assign(static_cast<size_t>(na), 0.0);
  tw.delta.assign(static_cast<size_t>(na), 1.0);
  tw.delta_tab.assign(static_cast<size_t>(na), 1.0);
  tw.dinv.assign(static_cast<size_t>(na), 1.0);
  tw.fidx.assign(static_cast<size_t>(na), -1);
  tw.founders.clear();
  SizeScratch(tw, na);

  // Founders related through the founder relationship file keep that block
  // of A (and the inverse of the block in A^-1).
  dmatrix AFinv;
  if (tw.fibd) {
    ivector fpos(static_cast<size_t>(n), -1);
    for (size_t f = 0; f < par.founder_list.size(); ++f) fpos[static_cast<size_t>(par.founder_list[f] - 1)] = static_cast<int>(f);
    ivector file_index;
    for (int p = 0; p < na; ++p) {
      const int i = tw.listNRMa[static_cast<size_t>(p)];
      const int f = fpos[static_cast<size_t>(i - 1)];
      if (Ind(run, i).parent1 >= 1 || f < 0 || f >= static_cast<int>(run.FIBDNRM.size())) continue;
      tw.fidx[static_cast<size_t>(p)] = static_cast<int>(tw.founders.size());
      tw.founders.push_back(p);
      file_index.push_back(f);
    }
    const int nf = static_cast<int>(tw.founders.size());
    tw.AF = allocmatrix(nf, nf);
    for (int a = 0; a < nf; ++a)
      for (int b = 0; b < nf; ++b)
        tw.AF[static_cast<size_t>(a)][static_cast<size_t>(b)] =
            run.FIBDNRM[static_cast<size_t>(file_index[static_cast<size_t>(a)])][static_cast<size_t>(file_index[static_cast<size_t>(b)])];
    AFinv = tw.AF;
    if (nf > 0 && matinvert(AFinv, nf) != 0)
      fatal("\nERROR: function 'CalcNRMaIL()'\nfounder relationship matrix is singular\nNow exiting Morvane");
    tw.AFchol = FactorOrForce(run, tw.AF, nf, "CalcNRMaIL()");
  } else {
    tw.AF.clear();
    tw.AFchol.clear();
  }

  for (int p = 0; p < na; ++p) {
    const int i = tw.listNRMa[static_cast<size_t>(p)];
    const size_t up = static_cast<size_t>(p);
    if (tw.fidx[up] >= 0) {
      const double aff = tw.AF[static_cast<size_t>(tw.fidx[up])][static_cast<size_t>(tw.fidx[up])];
      tw.F[up] = aff - 1.0;
      tw.dinv[up] = 0.5;
      tw.delta[up] = tw.delta_tab[up] = 2.0;
      run.obs[static_cast<size_t>(i - 1)].inbreeding = tw.dinv[up];
      continue;
    }
    int s = 0, d = 0, t = 0;
    InbredParents(run, i, s, d, t);
    if (s > 0) {
      const int ps = tw.apos[static_cast<size_t>(s - 1)], pd = tw.apos[static_cast<size_t>(d - 1)];
      if (ps < 0 || pd < 0 || ps >= p || pd >= p)
        fatal("\n\nERROR: function 'calc_RM_inbreds()'\nIndividual %s [%d] : \n parents NOT found",
              Ind(run, i).name.c_str(), i);
      tw.sire[up] = ps;
      tw.dam[up] = pd;
    }
    const double a_sd = s > 0 ? NRMaEntry(tw, tw.sire[up], tw.dam[up]) : 0.0;
    tw.F[up] = 1.0 - std::pow(0.5, t) * (1.0 - a_sd / 2.0);
    double delta = 1.0 + tw.F[up];
    if (s > 0)
      delta -= 2.0 * 0.25 * a_sd + 0.25 * (1.0 + tw.F[static_cast<size_t>(tw.sire[up])]) +
               0.25 * (1.0 + tw.F[static_cast<size_t>(tw.dam[up])]);
    tw.delta_tab[up] = std::max(delta, 0.0);
    tw.dinv[up] = delta > 1e-4 ? 1.0 / delta : 1e4;
    tw.delta[up] = 1.0 / tw.dinv[up];
    run.obs[static_cast<size_t>(i - 1)].inbreeding = tw.dinv[up];
  }
  BuildInverse(tw, AFinv);
}

void CalcNRMdIL(Run& run) {
  TimWork& tw = Work(run);
  const int nd = static_cast<int>(tw.listNRMd.size());
  tw.Dinv.clear();
  tw.Dchol.clear();
  if (nd == 0) return;
  // Parents of the hybrids and the block of A among the distinct ones,
  // from one column of A per parent.
  ivector ps(static_cast<size_t>(nd)), pd(static_cast<size_t>(nd)), distinct;
  std::vector<int> slot(tw.listNRMa.size(), -1);
  for (int m = 0; m < nd; ++m) {
    const int h = tw.listNRMd[static_cast<size_t>(m)];
    const IndivRecord& o = Ind(run, h);
    const int s = tw.apos[static_cast<size_t>(o.parent1 - 1)], d = tw.apos[static_cast<size_t>(o.parent2 - 1)];
    if (s < 0 || d < 0)
      fatal("\n\nERROR: function 'CalcNRMdIL()'\nIndividual %s [%d] : \n parents NOT found", o.name.c_str(), h);
    for (int q : {s, d})
      if (slot[static_cast<size_t>(q)] < 0) {
        slot[static_cast<size_t>(q)] = static_cast<int>(distinct.size());
        distinct.push_back(q);
      }
    ps[static_cast<size_t>(m)] = slot[static_cast<size_t>(s)];
    pd[static_cast<size_t>(m)] = slot[static_cast<size_t>(d)];
  }
  const int np = static_cast<int>(distinct.size());
  dmatrix AP = allocmatrix(np, np);
  dvector x, y;
  for (int a = 0; a < np; ++a) {
    NRMaColumn(tw, distinct[static_cast<size_t>(a)], x, y);
    for (int b = 0; b < np; ++b)
      AP[static_cast<size_t>(b)][static_cast<size_t>(a)] = x[static_cast<size_t>(distinct[static_cast<size_t>(b)])];
  }
  tw.D = allocmatrix(nd, nd);
  for (int m = 0; m < nd; ++m)
    for (int r = 0; r < nd; ++r) {
      const auto& sm = AP[static_cast<size_t>(ps[static_cast<size_t>(m)])];
      const auto& dm = AP[static_cast<size_t>(pd[static_cast<size_t>(m)])];
      const size_t sr = static_cast<size_t>(ps[static_cast<size_t>(r)]), dr = static_cast<size_t>(pd[static_cast<size_t>(r)]);
      tw.D[static_cast<size_t>(m)][static_cast<size_t>(r)] = m == r ? 1.0 : (sm[sr] * dm[dr] + sm[dr] * dm[sr]) / 4.0;
    }
  tw.Dinv = tw.D;
  if (matinvert(tw.Dinv, nd) != 0)
    fatal("\nERROR: function 'CalcNRMdIL()'\ndominance relationship matrix is singular\nNow exiting Morvane");
  tw.Dchol = FactorOrForce(run, tw.D, nd, "CalcNRMdIL()");
  const double kb = (3.0 * nd * nd + static_cast<double>(np) * np) * sizeof(double) / 1024.0;
  oprintf(run.con(), "\nCalcNRMdIL() cycle %d: %d hybrids, %d parents, %.0f kB", run.par.iteration + 1, nd, np, kb);
}

void CalcNRMzIL(Run& run) {
  TimWork& tw = Work(run);
  std::ostream& con = run.con();
  oprintf(con, "\nCalcNRMzIL() \n");
  oprintf(con, "Start\t %s\n", GetTimeDateString().c_str());
  const int ny = static_cast<int>(tw.listNRMy.size());
  const int na = static_cast<int>(tw.listNRMa.size());
  tw.za.assign(static_cast<size_t>(ny), {-1, -1});
  tw.zc.assign(static_cast<size_t>(ny), 0.0);
  tw.zd.assign(static_cast<size_t>(ny), -1);
  for (int j = 0; j < ny; ++j) {
    const int i = tw.listNRMy[static_cast<size_t>(j)];
    const int p = tw.apos[static_cast<size_t>(i - 1)];
    if (p >= 0) {
      tw.za[static_cast<size_t>(j)] = {p, -1};
      tw.zc[static_cast<size_t>(j)] = 1.0;
      continue;
    }
    // A true hybrid, or an F1 that was left out of A as a dummy hybrid,
    // carries the mean of its parents' effects.
    const IndivRecord& o = Ind(run, i);
    if (o.parent1 < 1) continue;
    const int s = tw.apos[static_cast<size_t>(o.parent1 - 1)];
    const int m = CheckIDmother(run, i);
    const int d = m > 0 ? tw.apos[static_cast<size_t>(m - 1)] : -1;
    if (s < 0 || d < 0) continue;
    // Two parents that are one plant: that plant's effect with coefficient 1.
    tw.za[static_cast<size_t>(j)] = {s, s == d ? -1 : d};
    tw.zc[static_cast<size_t>(j)] = s == d ? 1.0 : 0.5;
  }
  oprintf(con, "Half\t %s\n", GetTimeDateString().c_str());
  // Transposed lists: the phenotyped rows of each a-list member.
  tw.zt_ptr.assign(static_cast<size_t>(na) + 1, 0);
  for (int j = 0; j < ny; ++j)
    for (int q : tw.za[static_cast<size_t>(j)])
      if (q >= 0) ++tw.zt_ptr[static_cast<size_t>(q) + 1];
  for (int p = 0; p < na; ++p) tw.zt_ptr[static_cast<size_t>(p) + 1] += tw.zt_ptr[static_cast<size_t>(p)];
  tw.zt_row.assign(static_cast<size_t>(tw.zt_ptr[static_cast<size_t>(na)]), 0);
  tw.zt_val.assign(tw.zt_row.size(), 0.0);
  ivector fill(tw.zt_ptr.begin(), tw.zt_ptr.end() - 1);
  for (int j = 0; j < ny; ++j)
    for (int c : tw.za[static_cast<size_t>(j)])
      if (c >= 0) {
        const int k = fill[static_cast<size_t>(c)]++;
        tw.zt_row[static_cast<size_t>(k)] = j;
        tw.zt_val[static_cast<size_t>(k)] = tw.zc[static_cast<size_t>(j)];
      }
  oprintf(con, "End\t %s\n", GetTimeDateString().c_str());
}

void CalcNRMwIL(Run& run) {
  TimWork& tw = Work(run);
  oprintf(run.con(), "\nCalcNRMwIL() ");
  const int ny = static_cast<int>(tw.listNRMy.size());
  tw.zd.assign(static_cast<size_t>(ny), -1);
  for (int j = 0; j < ny; ++j) tw.zd[static_cast<size_t>(j)] = tw.dpos[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(j)] - 1)];
  oprintf(run.con(), "\t %s\n", GetTimeDateString().c_str());
}

}  // namespace morvane
