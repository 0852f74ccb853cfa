// QTL location moves on the positions of a founder relationship file: the
// choice of the founder-IBD position of a QTL, the joint move with founder
// clusters drawn from their prior, and the P_Link move that carries the
// cluster alleles over from the old position's clusters to the new ones.
#include "qtl/locations_fibd.h"

#include <algorithm>
#include <cmath>

#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "qtl/clusters.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

constexpr double kNegInf = -1e300;

// Positions closer than this (Morgan) count as the same.
constexpr double kSamePosition = 1e-5;

// A position whose Simpson index is above this has too little diversity among
// the founders to carry a QTL.
constexpr double kMaxDiversity = 0.9;

int FounderCount(const Run& run) { return std::min(run.par.n_founders, static_cast<int>(run.par.founder_list.size())); }


// ln x, with -1000 for an x that is not positive (a configuration the prior
// or a proposal cannot give).
double LnOrFloor(double x) { return x > 0.0 ? std::log(x) : -1000.0; }


// Clusters of a founder-IBD position record: the ancestral alleles of the
// probability rows (FIBDthreshold 2), else the largest cluster label.
int ClusterColumns(const Run& run, const FIBDRecord& rec) {
  const int labels = 2 * FounderCount(run);
  int K = 0;
  if (run.par.FIBDthreshold == 2.0) {
    for (int j = 0; j < labels && j < static_cast<int>(rec.ibd_prob.size()); ++j)
      K = std::max(K, static_cast<int>(rec.ibd_prob[us(j)].size()));
  } else {
    for (int j = 0; j < labels && j < static_cast<int>(rec.ibd_label.size()); ++j)
      K = std::max(K, rec.ibd_label[us(j)]);
  }
  return K;
}

const FIBDRecord& PositionRecord(const Run& run, int p) {
  if (p < 1 || p > static_cast<int>(run.FIBD.size()))
    fatal("\nERROR: founder-IBD position %d does not exist (%d positions)\nNow exiting Morvane", p,
          static_cast<int>(run.FIBD.size()));
  const FIBDRecord& rec = run.FIBD[us(p - 1)];
  const int labels = 2 * FounderCount(run);
  const int have = static_cast<int>(run.par.FIBDthreshold == 2.0 ? rec.ibd_prob.size() : rec.ibd_label.size());
  if (have < labels)
    fatal("\nERROR: founder-IBD position %d covers %d founder alleles, the pedigree has %d\nNow exiting Morvane", p,
          have, labels);
  return rec;
}

// Grows a matrix to at least rows x cols (never shrinks).
void Fit(dmatrix& m, int rows, int cols) {
  if (m.size() < us(rows)) m.resize(us(rows));
  for (int i = 0; i < rows; ++i)
    if (m[us(i)].size() < us(cols)) m[us(i)].resize(us(cols), 0.0);
}
void Fit(dvector& v, int n) {
  if (v.size() < us(n)) v.resize(us(n), 0.0);
}
void Fit(ivector& v, int n) {
  if (v.size() < us(n)) v.resize(us(n), 0);
}

// Founder-by-cluster descent matrix of a position: the probability row of
// each founder's first allele (FIBDthreshold 2; negative entries count as 0),
// else 1 at the cluster of its first allele.
void FillDescent(const Run& run, const FIBDRecord& rec, int p, int K, dmatrix& A) {
  const int n = FounderCount(run);
  Fit(A, n, K);
  const bool probabilities = run.par.FIBDthreshold == 2.0;
  for (int i = 0; i < n; ++i) {
    dvector& row = A[us(i)];
    std::fill(row.begin(), row.begin() + K, 0.0);
    if (probabilities) {
      const dvector& pr = rec.ibd_prob[us(2 * i)];
      for (int k = 0; k < K && k < static_cast<int>(pr.size()); ++k) row[us(k)] = pr[us(k)] > 0.0 ? pr[us(k)] : 0.0;
    } else {
      const int c = rec.ibd_label[us(2 * i)];
      if (c < 1 || c > K)
        fatal("\nERROR: founder allele %d has no founder-IBD cluster at position %d\nNow exiting Morvane", 2 * i + 1,
              p);
      row[us(c - 1)] = 1.0;
    }
  }
}

