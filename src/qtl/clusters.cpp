// Founder-IBD clusters of a QTL: cluster membership (fixed or drawn), the
// prior and Gibbs draws of the cluster alleles, and the allele frequencies
// drawn from the cluster alleles.
#include "qtl/clusters.h"

#include <algorithm>
#include <cmath>

#include "numlib/format.h"
#include "numlib/random.h"
#include "qtl/gene_set.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

int FounderCount(const Run& run) { return std::min(run.par.n_founders, static_cast<int>(run.par.founder_list.size())); }

int ClusterCount(const GeneRecord& g) { return static_cast<int>(g.cluster_allele.size()); }

// The founder-IBD position record of QTL q; checks that it covers every
// founder allele.
const FIBDRecord& PositionRecord(const Run& run, int q) {
  const GeneRecord& g = run.gene[us(q)];
  if (g.fibd_pos < 1 || g.fibd_pos > static_cast<int>(run.FIBD.size()))
    fatal("\nERROR: QTL %d has no founder-IBD position (%d)\nNow exiting Morvane", q + 1, g.fibd_pos);
  const FIBDRecord& rec = run.FIBD[us(g.fibd_pos - 1)];
  if (static_cast<int>(rec.ibd_label.size()) < 2 * FounderCount(run))
    fatal("\nERROR: founder-IBD position %d covers %d founder alleles, the pedigree has %d\nNow exiting Morvane",
          g.fibd_pos, static_cast<int>(rec.ibd_label.size()), 2 * FounderCount(run));
  return rec;
}

// Makes room for n clusters (the arrays are created with nanc entries; a
// threshold-mode cluster number can run past nanc when founders' two alleles
// fall in different clusters). Grows only, so a sweep allocates nothing once
// the largest cluster number has been seen.
void EnsureClusterCapacity(Run& run, GeneRecord& g, int n) {
  const size_t labels = us(2 * FounderCount(run));
  if (g.cluster_of.size() < labels) g.cluster_of.resize(labels, -1);
  if (ClusterCount(g) >= n) return;
  g.cluster_allele.resize(us(n), -1);
  g.cluster_size.resize(us(n), 0);
  g.cluster_cohort.resize(us(n), -1);
}

// Cluster sizes (labels per cluster; an inbred founder's second label is not
// counted) and cohorts (the cohort of the first founder in list order whose
// first label lies in the cluster).
void CountClusters(Run& run, GeneRecord& g, bool inbred) {
  std::fill(g.cluster_size.begin(), g.cluster_size.end(), 0);
  std::fill(g.cluster_cohort.begin(), g.cluster_cohort.end(), -1);
  const int nf = FounderCount(run);
  for (int j = 0; j < 2 * nf; ++j) {
    if (inbred && j % 2 == 1) continue;
    ++g.cluster_size[us(g.cluster_of[us(j)] - 1)];
  }
  for (int f = 0; f < nf; ++f) {
    int& cohort = g.cluster_cohort[us(g.cluster_of[us(2 * f)] - 1)];
    if (cohort == -1) cohort = run.obs[us(run.par.founder_list[us(f)] - 1)].cohort;
  }
}

// pqa of every founder label = the allele of its cluster (labels of a
// cluster without an allele yet keep theirs), then the genotypes of all
// individuals in pedigree order.
void ApplyClusterAlleles(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  const int labels = 2 * FounderCount(run);
  for (int j = 0; j < labels; ++j) {
    const int k = g.cluster_of[us(j)] - 1;
    if (k >= 0 && k < ClusterCount(g) && g.cluster_allele[us(k)] >= 0) g.pqa[us(j)] = g.cluster_allele[us(k)];
  }
  const int n = static_cast<int>(run.obs.size());
  for (int i = 0; i < n; ++i) UpdateQtlGenotype(run, q, i);
}

// Sets the allele of cluster k and of every label in it; the labels are
// found on the founders among the cluster's members (a founder carries its
// own two labels).
void SetClusterAllele(const Run& run, GeneRecord& g, const ivector& members, int k, int allele) {
  g.cluster_allele[us(k)] = allele;
  for (int i : members) {
    if (run.obs[us(i)].parent1 != 0) continue;
    for (size_t h = 0; h < 2; ++h) {
      const int label = g.fpa[h][us(i)];
      if (g.cluster_of[us(label)] == k + 1) g.pqa[us(label)] = allele;
    }
  }
}

// Founder (0-based) whose probabilities the alleles of founder f share: the
// end of the chain of references from f to a founder that refers to itself;
// f itself when f refers to itself, when a reference is not a founder number,
// or when the chain never reaches a self-referring founder.
int ReferenceRoot(const FIBDRecord& rec, int f, int nf) {
  int cur = f;
  for (int step = 0; step <= nf; ++step) {
    const int r = rec.ibd_label[us(2 * cur)];
    if (r < 1 || r > nf) return f;
    if (r == cur + 1) return cur;
    cur = r - 1;
  }
  return f;
}

