// QTL slots: creation, genotype means, adding and removing a QTL's effects
// from the working phenotypes, distances, genetic (co)variance and backup.
#include <algorithm>
#include <cmath>

#include "numlib/format.h"
#include "markers/phases.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

// Negative values clamp to 0, so a negative count yields an empty vector rather than a huge size.
size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

template <class V>
void copy_into(const V& src, V& dst) {
  // Same sizes after InitQTL/InitTempQTL, so this copies without allocating.
  dst.assign(src.begin(), src.end());
}

}  // namespace

// Builds one prototype and copies it into all maximQTL slots, so every slot starts free (status 0)
// with equal array sizes: frequencies 0.5/0.5 per base family, genotype 0, founder labels 0,
// origins 9 and pqa -1. Cluster arrays are sized only when nanc > 0 and stay empty otherwise.
void InitQTL(Run& run, int n_base_families, int n_individuals, int n_founders, int nanc, int n_traits,
             int n_markers, int maximQTL) {
  GeneRecord proto;
  proto.rec_marker.assign(us(n_markers), 0.0);
  proto.rec_qtl.assign(us(maximQTL), 0.0);
  proto.gtp_mean = allocmatrix(4, n_traits);
  proto.gtp_par = allocmatrix(4, n_traits);
  proto.allele_freq.assign(us(n_base_families), dvector{0.5, 0.5});
  proto.genotype.assign(us(n_individuals), 0);
  for (int h = 0; h < 2; ++h) {
    proto.fpa[static_cast<size_t>(h)].assign(us(n_individuals), 0);
    proto.gpo[static_cast<size_t>(h)].assign(us(n_individuals), 9);
  }
  proto.pqa.assign(us(2 * n_founders), -1);
  if (nanc > 0) {
    proto.cluster_of.assign(us(2 * n_founders), -1);
    proto.cluster_allele.assign(us(nanc), -1);
    proto.cluster_size.assign(us(nanc), 0);
    proto.cluster_cohort.assign(us(nanc), -1);
  }
  run.gene.assign(us(maximQTL), proto);
}

// Resizes tempgene to match gene and copies each slot's discrete state, so later copy_gene1 calls
// find vectors of matching sizes.
void InitTempQTL(Run& run) {
  run.tempgene.resize(run.gene.size());
  for (size_t q = 0; q < run.gene.size(); ++q) {
    const GeneRecord& g = run.gene[q];
    GeneBackup& b = run.tempgene[q];
    b.genotype = g.genotype;
    b.fpa = g.fpa;
    b.gpo = g.gpo;
    b.pqa = g.pqa;
    b.cluster_of = g.cluster_of;
    b.cluster_allele = g.cluster_allele;
    b.cluster_size = g.cluster_size;
    b.cluster_cohort = g.cluster_cohort;
  }
}

void GtpPar2GtpMean(Run& run, int q, int allele_model, int t) {
  GeneRecord& g = run.gene[us(q)];
  // Model 1 ends the run, and any model other than 0 leaves gtp_mean unchanged.
  if (allele_model == 1)
    fatal("\nERROR: incorrect number of alleles at QTL, see GtpPar2GtpMean()");
  if (allele_model != 0) return;
  const auto tt = us(t);
  // Genotype means from m, a, d, i: G0 = m+a, G1 = m+d+i, G2 = m+d-i, G3 = m-a. For example, m=10,
  // a=2, d=1, i=0.5 give 12, 11.5, 10.5, 8.
  const double m = g.gtp_par[0][tt], a = g.gtp_par[1][tt], d = g.gtp_par[2][tt], i = g.gtp_par[3][tt];
  g.gtp_mean[0][tt] = m + a;
  g.gtp_mean[1][tt] = m + d + i;
  g.gtp_mean[2][tt] = m + d - i;
  g.gtp_mean[3][tt] = m - a;
}

void GtpPar2GtpMeanAll(Run& run, int q) {
  // Each trait uses the slot's own allele_model.
  for (int t = 0; t < run.par.n_traits; ++t) GtpPar2GtpMean(run, q, run.gene[us(q)].allele_model, t);
}

