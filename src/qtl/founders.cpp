// Founder alleles of a QTL: penetrances, genotype updates along the pedigree
// and the Gibbs draw of every founder's QTL genotype.
#include <cmath>

#include "numlib/format.h"
#include "markers/phases.h"
#include "numlib/random.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

constexpr double kImpossible = -1e25;

}  // namespace

void YPenetProb(Run& run, int q) {
  const RunParams& par = run.par;
  const GeneRecord& g = run.gene[us(q)];
  const int T = par.n_traits;
  dvector& pen = run.mv.penetrance;
  const size_t n = run.obs.size();
  if (pen.size() != 4 * n) pen.assign(4 * n, 0.0);
  double residual[64];
  dvector big;
  double* r = residual;
  if (T > 64) {
    big.resize(us(T));
    r = big.data();
  }
  for (size_t k = 0; k < n; ++k) {
    const IndivRecord& ind = run.obs[k];
    for (int x = 0; x < 4; ++x) {
      if (ind.FP != 0 || ind.y_status.empty() || ind.y_status[0] == 9) {
        pen[4 * k + us(x)] = 0.0;
        continue;
      }
      for (int t = 0; t < T; ++t) r[t] = ind.y[us(t)] - g.gtp_mean[us(x)][us(t)];
      pen[4 * k + us(x)] = logMVNfu(T, r, par.var_err_inv, par.logdet_var_err);
    }
  }
}

int FounderCohortRow(const Run& run, int individual) {
  const RunParams& par = run.par;
  const int cohort = run.obs[us(individual)].cohort;  // 1-based cohort number
  int row = 0;
  for (int c = 1; c < cohort && c <= static_cast<int>(par.cohort_has_founders.size()); ++c)
    row += par.cohort_has_founders[us(c - 1)] != 0;
  return row;
}

void UpdateQtlGenotype(Run& run, int q, int k) {
  GeneRecord& g = run.gene[us(q)];
  const IndivRecord& ind = run.obs[us(k)];
  if (ind.parent1 > 0) {
    const int p1 = ind.parent1 - 1;
    const int p2 = (ind.inbred_source > 0 ? ind.inbred_source : ind.parent1) - 1;
    const int o1 = g.gpo[0][us(k)] == 1 ? 1 : 0;
    const int o2 = g.gpo[1][us(k)] == 1 ? 1 : 0;
    g.fpa[0][us(k)] = g.fpa[us(o1)][us(p1)];
    g.fpa[1][us(k)] = g.fpa[us(o2)][us(p2)];
  }
  const int genotype = LabelGenotype(g, k);
  if (genotype >= 0) g.genotype[us(k)] = static_cast<std::int8_t>(genotype);
}

bool SelfedMixedOriginsAllowed(const Run& run, int q, int i) {
  const int p2 = run.obs[us(i)].parent2;
  if (p2 != kSelfed && p2 != kDoubledHaploid) return true;
  const GeneRecord& g = run.gene[us(q)];
  if (g.chrom < 0 || g.merged_slot < 0) return false;
  int first = 0, last = 0;
  group_merged_range(run, g.chrom, first, last);
  int flank[2];
  find_flank_loci(run, first, last, g.merged_slot, g.merged_slot, i, 0, flank);
  return HtzInMergedSlots(run, i, flank[0], flank[1]);
}

void SampleAlleleFounder(Run& run, int q) {
  const RunParams& par = run.par;
  GeneRecord& g = run.gene[us(q)];
  const bool phenotypes = par.model.indicQTL == 1;
  if (phenotypes) {
    AddQTL(run, q);
    YPenetProb(run, q);
  }
  const dvector& pen = run.mv.penetrance;
  double w[4];
  for (int f = 0; f < par.n_founders && f < static_cast<int>(par.founder_list.size()); ++f) {
    const int b = par.founder_list[us(f)] - 1;
    const int f0 = g.fpa[0][us(b)], f1 = g.fpa[1][us(b)];
    int row = FounderCohortRow(run, b);
    if (row >= static_cast<int>(g.allele_freq.size())) row = static_cast<int>(g.allele_freq.size()) - 1;
    const dvector& freq = g.allele_freq[us(row)];
    // Only an inbred line is homozygous by construction; the founders of
    // selfed or doubled-haploid families are ordinary plants.
    const bool inbred_line = run.obs[us(b)].parent2 == kInbred;
    for (int x = 0; x < 4; ++x) {
      if (inbred_line && (x == 1 || x == 2)) {
        w[x] = kImpossible;
        continue;
      }
      const int a0 = g_al[0][x][0], a1 = g_al[0][x][1];
      w[x] = std::log(freq[us(a0)] * freq[us(a1)]);
      g.pqa[us(f0)] = a0;
      g.pqa[us(f1)] = a1;
      UpdateQtlGenotype(run, q, b);
      if (phenotypes) w[x] += pen[4 * us(b) + us(g.genotype[us(b)])];
      ForEachDescendant(run, b, [&](int d) {
        UpdateQtlGenotype(run, q, d);
        if (phenotypes) w[x] += pen[4 * us(d) + us(g.genotype[us(d)])];
      });
    }
    const int x = StandLogProb(w, 4, run.rng.genrand_real3());
    g.pqa[us(f0)] = g_al[0][x][0];
    g.pqa[us(f1)] = g_al[0][x][1];
    UpdateQtlGenotype(run, q, b);
    ForEachDescendant(run, b, [&](int d) { UpdateQtlGenotype(run, q, d); });
  }
  if (phenotypes) SubQTL(run, q);
}

}  // namespace morvane