// Softened copy (s / K + A) / (s + 1) for s > 0, else a plain copy.
void Soften(const dmatrix& A, int n, int K, double s, dmatrix& S) {
  Fit(S, n, K);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < K; ++k)
      S[us(i)][us(k)] = s > 0.0 ? (s / K + A[us(i)][us(k)]) / (s + 1.0) : A[us(i)][us(k)];
}

// Column sums of A normalised to one (all zero when A holds nothing).
void ClusterWeights(const dmatrix& A, int n, int K, dvector& w) {
  Fit(w, K);
  double total = 0.0;
  for (int k = 0; k < K; ++k) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += A[us(i)][us(k)];
    w[us(k)] = s;
    total += s;
  }
  for (int k = 0; k < K; ++k) w[us(k)] = total > 0.0 ? w[us(k)] / total : 0.0;
}

// Index drawn from the first K weights: the largest k with a positive weight
// and u (scaled to their total) above the sum of the weights before it.
int DrawIndex(const dvector& w, int K, double u) {
  double total = 0.0;
  for (int k = 0; k < K; ++k) total += w[us(k)] > 0.0 ? w[us(k)] : 0.0;
  u *= total;
  int pick = -1;
  double cum = 0.0;
  for (int k = 0; k < K; ++k) {
    if (!(w[us(k)] > 0.0)) continue;
    if (pick < 0 || u > cum) pick = k;
    cum += w[us(k)];
  }
  return pick < 0 ? K - 1 : pick;
}

// Makes room for K clusters in the slot's cluster arrays (grows only).
void EnsureClusterCapacity(Run& run, GeneRecord& g, int K) {
  const size_t labels = us(2 * FounderCount(run));
  if (g.cluster_of.size() < labels) g.cluster_of.resize(labels, -1);
  if (g.cluster_allele.size() >= us(K)) return;
  g.cluster_allele.resize(us(K), -1);
  g.cluster_size.resize(us(K), 0);
  g.cluster_cohort.resize(us(K), -1);
}

// The configuration of the clusters with a positive weight (those founders
// can occupy): their alleles, weights and allele probabilities into ac, wc,
// rc. Returns their number. Clusters no founder can occupy carry no
// founder's allele, so the configuration prior and the proposal
// probabilities are taken over the occupied ones.
int Occupied(const ivector& a, const dvector& w, const dmatrix& r, int K, QtlMVWork::PLinkWork& work) {
  Fit(work.ac, K);
  Fit(work.wc, K);
  Fit(work.rc, K, 2);
  int m = 0;
  for (int k = 0; k < K; ++k) {
    if (!(w[us(k)] > 0.0)) continue;
    work.ac[us(m)] = a[us(k)];
    work.wc[us(m)] = w[us(k)];
    work.rc[us(m)][0] = r[us(k)][0];
    work.rc[us(m)][1] = r[us(k)][1];
    ++m;
  }
  return m;
}

// Whether the first K alleles of a hold both 0 and 1.
bool BothAlleles(const ivector& a, int K) {
  bool seen[2] = {false, false};
  for (int k = 0; k < K; ++k)
    if (a[us(k)] == 0 || a[us(k)] == 1) seen[a[us(k)]] = true;
  return seen[0] && seen[1];
}

// Whether the founders' first labels carry both alleles.
bool FoundersSegregate(const Run& run, const GeneRecord& g) {
  bool seen[2] = {false, false};
  for (int f = 0; f < FounderCount(run); ++f) {
    const int x = g.pqa[us(2 * f)];
    if (x == 0 || x == 1) seen[x] = true;
  }
  return seen[0] && seen[1];
}