namespace {

// Adds sign times the mean of the individual's current genotype at q to each trait whose status is
// not 9. A SubQTL followed by AddQTL with unchanged genotypes and means returns y to its earlier
// values up to rounding.
void ShiftByQTL(Run& run, int q, double sign) {
  const GeneRecord& g = run.gene[us(q)];
  const int T = run.par.n_traits;
  for (size_t k = 0; k < run.obs.size(); ++k) {
    IndivRecord& ind = run.obs[k];
    // Genotype codes 0..3 select one of the four gtp_mean rows.
    const dvector& mean = g.gtp_mean[us(g.genotype[k])];
    for (int t = 0; t < T; ++t)
      if (ind.y_status[us(t)] != 9) ind.y[us(t)] += sign * mean[us(t)];
  }
}

void ShiftByOverallMean(Run& run, double sign) {
  // Row 0 of nuis_effects is the overall mean.
  const dvector& mu = run.par.nuis_effects[0];
  const int T = run.par.n_traits;
  for (IndivRecord& ind : run.obs)
    for (int t = 0; t < T; ++t)
      if (ind.y_status[us(t)] != 9) ind.y[us(t)] += sign * mu[us(t)];
}

}  // namespace

void AddQTL(Run& run, int q) { ShiftByQTL(run, q, 1.0); }
void SubQTL(Run& run, int q) { ShiftByQTL(run, q, -1.0); }
void AddOverallMean(Run& run) { ShiftByOverallMean(run, 1.0); }
void SubOverallMean(Run& run) { ShiftByOverallMean(run, -1.0); }

// Returns the smallest gap from x to any other slot whose status is not 0, comparing genome
// coordinates directly, or 1000 when there is no such slot.
double CheckDistanceQTL(const Run& run, int q, double x) {
  double best = 1000.0;
  for (size_t j = 0; j < run.gene.size(); ++j) {
    if (static_cast<int>(j) == q || run.gene[j].status == 0) continue;
    best = std::min(best, std::fabs(x - run.gene[j].pos));
  }
  return best;
}

// var_qtl is zeroed first and then rebuilt as a sum over status-1 slots, using p, the frequency of
// allele 0 in base family 0.
void VarQTL(Run& run) {
  RunParams& par = run.par;
  const int T = par.n_traits;
  for (int k = 0; k < T; ++k)
    for (int l = 0; l < T; ++l) par.var_qtl[us(k)][us(l)] = 0.0;
  dvector mu(us(T)), a(us(T)), d(us(T)), im(us(T));
  for (const GeneRecord& g : run.gene) {
    if (g.status != 1 || g.allele_freq.empty()) continue;
    const double p = g.allele_freq[0][0], qf = 1.0 - p;
    for (int t = 0; t < T; ++t) {
      a[us(t)] = g.gtp_par[1][us(t)];
      d[us(t)] = g.gtp_par[2][us(t)];
      im[us(t)] = g.gtp_par[3][us(t)];
      // Mean genotype value: inbred lines hold only homozygotes, giving (p-q)a, and otherwise the
      // Hardy-Weinberg weights p²a + 2pq d - q²a apply. For example, p=0.5, a=2, d=1 give 0.5.
      mu[us(t)] = par.inbred_population == 1 ? (p - qf) * a[us(t)]
                                             : p * p * a[us(t)] + 2 * p * qf * d[us(t)] - qf * qf * a[us(t)];
    }
    for (int k = 0; k < T; ++k)
      for (int l = 0; l < T; ++l) {
        const size_t K = us(k), L = us(l);
        double v;
        if (par.inbred_population == 1) {
          // Frequency-weighted products of each genotype's deviation from mu. For example, one
          // trait with p=0.5 and a=2 gives mu=0 and v = 0.5*4 + 0.5*4 = 4.
          v = p * (mu[K] - a[K]) * (mu[L] - a[L]) + qf * (mu[K] + a[K]) * (mu[L] + a[L]);
        } else {
          // Heterozygotes with values d+i and d-i each carry weight pq. For example, p=0.5, a=2,
          // d=i=0 give mu=0 and v = 0.25*4 + 0.25*4 = 2.
          v = p * p * (mu[K] - a[K]) * (mu[L] - a[L]) +
              p * qf * (mu[K] - d[K] - im[K]) * (mu[L] - d[L] - im[L]) +
              p * qf * (mu[K] - d[K] + im[K]) * (mu[L] - d[L] + im[L]) + qf * qf * (mu[K] + a[K]) * (mu[L] + a[L]);
        }
        par.var_qtl[K][L] += v;
      }
  }
}