// Cluster (0-based) of a founder allele drawn from its probabilities of
// descent: the largest k with u above the sum of the probabilities before k,
// u uniform over the row's total (rows need not sum to one exactly). A row
// without positive probability gives the last cluster.
int DrawAncestor(const dvector& p, Rng& rng) {
  double total = 0.0;
  for (double v : p) total += v > 0.0 ? v : 0.0;
  const double u = rng.genrand_real3() * total;
  if (!(total > 0.0)) return static_cast<int>(p.size()) - 1;
  int k = 0;
  double cum = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] > 0.0 && u > cum) k = static_cast<int>(i);
    if (p[i] > 0.0) cum += p[i];
  }
  return k;
}

// Smallest and largest cluster a drawing allele can reach.
void AncestorRange(const dvector& p, int& lo, int& hi) {
  lo = -1;
  hi = -1;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] > 0.0) {
      if (lo < 0) lo = static_cast<int>(i);
      hi = static_cast<int>(i);
    }
  if (lo < 0) lo = hi = static_cast<int>(p.size()) - 1;
}

}  // namespace

int ClusterFreqRow(const Run& run, int q, int k) {
  const GeneRecord& g = run.gene[us(q)];
  // The cluster's cohort number minus one. Rows exist only for cohorts that
  // hold founders, so where an earlier cohort has none the cohort number can
  // point past the table: such clusters use the last row. An empty cluster
  // (cohort -1) uses row 0.
  const int rows = static_cast<int>(g.allele_freq.size());
  int row = g.cluster_cohort[us(k)] - 1;
  if (row < 0) row = 0;
  if (row >= rows) row = rows - 1;
  return row;
}

void Sample_TIBD_Cluster(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  const FIBDRecord& rec = PositionRecord(run, q);
  const bool inbred = run.par.inbred != 0;
  const int labels = 2 * FounderCount(run);
  int largest = 0;
  for (int j = 0; j < labels; ++j) {
    if (inbred && j % 2 == 1) continue;
    const int c = rec.ibd_label[us(j)];
    if (c < 1)
      fatal("\nERROR: founder allele %d has no founder-IBD cluster at position %d\nNow exiting Morvane", j + 1,
            g.fibd_pos);
    largest = std::max(largest, c);
  }
  EnsureClusterCapacity(run, g, largest);
  for (int j = 0; j < labels; ++j)
    g.cluster_of[us(j)] = inbred && j % 2 == 1 ? g.cluster_of[us(j - 1)] : rec.ibd_label[us(j)];
  CountClusters(run, g, inbred);
  ApplyClusterAlleles(run, q);
}

void Sample_LAAM_Cluster(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  const FIBDRecord& rec = PositionRecord(run, q);
  const bool inbred = run.par.inbred != 0;
  const int nf = FounderCount(run);
  const int labels = 2 * nf;
  int nanc = 0;
  for (int j = 0; j < labels; ++j) nanc = std::max(nanc, static_cast<int>(rec.ibd_prob[us(j)].size()));
  if (nanc < 1) fatal("\nERROR: founder-IBD position %d holds no ancestral alleles\nNow exiting Morvane", g.fibd_pos);
  EnsureClusterCapacity(run, g, nanc);

  // Whether two non-empty clusters can come out at all: at least two drawing
  // alleles, and between them more than one reachable cluster.
  int drawers = 0, lo0 = -1;
  bool spread = false;
  for (int j = 0; j < labels; ++j) {
    if ((inbred && j % 2 == 1) || ReferenceRoot(rec, j / 2, nf) != j / 2) continue;
    int lo = 0, hi = 0;
    AncestorRange(rec.ibd_prob[us(j)], lo, hi);
    if (drawers++ == 0) lo0 = lo;
    spread = spread || lo != hi || lo != lo0;
  }
  const bool two_possible = drawers >= 2 && spread;

  // Bounded like the founder-allele draw: a configuration with two clusters
  // may be possible but very unlikely.
  for (int attempt = 0;; ++attempt) {
    // Alleles with their own probabilities draw first, so that a reference
    // to a later founder copies this round's cluster.
    for (int j = 0; j < labels; ++j) {
      if ((inbred && j % 2 == 1) || ReferenceRoot(rec, j / 2, nf) != j / 2) continue;
      g.cluster_of[us(j)] = DrawAncestor(rec.ibd_prob[us(j)], run.rng) + 1;
    }
    for (int j = 0; j < labels; ++j) {
      if (inbred && j % 2 == 1) continue;
      const int root = ReferenceRoot(rec, j / 2, nf);
      if (root != j / 2) g.cluster_of[us(j)] = g.cluster_of[us(2 * root)];
    }
    if (inbred)
      for (int j = 1; j < labels; j += 2) g.cluster_of[us(j)] = g.cluster_of[us(j - 1)];
    CountClusters(run, g, inbred);
    int filled = 0;
    for (int s : g.cluster_size) filled += s > 0;
    if (filled >= 2 || !two_possible || attempt >= 10000) break;
  }
  ApplyClusterAlleles(run, q);
}