// Reports every founder label whose allele differs from its cluster's.
void CheckClusterAlleles(Run& run, int q) {
  const GeneRecord& g = run.gene[us(q)];
  const int labels = 2 * FounderCount(run);
  for (int f = 0; f < labels && f < static_cast<int>(g.cluster_of.size()); ++f) {
    const int k = g.cluster_of[us(f)] - 1;
    const int allele = k >= 0 && k < static_cast<int>(g.cluster_allele.size()) ? g.cluster_allele[us(k)] : -1;
    if (g.pqa[us(f)] == allele) continue;
    oprintf(run.con(), "\nError: PLink iter %d fndr %d, qtl %2d:", run.par.iteration + 1, f + 1, q + 1);
    oprintf(run.con(), " %d vs %d", g.pqa[us(f)], allele);
  }
}

// Proposes a new position for QTL q and its founder-IBD position: stores
// nothing; x1, I1 and p1 out. False when the proposal breaks the distance
// rule or finds no usable founder-IBD position (rejected, not redrawn:
// redrawing would make the proposal depend on where usable positions lie).
bool ProposeFIBDLocation(Run& run, int q, double& x1, int& I1, int& p1) {
  GeneRecord& g = run.gene[us(q)];
  const double x0 = g.pos;
  x1 = NewLocation(run, q, x0);
  I1 = FindQtlInterval(run, g.chrom, x1);
  p1 = -1;
  if (!DistanceRuleHolds(run, q, x1)) return false;
  g.pos = x1;
  p1 = SampleFIBDpos(run, q);
  g.pos = x0;
  return p1 > 0;
}

}  // namespace

double FIBDCoordinate(const FIBDRecord& rec) { return (rec.ibd_chrom + 1) * 100.0 + 0.01 * rec.ibd_position; }

int SampleFIBDpos(Run& run, int q) {
  const GeneRecord& g = run.gene[us(q)];
  const double x = g.pos;
  int left = -1, right = -1;
  double cl = 0.0, cr = 0.0;
  for (size_t p = 0; p < run.FIBD.size(); ++p) {
    const FIBDRecord& rec = run.FIBD[p];
    if (rec.ibd_chrom != g.chrom) continue;
    const double c = FIBDCoordinate(rec);
    // The last position at or below x, the first at or above it.
    if (c <= x && (left < 0 || c >= cl)) {
      left = static_cast<int>(p);
      cl = c;
    }
    if (c >= x && (right < 0 || c < cr)) {
      right = static_cast<int>(p);
      cr = c;
    }
  }
  if (left < 0 || right < 0) return -1;
  const double gl = x - cl, hr = cr - x;
  int chosen;
  if (gl < kSamePosition && hr < kSamePosition)
    chosen = run.rng.genrand_real3() < 0.5 ? left : right;
  else if (gl < kSamePosition)
    chosen = left;
  else if (hr < kSamePosition)
    chosen = right;
  else
    chosen = run.rng.genrand_real3() < gl / (gl + hr) ? left : right;
  if (run.FIBD[us(chosen)].ibd_diversity > kMaxDiversity) return -2;
  return chosen + 1;
}

void SampleLocationGTP_FIBD(Run& run) {
  ReMergeQTL(run, -1);
  for (size_t s = 0; s < run.gene.size(); ++s) {
    const int q = static_cast<int>(s);
    GeneRecord& g = run.gene[s];
    if (g.status == 0) continue;
    AddQTL(run, q);
    YPenetProb(run, q);
    const double x0 = g.pos;
    const int I0 = g.interval, p0 = g.fibd_pos;
    double x1 = x0;
    int I1 = I0, p1 = -1;
    const bool proposed = ProposeFIBDLocation(run, q, x1, I1, p1);
    const double u = run.rng.genrand_real3();
    if (!proposed) {
      CountMove(run, 2, I1 != I0, false);
      SubQTL(run, q);
      continue;
    }
    const double L_old = IntervalLogDensity(run, I0) + PhenotypeLogLik(run, q);
    copy_gene1(run, q, 0);
    g.pos = x1;
    g.interval = I1;
    g.fibd_pos = p1;
    SampleAlleleFounderPrior_FIBD(run, q);
    ReMergeQTL(run, q);
    SampleAlleleOrigin(run, q, 0);
    const double L_new = IntervalLogDensity(run, I1) + PhenotypeLogLik(run, q);
    const bool accept = std::log(u) <= std::min(0.0, L_new - L_old);
    CountMove(run, 2, I1 != I0, accept);
    if (accept) {
      // The final progeny's origins were drawn without their phenotypes.
      if (run.par.n_matings > 0 && !run.FinalProg.empty()) SampleFinProgOrigin(run, q, 1);
    } else {
      g.pos = x0;
      g.interval = I0;
      g.fibd_pos = p0;
      copy_gene1(run, q, 1);
      ReMergeQTL(run, q);
    }
    SubQTL(run, q);
  }
}