// Direction 0 saves the slot's genotypes, founder labels, origins, pqa and clusters into tempgene,
// and any other value restores them. Position, effects and frequencies are not part of this
// backup.
void copy_gene1(Run& run, int q, int direction) {
  GeneRecord& g = run.gene[us(q)];
  GeneBackup& b = run.tempgene[us(q)];
  if (direction == 0) {
    copy_into(g.genotype, b.genotype);
    for (size_t h = 0; h < 2; ++h) {
      copy_into(g.fpa[h], b.fpa[h]);
      copy_into(g.gpo[h], b.gpo[h]);
    }
    copy_into(g.pqa, b.pqa);
    copy_into(g.cluster_of, b.cluster_of);
    copy_into(g.cluster_allele, b.cluster_allele);
    copy_into(g.cluster_size, b.cluster_size);
    copy_into(g.cluster_cohort, b.cluster_cohort);
  } else {
    copy_into(b.genotype, g.genotype);
    for (size_t h = 0; h < 2; ++h) {
      copy_into(b.fpa[h], g.fpa[h]);
      copy_into(b.gpo[h], g.gpo[h]);
    }
    copy_into(b.pqa, g.pqa);
    copy_into(b.cluster_of, g.cluster_of);
    copy_into(b.cluster_allele, g.cluster_allele);
    copy_into(b.cluster_size, g.cluster_size);
    copy_into(b.cluster_cohort, g.cluster_cohort);
  }
}

void ReMergeQTL(Run& run, int q) {
  // Genes without positions take no part in the merged order.
  if (run.mendelian_gene_set) return;
  // Only a slot in the model gets its recombination fractions refreshed at its position first.
  // With q = -1 the routine only runs the three rebuilds below, in this fixed order.
  if (q >= 0 && run.gene[static_cast<size_t>(q)].status != 0) CalcQtlRecr(run, q, run.gene[static_cast<size_t>(q)].pos);
  create_qtl_order_index(run);
  rec_m_qtl(run);
  MergeGpvec(run);
}

// Adds one free slot at the end and returns its index, or -1 once maximQTL slots exist. Unlike
// InitQTL, it sizes allele_freq to at least one row, leaves rec_marker, rec_qtl and the cluster
// arrays empty, and labels founder haplotypes 2f and 2f+1.
int AppendGeneSlot(Run& run) {
  const RunParams& par = run.par;
  if (static_cast<int>(run.gene.size()) >= par.maximQTL) return -1;
  GeneRecord g;
  g.gtp_mean = allocmatrix(4, par.n_traits);
  g.gtp_par = allocmatrix(4, par.n_traits);
  g.allele_freq.assign(us(std::max(par.n_base_families, 1)), dvector{0.5, 0.5});
  const size_t n = us(par.n_individuals);
  g.genotype.assign(n, 0);
  for (size_t h = 0; h < 2; ++h) {
    g.fpa[h].assign(n, 0);
    g.gpo[h].assign(n, 9);
  }
  g.pqa.assign(us(2 * par.n_founders), -1);
  for (int f = 0; f < par.n_founders && f < static_cast<int>(par.founder_list.size()); ++f) {
    // founder_list holds 1-based individual numbers. For example, founder f=1 listed as 7 gives
    // index 6 the labels 2 and 3.
    const size_t b = us(par.founder_list[us(f)] - 1);
    g.fpa[0][b] = 2 * f;
    g.fpa[1][b] = 2 * f + 1;
  }
  run.gene.push_back(std::move(g));
  const GeneRecord& added = run.gene.back();
  GeneBackup b;
  b.genotype = added.genotype;
  b.fpa = added.fpa;
  b.gpo = added.gpo;
  b.pqa = added.pqa;
  // The backup is pushed too, so gene and tempgene keep equal lengths. HomF grows only when it is
  // already in use.
  run.tempgene.push_back(std::move(b));
  if (!run.mv.HomF.empty()) run.mv.HomF.push_back(0);
  return static_cast<int>(run.gene.size()) - 1;
}

int CountQTLInModel(const Run& run) {
  int n = 0;
  // Status 1 and status 2 slots count alike.
  for (const GeneRecord& g : run.gene) n += g.status != 0;
  return n;
}

}  // namespace morvane
