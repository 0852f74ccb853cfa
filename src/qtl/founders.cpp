// Founder alleles of a QTL: penetrances, genotype updates along the pedigree
// and the Gibbs draw of every founder's QTL genotype.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "numlib/format.h"
#include "markers/phases.h"
#include "numlib/outfile.h"
#include "numlib/random.h"
#include "qtl/gene_set.h"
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
  YPenetProbMatings(run, q);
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

namespace {

// Builds the children and mating rows of the carrier walk when the pedigree
// is new to this gene set's work arrays.
void PrepareCarrierWalk(Run& run) {
  QtlMVWork::CarrierWalk& cw = run.mv.carriers;
  const int n = static_cast<int>(run.obs.size());
  const int nm = std::min(run.par.n_matings, static_cast<int>(run.FinalProg.size()));
  if (cw.plants == n && cw.matings == nm) return;
  cw.plants = n;
  cw.matings = nm;
  cw.ordered = true;
  cw.child_start.assign(us(n) + 1, 0);
  auto parents = [&](int c, int& p1, int& p2) {
    const IndivRecord& o = run.obs[us(c)];
    p1 = o.parent1 - 1;
    p2 = (o.inbred_source > 0 ? o.inbred_source : o.parent1) - 1;
  };
  for (int c = 0; c < n; ++c) {
    if (run.obs[us(c)].parent1 <= 0) continue;
    int p1 = 0, p2 = 0;
    parents(c, p1, p2);
    if (p1 >= c || p2 >= c) cw.ordered = false;
    ++cw.child_start[us(p1) + 1];
    if (p2 != p1) ++cw.child_start[us(p2) + 1];
  }
  for (int k = 0; k < n; ++k) cw.child_start[us(k) + 1] += cw.child_start[us(k)];
  cw.child_list.assign(us(cw.child_start[us(n)]), 0);
  ivector fill(cw.child_start.begin(), cw.child_start.end() - 1);
  for (int c = 0; c < n; ++c) {
    if (run.obs[us(c)].parent1 <= 0) continue;
    int p1 = 0, p2 = 0;
    parents(c, p1, p2);
    // Entry 4 c + the sides of c whose gamete the parent gives (1: first,
    // 2: second, 3: both for a selfed or doubled-haploid child).
    cw.child_list[us(fill[us(p1)]++)] = 4 * c + (p2 == p1 ? 3 : 1);
    if (p2 != p1) cw.child_list[us(fill[us(p2)]++)] = 4 * c + 2;
  }
  cw.mating_start.assign(us(n) + 1, 0);
  auto mating_parents = [&](int m, int& a, int& b) {
    const FinalProgRecord& fp = run.FinalProg[us(m)];
    a = (fp.lp < 0 ? -fp.lp : fp.lp) - 1;
    b = fp.sp - 1;
  };
  for (int m = 0; m < nm; ++m) {
    int a = 0, b = 0;
    mating_parents(m, a, b);
    if (a >= 0) ++cw.mating_start[us(a) + 1];
    if (b >= 0 && b != a) ++cw.mating_start[us(b) + 1];
  }
  for (int k = 0; k < n; ++k) cw.mating_start[us(k) + 1] += cw.mating_start[us(k)];
  cw.mating_list.assign(us(cw.mating_start[us(n)]), 0);
  fill.assign(cw.mating_start.begin(), cw.mating_start.end() - 1);
  for (int m = 0; m < nm; ++m) {
    int a = 0, b = 0;
    mating_parents(m, a, b);
    if (a >= 0) cw.mating_list[us(fill[us(a)]++)] = m;
    if (b >= 0 && b != a) cw.mating_list[us(fill[us(b)]++)] = m;
  }
  cw.mask.assign(us(n), 0);
  cw.mating_stamp.assign(us(nm), 0);
  cw.stamp = 0;
  cw.heap.clear();
  cw.seen.clear();
  cw.list_plant = cw.list_gene = -1;
}

}  // namespace

namespace {

// Forgets the carrier list of the last walk (and clears its masks).
void DropCarrierList(QtlMVWork::CarrierWalk& cw) {
  for (int v : cw.seen) cw.mask[us(v)] = 0;
  cw.seen.clear();
  cw.heap.clear();
  cw.list_plant = cw.list_gene = -1;
}

}  // namespace