double PLinkProbConfig(int K, const ivector& a, const dvector& w, const dmatrix& r) {
  double base = 1.0, all0 = 1.0, all1 = 1.0;
  int ones = 0, m0 = -1, m1 = -1;
  for (int k = 0; k < K; ++k) {
    const int x = a[us(k)];
    base *= r[us(k)][us(x)];
    all0 *= r[us(k)][0];
    all1 *= r[us(k)][1];
    if (x == 1) {
      ++ones;
      m1 = k;
    } else {
      m0 = k;
    }
  }
  if (K == 2) {
    // Reached by drawing both clusters with the allele of one of them and
    // flipping the other.
    return base + (1.0 - w[0]) * (a[0] == 0 ? all0 : all1) + (1.0 - w[1]) * (a[1] == 0 ? all0 : all1);
  }
  if (K - ones == 1) return base + all1 * w[us(m0)];  // all 1, then m0 flipped
  if (ones == 1) return base + all0 * w[us(m1)];      // all 0, then m1 flipped
  return base;
}

double PLinkPrior(int K, const ivector& a, double p) {
  double prod = 1.0;
  for (int k = 0; k < K; ++k) prod *= a[us(k)] == 0 ? p : 1.0 - p;
  return prod / (1.0 - std::pow(p, K) - std::pow(1.0 - p, K));
}

