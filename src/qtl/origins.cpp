// Grandparental origins of QTL alleles: the Gibbs draw of both origins of
// every non-founder given the origins at the flanking markers and the
// phenotypes of the plant and all its descendants, and the origins of the
// absorbed final progeny, whose phenotypes enter their parents' conditionals
// as a mixture over Mendelian transmission.
#include <cmath>

#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "qtl/gene_set.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

constexpr double kImpossible = -1e25;

// The two parents of a final-progeny mating, 1-based (first: the leading
// parent, whose first mating stores its number negated).
void MatingParents(const FinalProgRecord& m, int& first, int& second) {
  first = m.lp < 0 ? -m.lp : m.lp;
  second = m.sp;
}

// Whether individual k carries no marker information at all.
bool NoMarkerData(const Run& run, int k) {
  if (k < 0) return true;
  if (run.mrkrlcs.empty()) return true;
  return run.mrkrlcs[0].oric[us(k)] == 4;
}

void SetQtlOrigins(Run& run, int q, int i, int o0, int o1) {
  GeneRecord& g = run.gene[us(q)];
  g.gpo[0][us(i)] = static_cast<std::int8_t>(o0);
  g.gpo[1][us(i)] = static_cast<std::int8_t>(o1);
  if (g.merged_slot >= 0 && us(g.merged_slot) < run.GPOarray0.size()) {
    run.GPOarray0[us(g.merged_slot)][us(i)] = static_cast<std::int8_t>(o0);
    run.GPOarray1[us(g.merged_slot)][us(i)] = static_cast<std::int8_t>(o1);
  }
}

}  // namespace

void ProbFinProgEffects(Run& run, int member, int q, int mating, double out[16]) {
  const RunParams& par = run.par;
  const GeneRecord& g = run.gene[us(q)];
  const IndivRecord& ind = run.obs[us(member)];
  const int T = par.n_traits;
  double residual[64];
  dvector big;
  double* r = residual;
  if (T > 64) {
    big.resize(us(T));
    r = big.data();
  }
  // Likelihood of each ordered genotype of the member, scaled by its largest
  // value so that the mixture cannot underflow.
  double lnL[4], top = -1e300;
  for (int x = 0; x < 4; ++x) {
    for (int t = 0; t < T; ++t) r[t] = ind.y[us(t)] - g.gtp_mean[us(x)][us(t)];
    lnL[x] = logMVNfu(T, r, par.var_err_inv, par.logdet_var_err);
    top = std::max(top, lnL[x]);
  }
  double L[4];
  for (int x = 0; x < 4; ++x) L[x] = std::exp(lnL[x] - top);
  // Table index 4 g_first + g_second over the mating's two parents; the
  // member's paternal allele comes from its own first parent.
  int first = 0, second = 0;
  MatingParents(run.FinalProg[us(mating)], first, second);
  const bool first_is_father = ind.parent1 == first;
  for (int gf = 0; gf < 4; ++gf)
    for (int gs = 0; gs < 4; ++gs) {
      const int father = first_is_father ? gf : gs, mother = first_is_father ? gs : gf;
      double p = 0.0;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) p += 0.25 * L[al_g[0][g_al[0][father][a]][g_al[0][mother][b]]];
      out[4 * gf + gs] = std::log(p) + top;
    }
}

void YPenetProbMatings(Run& run, int q) {
  const RunParams& par = run.par;
  dvector& tab = run.mv.mating_penetrance;
  const int nm = std::min(par.n_matings, static_cast<int>(run.FinalProg.size()));
  if (nm <= 0) return;
  if (tab.size() < 16 * us(nm)) tab.assign(16 * us(nm), 0.0);
  double one[16];
  for (int m = 0; m < nm; ++m) {
    double* row = &tab[16 * us(m)];
    for (int e = 0; e < 16; ++e) row[e] = 0.0;
    const FinalProgRecord& fp = run.FinalProg[us(m)];
    for (size_t e = 0; e < fp.finals.size() && fp.finals[e] > 0; ++e) {
      const int k = fp.finals[e] - 1;
      const IndivRecord& ind = run.obs[us(k)];
      if (ind.y_status.empty() || ind.y_status[0] == 9) continue;
      ProbFinProgEffects(run, k, q, m, one);
      for (int x = 0; x < 16; ++x) row[x] += one[x];
    }
  }
}