void RefreshQtlLabels(Run& run, int q) {
  // Origins may have changed anywhere: no carrier list survives.
  QtlMVWork::CarrierWalk& cw = run.mv.carriers;
  if (cw.plants == static_cast<int>(run.obs.size())) DropCarrierList(cw);
  const int n = static_cast<int>(run.obs.size());
  for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, q, k);
}

double LineageCarrierLogLik(Run& run, int q, int k, bool phenotypes) {
  PrepareCarrierWalk(run);
  QtlMVWork::CarrierWalk& cw = run.mv.carriers;
  if (!cw.ordered) return LineageLogLik(run, q, k, phenotypes);
  const GeneRecord& g = run.gene[us(q)];
  const dvector& pen = run.mv.penetrance;
  const bool matings = phenotypes && !run.mv.mating_penetrance.empty() && cw.matings > 0;
  if (matings && ++cw.stamp == std::numeric_limits<int>::max()) {
    std::fill(cw.mating_stamp.begin(), cw.mating_stamp.end(), 0);
    cw.stamp = 1;
  }
  double w = 0.0;
  // The carriers of k do not depend on k's own origins or founder alleles:
  // the list of the last walk serves the next calls for the same plant and
  // gene (the configurations of one draw). The call without phenotypes,
  // which applies the drawn configuration, ends the list's use.
  const bool cached = cw.list_plant == k && cw.list_gene == q;
  if (cached) {
    for (int v : cw.seen) {
      UpdateQtlGenotype(run, q, v);
      if (phenotypes) w += pen[4 * us(v) + us(g.genotype[us(v)])];
    }
  } else {
    DropCarrierList(cw);
    // Plants in pedigree order (a min-heap of plant numbers), so that a
    // plant's mask holds the contributions of both its parents before its
    // children are reached.
    auto later = [](int a, int b) { return a > b; };
    cw.mask[us(k)] = 3;
    cw.heap.push_back(k);
    while (!cw.heap.empty()) {
      std::pop_heap(cw.heap.begin(), cw.heap.end(), later);
      const int v = cw.heap.back();
      cw.heap.pop_back();
      cw.seen.push_back(v);
      UpdateQtlGenotype(run, q, v);
      if (phenotypes) w += pen[4 * us(v) + us(g.genotype[us(v)])];
      const int mask = cw.mask[us(v)];
      for (int e = cw.child_start[us(v)]; e < cw.child_start[us(v) + 1]; ++e) {
        const int c = cw.child_list[us(e)] >> 2, sides = cw.child_list[us(e)] & 3;
        int bits = 0;
        if ((sides & 1) && ((mask >> (g.gpo[0][us(c)] == 1 ? 1 : 0)) & 1)) bits |= 1;
        if ((sides & 2) && ((mask >> (g.gpo[1][us(c)] == 1 ? 1 : 0)) & 1)) bits |= 2;
        if (bits == 0) continue;
        if (cw.mask[us(c)] == 0) {
          cw.heap.push_back(c);
          std::push_heap(cw.heap.begin(), cw.heap.end(), later);
        }
        cw.mask[us(c)] |= bits;
      }
    }
    cw.list_plant = k;
    cw.list_gene = q;
  }
  // The final-progeny matings with a parent among the plants walked, each
  // once, on the parents' genotypes as the walk left them.
  if (matings)
    for (int v : cw.seen)
      for (int e = cw.mating_start[us(v)]; e < cw.mating_start[us(v) + 1]; ++e) {
        const int m = cw.mating_list[us(e)];
        if (cw.mating_stamp[us(m)] == cw.stamp) continue;
        cw.mating_stamp[us(m)] = cw.stamp;
        const FinalProgRecord& fp = run.FinalProg[us(m)];
        const int a = (fp.lp < 0 ? -fp.lp : fp.lp) - 1, b = fp.sp - 1;
        w += run.mv.mating_penetrance[16 * us(m) + 4 * us(g.genotype[us(a)]) + us(g.genotype[us(b)])];
      }
  if (!phenotypes) DropCarrierList(cw);
  return w;
}