bool P_Link(Run& run, int q, int p0, int p1, double prior[2], double proposal[2]) {
  GeneRecord& g = run.gene[us(q)];
  QtlMVWork::PLinkWork& wk = run.mv.plink;
  prior[0] = prior[1] = proposal[0] = proposal[1] = 0.0;
  const FIBDRecord& rec0 = PositionRecord(run, p0);
  const FIBDRecord& rec1 = PositionRecord(run, p1);
  const int n = FounderCount(run);
  const int K0 = ClusterColumns(run, rec0), K1 = ClusterColumns(run, rec1);
  const double s = run.par.PLinkSoft;
  if (n < 1 || K0 < 1 || K1 < 1) return false;
  // Whether the reverse proposal could give the present configuration: it
  // holds both alleles among the founders.
  const bool old_segregates = FoundersSegregate(run, g);

  // 1. Descent matrices and their softened copies.
  FillDescent(run, rec0, p0, K0, wk.A0);
  FillDescent(run, rec1, p1, K1, wk.A1);
  Soften(wk.A0, n, K0, s, wk.S0);
  Soften(wk.A1, n, K1, s, wk.S1);

  // 2. Links between the clusters through the founders, cluster weights. A
  // cluster no founder reaches (possible only without softening) takes the
  // other position's cluster weights as its link.
  ClusterWeights(wk.A0, n, K0, wk.w0);
  ClusterWeights(wk.A1, n, K1, wk.w1);
  Fit(wk.old_given_new, K1, K0);
  Fit(wk.new_given_old, K0, K1);
  for (int j = 0; j < K1; ++j)
    for (int k = 0; k < K0; ++k) {
      double c = 0.0;
      for (int i = 0; i < n; ++i) c += wk.S1[us(i)][us(j)] * wk.S0[us(i)][us(k)];
      wk.old_given_new[us(j)][us(k)] = c;
      wk.new_given_old[us(k)][us(j)] = c;
    }
  for (int j = 0; j < K1; ++j) {
    dvector& row = wk.old_given_new[us(j)];
    double sum = 0.0;
    for (int k = 0; k < K0; ++k) sum += row[us(k)];
    for (int k = 0; k < K0; ++k) row[us(k)] = sum > 0.0 ? row[us(k)] / sum : wk.w0[us(k)];
  }
  for (int k = 0; k < K0; ++k) {
    dvector& row = wk.new_given_old[us(k)];
    double sum = 0.0;
    for (int j = 0; j < K1; ++j) sum += row[us(j)];
    for (int j = 0; j < K1; ++j) row[us(j)] = sum > 0.0 ? row[us(j)] / sum : wk.w1[us(j)];
  }

  // 3. New cluster alleles, each copied from an old cluster linked to it;
  // when the clusters founders can occupy all carry one allele, one of them
  // (drawn by weight) is flipped.
  Fit(wk.a0, K0);
  Fit(wk.a1, K1);
  for (int k = 0; k < K0; ++k) {
    const int x = k < static_cast<int>(g.cluster_allele.size()) ? g.cluster_allele[us(k)] : -1;
    if (x != 0 && x != 1) return false;  // an old cluster without an allele: nothing to carry over
    wk.a0[us(k)] = x;
  }
  for (int j = 0; j < K1; ++j)
    wk.a1[us(j)] = wk.a0[us(DrawIndex(wk.old_given_new[us(j)], K0, run.rng.genrand_real3()))];
  Fit(wk.r0, K0, 2);
  Fit(wk.r1, K1, 2);
  int occupied1 = Occupied(wk.a1, wk.w1, wk.r1, K1, wk);  // alleles only; r1 is filled below
  if (occupied1 < 2) return false;
  if (!BothAlleles(wk.ac, occupied1)) {
    const int j = DrawIndex(wk.w1, K1, run.rng.genrand_real3());
    wk.a1[us(j)] = 1 - wk.a1[us(j)];
  }

  // 4. The new cluster alleles.
  EnsureClusterCapacity(run, g, K1);
  const int C = static_cast<int>(g.cluster_allele.size());
  for (int j = 0; j < C; ++j) g.cluster_allele[us(j)] = j < K1 ? wk.a1[us(j)] : -1;

  // 5. A cluster for every founder from its descent at the new position,
  // redrawn until the founders carry both alleles. Only possible when one
  // founder reaches an allele-0 cluster and another an allele-1 cluster.
  int reach0 = 0, reach1 = 0, reach_both = 0;
  for (int i = 0; i < n; ++i) {
    bool r[2] = {false, false};
    for (int j = 0; j < K1; ++j)
      if (wk.A1[us(i)][us(j)] > 0.0) r[wk.a1[us(j)]] = true;
    reach0 += r[0];
    reach1 += r[1];
    reach_both += r[0] && r[1];
  }
  if (reach0 == 0 || reach1 == 0 || (reach0 == 1 && reach1 == 1 && reach_both == 1)) return false;
  Fit(wk.founder_cluster, n);
  // Possible, but perhaps very unlikely: give up (reject) after many rounds.
  for (int round = 0;; ++round) {
    if (round == 100000) return false;
    bool seen[2] = {false, false};
    for (int i = 0; i < n; ++i) {
      const int h = DrawIndex(wk.A1[us(i)], K1, run.rng.genrand_real3());
      wk.founder_cluster[us(i)] = h;
      seen[wk.a1[us(h)]] = true;
    }
    if (seen[0] && seen[1]) break;
  }
  std::fill(g.cluster_size.begin(), g.cluster_size.end(), 0);
  std::fill(g.cluster_cohort.begin(), g.cluster_cohort.end(), -1);
  for (int i = 0; i < n; ++i) {
    const int h = wk.founder_cluster[us(i)];
    const int b = run.par.founder_list[us(i)] - 1;
    g.cluster_of[us(2 * i)] = g.cluster_of[us(2 * i + 1)] = h + 1;
    g.pqa[us(2 * i)] = g.pqa[us(2 * i + 1)] = wk.a1[us(h)];
    ++g.cluster_size[us(h)];
    if (g.cluster_cohort[us(h)] == -1) g.cluster_cohort[us(h)] = run.obs[us(b)].cohort;
    UpdateQtlGenotype(run, q, b);
  }

  // 6. Probability of each cluster's allele under the reverse (r0) and the
  // forward (r1) draw, then of the whole configurations.
  for (int k = 0; k < K0; ++k) {
    wk.r0[us(k)][0] = wk.r0[us(k)][1] = 0.0;
    for (int j = 0; j < K1; ++j) wk.r0[us(k)][us(wk.a1[us(j)])] += wk.new_given_old[us(k)][us(j)];
  }
  for (int j = 0; j < K1; ++j) {
    wk.r1[us(j)][0] = wk.r1[us(j)][1] = 0.0;
    for (int k = 0; k < K0; ++k) wk.r1[us(j)][us(wk.a0[us(k)])] += wk.old_given_new[us(j)][us(k)];
  }
  const double p = g.allele_freq.empty() ? 0.5 : g.allele_freq[0][0];
  const int occupied0 = Occupied(wk.a0, wk.w0, wk.r0, K0, wk);
  // The reverse proposal gives only configurations with both alleles among
  // the occupied clusters and the founders.
  proposal[0] = old_segregates && BothAlleles(wk.ac, occupied0) ? PLinkProbConfig(occupied0, wk.ac, wk.wc, wk.rc) : 0.0;
  prior[0] = occupied0 >= 2 ? PLinkPrior(occupied0, wk.ac, p) : 0.0;
  occupied1 = Occupied(wk.a1, wk.w1, wk.r1, K1, wk);
  proposal[1] = PLinkProbConfig(occupied1, wk.ac, wk.wc, wk.rc);
  prior[1] = PLinkPrior(occupied1, wk.ac, p);
  return true;
}