double LineageLogLik(Run& run, int q, int k, bool phenotypes) {
  const GeneRecord& g = run.gene[us(q)];
  const dvector& pen = run.mv.penetrance;
  double w = 0.0;
  UpdateQtlGenotype(run, q, k);
  if (phenotypes) w += pen[4 * us(k) + us(g.genotype[us(k)])];
  ForEachDescendant(run, k, [&](int d) {
    UpdateQtlGenotype(run, q, d);
    if (phenotypes) w += pen[4 * us(d) + us(g.genotype[us(d)])];
  });
  if (phenotypes && !run.mv.mating_penetrance.empty()) {
    const int first = run.obs[us(k)].descFP_first;
    if (first > 0) {
      const ivector& list = run.par.descFP_list;
      for (size_t e = us(first - 1); e < list.size(); ++e) {
        const int m = (list[e] < 0 ? -list[e] : list[e]) - 1;
        if (e > us(first - 1) && list[e] <= 0) break;
        int a = 0, b = 0;
        MatingParents(run.FinalProg[us(m)], a, b);
        w += run.mv.mating_penetrance[16 * us(m) + 4 * us(g.genotype[us(a - 1)]) + us(g.genotype[us(b - 1)])];
      }
    }
  }
  return w;
}

void SampleAlleleOrigin(Run& run, int q, int use_phenotypes) {
  RunParams& par = run.par;
  GeneRecord& g = run.gene[us(q)];
  const bool phenotypes = use_phenotypes == 1 && GenePhenotypesUsed(par);
  if (phenotypes) {
    AddQTL(run, q);
    YPenetProb(run, q);
  }
  // A gene without position: each gamete comes from either homologue of its
  // parent with probability 1/2 (a doubled haploid doubles one homologue),
  // whatever the markers say.
  const bool mendelian = run.mendelian_gene_set;
  int first = 0, last = 0;
  if (!mendelian) group_merged_range(run, g.chrom, first, last);
  const int s = g.merged_slot;
  const int n = static_cast<int>(run.obs.size());
  if (phenotypes) RefreshQtlLabels(run, q);  // the carrier walks update only the plants they reach
  double w[4];
  for (int step = 0; step < n; ++step) {
    // Youngest first in the chain, so that a plant's descendants carry their
    // newest origins when its own conditional is formed.
    const int i = use_phenotypes == 1 ? n - 1 - step : step;
    const IndivRecord& ind = run.obs[us(i)];
    if (ind.parent1 <= 0 || ind.FP != 0) continue;
    const int p1 = ind.parent1 - 1;
    const int p2 = (ind.inbred_source > 0 ? ind.inbred_source : ind.parent1) - 1;
    const bool mixed = SelfedMixedOriginsAllowed(run, q, i);
    const bool selfed = ind.parent2 == kSelfed || ind.parent2 == kDoubledHaploid;
    int c = 0;
    if (use_phenotypes != 1 && (mendelian || (NoMarkerData(run, p1) && NoMarkerData(run, p2)))) {
      // Nothing informs the origins: every allowed pair is equally likely.
      for (int x = 0; x < 4; ++x) w[x] = mixed || x == 0 || x == 3 ? 0.0 : kImpossible;
      c = StandLogProb(w, 4, run.rng.genrand_real3());
    } else {
      // The flanks of side h do not depend on the QTL's own origins, and the
      // origin sequence over them depends only on the code side h takes at
      // the QTL's slot: each is found once per plant, not per configuration.
      int flank[2][2];
      bool flank_found[2] = {false, false};
      double seq[2][2];
      bool seq_known[2][2] = {{false, false}, {false, false}};
      for (int x = 0; x < 4; ++x) {
        if (!mixed && (x == 1 || x == 2)) {
          w[x] = kImpossible;
          continue;
        }
        w[x] = 0.0;
        SetQtlOrigins(run, q, i, x >> 1, x & 1);
        const int a = g.pqa[us(g.fpa[us(x >> 1)][us(p1)])];
        const int b = g.pqa[us(g.fpa[us(x & 1)][us(p2)])];
        const int genotype = a < 0 || b < 0 ? 0 : al_g[0][a][b];
        for (int h = 0; h < 2 && !mendelian; ++h) {
          // A selfed or doubled-haploid plant homozygous around the QTL
          // carries one parental chromosome twice: its second side repeats
          // the first and is not counted again.
          if (h == 1 && selfed && !mixed) continue;
          int* fl = flank[h];
          if (!flank_found[h]) {
            find_flank_loci(run, first, last, s, s, i, h, fl);
            flank_found[h] = true;
          }
          const int bit = h == 0 ? x >> 1 : x & 1;
          if (!seq_known[h][bit]) {
            // Between the flanks only the QTL's own slot holds a code.
            const i8matrix& A = h == 0 ? run.GPOarray0 : run.GPOarray1;
            seq[h][bit] = s >= 0 && us(s) < A.size()
                              ? FlankedOriginLogProb(run, fl[0], s, fl[1], A[us(fl[0])][us(i)], bit,
                                                     A[us(fl[1])][us(i)], ind.parent2 == kSelfed)
                              : ProbGPvec(run, fl[0], fl[1], i, h);
            seq_known[h][bit] = true;
          }
          ProbTransWith(run, q, x, genotype, i, h, w, 1, fl[0], fl[1], seq[h][bit]);
        }
        if (phenotypes) w[x] += LineageCarrierLogLik(run, q, i, true);
      }
      c = StandLogProb(w, 4, run.rng.genrand_real3());
    }
    if ((c >> 1) > 1)
      oprintf(run.con(), "\nError in sample_allele_origin %s %d %d %d", ind.name.c_str(), q + 1, c >> 1, c & 1);
    SetQtlOrigins(run, q, i, c >> 1, c & 1);
    if (phenotypes)
      LineageCarrierLogLik(run, q, i, false);
    else
      UpdateQtlGenotype(run, q, i);
  }
  // Without phenotypes no plant's conditional reads its descendants' labels:
  // one pass parents first brings every label up to date (instead of a walk
  // over all descendants of every plant).
  if (use_phenotypes == 1 && !phenotypes)
    for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, q, k);
  if (par.n_matings > 0 && !run.FinalProg.empty()) SampleFinProgOrigin(run, q, use_phenotypes);
  if (phenotypes) SubQTL(run, q);
}