bool SelfedMixedOriginsAllowed(const Run& run, int q, int i) {
  const int p2 = run.obs[us(i)].parent2;
  if (p2 != kSelfed && p2 != kDoubledHaploid) return true;
  // Without a position nothing links the origins to markers: a selfed plant
  // draws two independent gametes (1:2:1), a doubled haploid doubles one.
  if (run.mendelian_gene_set) return p2 == kSelfed;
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
  const bool phenotypes = GenePhenotypesUsed(par);
  if (phenotypes) {
    AddQTL(run, q);
    YPenetProb(run, q);
  }
  // The walks below recompute only the plants that carry a founder's labels:
  // every other plant's labels must already agree with its origins.
  RefreshQtlLabels(run, q);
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
      // An inbred line carries one allele drawn once from the frequencies
      // (P(AA) = p, as the prior draw gives it), an outbred founder two.
      w[x] = inbred_line ? std::log(freq[us(a0)]) : std::log(freq[us(a0)] * freq[us(a1)]);
      g.pqa[us(f0)] = a0;
      g.pqa[us(f1)] = a1;
      w[x] += LineageCarrierLogLik(run, q, b, phenotypes);
    }
    const int x = StandLogProb(w, 4, run.rng.genrand_real3());
    g.pqa[us(f0)] = g_al[0][x][0];
    g.pqa[us(f1)] = g_al[0][x][1];
    LineageCarrierLogLik(run, q, b, false);
  }
  if (par.n_matings > 0 && !run.FinalProg.empty()) SampleFinProgOrigin(run, q, 1);
  if (phenotypes) SubQTL(run, q);
}

namespace {

// Row of allele_freq for founder b, kept inside the rows the slot holds.
int FrequencyRow(const Run& run, const GeneRecord& g, int b) {
  const int row = FounderCohortRow(run, b);
  return std::min(row, static_cast<int>(g.allele_freq.size()) - 1);
}

}  // namespace

void SampleAlleleFounderPrior(Run& run, int q) {
  const RunParams& par = run.par;
  GeneRecord& g = run.gene[us(q)];
  const int nf = std::min(par.n_founders, static_cast<int>(par.founder_list.size()));
  if (nf <= 0) return;
  // Until both alleles occur among the founders: a QTL that does not
  // segregate explains nothing and would only be removed again.
  for (int attempt = 0;; ++attempt) {
    int seen[2] = {0, 0};
    for (int f = 0; f < nf; ++f) {
      const int b = par.founder_list[us(f)] - 1;
      const dvector& freq = g.allele_freq[us(FrequencyRow(run, g, b))];
      for (int h = 0; h < 2; ++h) {
        int allele = run.rng.genrand_real3() < freq[0] ? 0 : 1;
        if (g.status == 2) allele = h;
        g.pqa[us(2 * f + h)] = allele;
      }
      // An inbred line carries one allele twice; which label gives it
      // alternates along the founder list.
      if (run.obs[us(b)].parent2 == kInbred) {
        if (f % 2 == 0)
          g.pqa[us(2 * f + 1)] = g.pqa[us(2 * f)];
        else
          g.pqa[us(2 * f)] = g.pqa[us(2 * f + 1)];
      }
      ++seen[g.pqa[us(2 * f)]];
      ++seen[g.pqa[us(2 * f + 1)]];
    }
    // A gene without position is drawn in one pass from its prior: its
    // birth proposal must be the prior the jump ratio assumes.
    if (run.mendelian_gene_set || (seen[0] > 0 && seen[1] > 0) || attempt >= 10000) break;
  }
  for (int f = 0; f < nf; ++f) UpdateQtlGenotype(run, q, par.founder_list[us(f)] - 1);
}