void SampleLocation_PLink(Run& run) {
  ReMergeQTL(run, -1);
  for (size_t s = 0; s < run.gene.size(); ++s) {
    const int q = static_cast<int>(s);
    GeneRecord& g = run.gene[s];
    if (g.status == 0) continue;
    CheckClusterAlleles(run, q);
    AddQTL(run, q);
    YPenetProb(run, q);
    const double x0 = g.pos;
    const int I0 = g.interval, p0 = g.fibd_pos;
    double x1 = x0;
    int I1 = I0, p1 = -1;
    const bool proposed = ProposeFIBDLocation(run, q, x1, I1, p1);
    const double u = run.rng.genrand_real3();
    bool accept = false;
    if (proposed) {
      const double Y_old = PhenotypeLogLik(run, q);
      const int first = std::min(I0, I1) - 1, last = std::max(I0, I1);
      const double M_old = OriginSequenceLogProb(run, q, first, last);
      EnsureClusterCapacity(run, g, std::max(ClusterColumns(run, PositionRecord(run, p0)),
                                             ClusterColumns(run, PositionRecord(run, p1))));
      copy_gene1(run, q, 0);
      g.pos = x1;
      g.interval = I1;
      g.fibd_pos = p1;
      double prior[2], proposal[2];
      if (P_Link(run, q, p0, p1, prior, proposal)) {
        ReMergeQTL(run, q);
        const int n = static_cast<int>(run.obs.size());
        for (int i = 0; i < n; ++i)
          if (run.obs[us(i)].parent1 != 0) UpdateQtlGenotype(run, q, i);
        const double M_new = OriginSequenceLogProb(run, q, first, last);
        const double Y_new = PhenotypeLogLik(run, q);
        const double log_alpha =
            (LnOrFloor(prior[1]) + IntervalLogDensity(run, I1) - LnOrFloor(proposal[1]) + Y_new + M_new) -
            (LnOrFloor(prior[0]) + IntervalLogDensity(run, I0) - LnOrFloor(proposal[0]) + Y_old + M_old);
        accept = M_new > kNegInf && std::min(0.0, log_alpha) >= std::log(u);
      }
      if (!accept) {
        g.pos = x0;
        g.interval = I0;
        g.fibd_pos = p0;
        copy_gene1(run, q, 1);
        ReMergeQTL(run, q);
      }
    }
    CountMove(run, 5, I1 != I0, accept);
    SubQTL(run, q);
    SampleAlleleOrigin(run, q, 1);
  }
}

}  // namespace morvane