void SampleAlleleFounderPrior_FIBD(Run& run, int q) {
  if (run.par.FIBDthreshold == 2.0)
    Sample_LAAM_Cluster(run, q);
  else
    Sample_TIBD_Cluster(run, q);
  GeneRecord& g = run.gene[us(q)];
  const int C = ClusterCount(g);
  int filled = 0;
  for (int k = 0; k < C; ++k) filled += g.cluster_size[us(k)] > 0;
  for (int attempt = 0;; ++attempt) {
    bool seen[2] = {false, false};
    for (int k = 0; k < C; ++k) {
      const double p0 = g.allele_freq[us(ClusterFreqRow(run, q, k))][0];
      const int allele = run.rng.genrand_real3() < p0 ? 0 : 1;
      g.cluster_allele[us(k)] = allele;
      if (g.cluster_size[us(k)] > 0) seen[allele] = true;
    }
    if ((seen[0] && seen[1]) || filled < 2 || attempt >= 10000) break;
  }
  ApplyClusterAlleles(run, q);
}

void Fill_ClusDesc_aLAA(Run& run, int q, ivector& counts, imatrix& lists) {
  const GeneRecord& g = run.gene[us(q)];
  const RunParams& par = run.par;
  const int C = ClusterCount(g);
  if (static_cast<int>(counts.size()) != C) counts.resize(us(C));
  if (static_cast<int>(lists.size()) != C) lists.resize(us(C));
  for (ivector& l : lists) l.clear();
  const size_t limit = 10 * us(par.n_individuals);
  auto add = [&](int k, int i) {
    ivector& l = lists[us(k)];
    if (l.size() >= limit)
      fatal("\nERROR in Fill_ClusDesc_aLAA()\ntoo many descendants in cluster %d\nNow exiting Morvane", k + 1);
    l.push_back(i);
  };
  const int nf = FounderCount(run);
  for (int f = 0; f < nf; ++f) {
    const int b = par.founder_list[us(f)] - 1;
    const int k0 = g.cluster_of[us(2 * f)] - 1, k1 = g.cluster_of[us(2 * f + 1)] - 1;
    // A founder with both labels in one cluster is gathered once.
    for (int k : {k0, k1}) {
      if (k < 0 || k >= C) continue;
      add(k, b);
      ForEachDescendant(run, b, [&](int d) { add(k, d); });
      if (k0 == k1) break;
    }
  }
  for (int k = 0; k < C; ++k) {
    ivector& l = lists[us(k)];
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
    counts[us(k)] = static_cast<int>(l.size());
  }
}

void Sample_aLAA(Run& run, int q) {
  const RunParams& par = run.par;
  GeneRecord& g = run.gene[us(q)];
  const bool phenotypes = GenePhenotypesUsed(par);
  if (phenotypes) {
    AddQTL(run, q);
    YPenetProb(run, q);
  }
  ivector& counts = run.mv.clus_count;
  imatrix& lists = run.mv.clus_desc;
  Fill_ClusDesc_aLAA(run, q, counts, lists);
  const dvector& pen = run.mv.penetrance;
  const int C = ClusterCount(g);
  double w[2];
  for (int k = 0; k < C; ++k) {
    if (counts[us(k)] == 0) {
      g.cluster_allele[us(k)] = run.rng.genrand_real3() < g.allele_freq[0][0] ? 0 : 1;
      continue;
    }
    const dvector& freq = g.allele_freq[us(ClusterFreqRow(run, q, k))];
    const ivector& members = lists[us(k)];
    for (int a = 0; a < 2; ++a) {
      w[a] = std::log(freq[us(a)]);
      SetClusterAllele(run, g, members, k, a);
      for (int i : members) {
        UpdateQtlGenotype(run, q, i);
        if (phenotypes) w[a] += pen[4 * us(i) + us(g.genotype[us(i)])];
      }
    }
    const int a = StandLogProb(w, 2, run.rng.genrand_real3());
    SetClusterAllele(run, g, members, k, a);
    for (int i : members) UpdateQtlGenotype(run, q, i);
  }
  if (phenotypes) SubQTL(run, q);
}

void SampleAlleleFreq_FIBD(Run& run, int q, double /*ignored*/) {
  GeneRecord& g = run.gene[us(q)];
  const Boundaries& bd = run.boundary;
  const int C = ClusterCount(g);
  for (size_t r = 0; r < g.allele_freq.size(); ++r) {
    int count[2] = {0, 0};
    for (int k = 0; k < C; ++k) {
      const int allele = g.cluster_allele[us(k)];
      if (g.cluster_cohort[us(k)] < 1 || allele < 0 || allele > 1) continue;
      if (ClusterFreqRow(run, q, k) == static_cast<int>(r)) ++count[allele];
    }
    double x = 0.0;
    for (int tries = 0; tries < 10; ++tries) {
      x = betdev(static_cast<float>(count[0] + 1), static_cast<float>(count[1] + 1), run.rng);
      if (x > bd.freq_lower && x < bd.freq_upper) break;
    }
    if (x < bd.freq_lower) x = std::max(bd.freq_lower, 0.025);
    if (x > bd.freq_upper) x = std::min(bd.freq_upper, 0.975);
    g.allele_freq[r][0] = x;
    g.allele_freq[r][1] = 1.0 - x;
  }
}

}  // namespace morvane