void SampleAlleleFreq(Run& run, int q, double /*unused*/) {
  const RunParams& par = run.par;
  const Boundaries& bd = run.boundary;
  if (bd.freq_upper - bd.freq_lower <= 0.2) return;
  GeneRecord& g = run.gene[us(q)];
  const int rows = static_cast<int>(g.allele_freq.size());
  for (int r = 0; r < rows; ++r) {
    double count[2] = {0.0, 0.0};
    for (int f = 0; f < par.n_founders && f < static_cast<int>(par.founder_list.size()); ++f) {
      const int b = par.founder_list[us(f)] - 1;
      if (FrequencyRow(run, g, b) != r) continue;
      const int genotype = g.genotype[us(b)];
      // An inbred line's two labels carry one draw from the frequencies.
      if (run.obs[us(b)].parent2 == kInbred) {
        count[g_al[0][genotype][0]] += 1.0;
        continue;
      }
      count[g_al[0][genotype][0]] += 1.0;
      count[g_al[0][genotype][1]] += 1.0;
    }
    // Uniform prior between the bounds and binomial founder alleles: the
    // full conditional is Beta(n0 + 1, n1 + 1) truncated to the bounds.
    bool degenerate = false;
    const double x = TruncatedBetaDraw(count[0] + 1.0, count[1] + 1.0, bd.freq_lower, bd.freq_upper,
                                       run.rng.genrand_real3(), degenerate);
    if (degenerate && !run.mv.freq_warning_given) {
      run.mv.freq_warning_given = true;
      if (run.REDprint == 0)
        oprintf(run.con(),
                "\nWarning: allele-frequency draw of gene %d (cycle %d): the founders' alleles (%d, %d) leave no "
                "mass between the frequency bounds; the nearer bound is taken (reported once)",
                q + 1, par.iteration + 1, static_cast<int>(count[0]), static_cast<int>(count[1]));
    }
    g.allele_freq[us(r)][0] = x;
    g.allele_freq[us(r)][1] = 1.0 - x;
  }
}

int HtrzFounders(Run& run, int mode) {
  RunParams& par = run.par;
  ivector& hom = run.mv.HomF;
  if (mode == 0) {
    hom.assign(run.gene.size(), 0);
    return 0;
  }
  if (hom.size() != run.gene.size()) hom.assign(run.gene.size(), 0);
  int removed = 0;
  const int nf = std::min(par.n_founders, static_cast<int>(par.founder_list.size()));
  const int t = static_cast<int>(0.01 * par.n_founders);
  auto up = [](int& c) { ++c; };
  auto down = [](int& c) { c = std::max(0, c - 1); };
  for (size_t q = 0; q < run.gene.size(); ++q) {
    GeneRecord& g = run.gene[q];
    if (g.status != 1) {
      hom[q] = 0;
      continue;
    }
    int n_AA = 0, n_het = 0, n_aa = 0;
    for (int f = 0; f < nf; ++f) {
      const int genotype = g.genotype[us(par.founder_list[us(f)] - 1)];
      if (genotype == 0)
        ++n_AA;
      else if (genotype == 3)
        ++n_aa;
      else
        ++n_het;
    }
    if ((par.inbred_population == 0 && par.max_generation == 1.0) ||
        (par.inbred_population != 0 && par.max_generation == 2.0)) {
      if (n_het > 0)
        down(hom[q]);
      else
        up(hom[q]);
    }
    if (par.max_generation > 1.0) {
      if (n_AA > t) {
        if (n_het > t || n_aa > t)
          down(hom[q]);
        else
          up(hom[q]);
      } else {
        if (n_het > t)
          down(hom[q]);
        else
          up(hom[q]);
      }
    }
    if (hom[q] <= 20) continue;
    if (run.REDprint == 0) {
      std::string line = "\n   Cycle  QTL  position    AA aA/Aa    aa";
      line += strfmt("\n%8d%5d %8.3f", par.iteration + 1, static_cast<int>(q) + 1, g.pos);
      for (int k = 1; k <= 2; ++k)
        for (int tr = 0; tr < par.n_traits; ++tr) line += strfmt(" %8.3lf", g.gtp_par[us(k)][us(tr)]);
      line += strfmt("%6d%6d%6d", n_AA, n_het, n_aa);
      CheckedOutFile(run.work_path("check.log"), true) << line;
    }
    // The effect leaves the model and returns to the working phenotypes.
    AddQTL(run, static_cast<int>(q));
    g.status = 0;
    g.pos = 0.0;
    g.chrom = -1;
    --par.n_qtl;
    ReMergeQTL(run, -1);
    hom[q] = 0;
    ++removed;
  }
  if (mode == 2) hom.clear();
  return removed;
}

}  // namespace morvane