void SampleFinProgOrigin(Run& run, int q, int use_phenotypes) {
  const RunParams& par = run.par;
  GeneRecord& g = run.gene[us(q)];
  const int T = par.n_traits;
  const bool phenotypes = use_phenotypes == 1 && GenePhenotypesUsed(par);
  double residual[64];
  dvector big;
  double* r = residual;
  if (T > 64) {
    big.resize(us(T));
    r = big.data();
  }
  double w[4];
  const int nm = std::min(par.n_matings, static_cast<int>(run.FinalProg.size()));
  for (int m = 0; m < nm; ++m) {
    const FinalProgRecord& fp = run.FinalProg[us(m)];
    for (size_t e = 0; e < fp.finals.size() && fp.finals[e] > 0; ++e) {
      const int k = fp.finals[e] - 1;
      const IndivRecord& ind = run.obs[us(k)];
      // The member's own parent fields say which parent gave which gamete.
      const int p1 = ind.parent1 - 1, p2 = ind.parent2 - 1;
      if (p1 < 0 || p2 < 0) continue;
      const bool observed = phenotypes && !ind.y_status.empty() && ind.y_status[0] != 9;
      for (int x = 0; x < 4; ++x) {
        w[x] = 0.0;
        if (!observed) continue;
        const int a = g.pqa[us(g.fpa[us(x >> 1)][us(p1)])];
        const int b = g.pqa[us(g.fpa[us(x & 1)][us(p2)])];
        const int genotype = a < 0 || b < 0 ? 0 : al_g[0][a][b];
        for (int t = 0; t < T; ++t) r[t] = ind.y[us(t)] - g.gtp_mean[us(genotype)][us(t)];
        w[x] = logMVNfu(T, r, par.var_err_inv, par.logdet_var_err);
      }
      const int c = StandLogProb(w, 4, run.rng.genrand_real3());
      if ((c >> 1) > 1)
        fatal("\nerror gpori: qtl %d,ip %d,k2 %d,k3 %d", q + 1, k + 1, c >> 1, c & 1);
      g.gpo[0][us(k)] = static_cast<std::int8_t>(c >> 1);
      g.gpo[1][us(k)] = static_cast<std::int8_t>(c & 1);
      UpdateQtlGenotype(run, q, k);
    }
  }
}

}  // namespace morvane
