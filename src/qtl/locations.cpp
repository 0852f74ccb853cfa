// QTL positions: the random-walk proposal with its window table, the draw
// from the map's prior, and the two Metropolis-Hastings moves of a QTL along
// its linkage group: position alone (judged by the origin sequences of the
// flanking markers) and position with new origins (judged by the phenotypes).
#include <algorithm>
#include <cmath>

#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

constexpr double kNegInf = -1e300;

// Width of the wide joint move's window: this many times the marker
// spacing of the window table, and at least kWideWindowMin Morgan.
constexpr double kWideWindowsPerSpacing = 8.0;
constexpr double kWideWindowMin = 0.2;

}  // namespace

double NewLocation(Run& run, int q, double x) {
  const GeneRecord& g = run.gene[us(q)];
  const ChromRecord& c = run.chr[us(g.chrom)];
  const double L = c.first_pos, H = c.last_pos;
  double u = run.rng.genrand_real3();
  int w = 0;
  double sum = 0.0;
  for (int i = 0; i < 7; ++i) {
    if (u > sum) w = i;
    sum += run.twinv[i];
  }
  const double W = run.twinv[7 + w];
  double y = x + (run.rng.genrand_real3() - 0.5) * W;
  if (H <= L) return L;
  // Reflection at both limits keeps the proposal symmetric; a wide window
  // may need several.
  for (int guard = 0; guard < 1000 && (y < L || y > H); ++guard) {
    if (y < L) y = 2.0 * L - y;
    if (y > H) y = 2.0 * H - y;
  }
  return std::clamp(y, L, std::nextafter(H, L));
}

void SamplePriorQtlLocation(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  const int nc = static_cast<int>(run.chr.size());
  double u = run.rng.genrand_real3();
  int chrom = -1;
  double sum = 0.0;
  for (int i = 0; i < nc; ++i) {
    const ChromRecord& c = run.chr[us(i)];
    if (!c.included || c.prior_mass <= 0.0) continue;
    if (chrom < 0 || u > sum) chrom = i;
    sum += c.prior_mass;
  }
  if (chrom < 0) fatal("\nERROR: no linkage group can hold a QTL (no included group with a prior mass)");
  const ChromRecord& c = run.chr[us(chrom)];
  // Interval by its mass within the group: density of its left marker times
  // its length.
  u = run.rng.genrand_real3() * c.prior_mass;
  int k = c.first_marker + 1;
  sum = 0.0;
  for (int m = c.first_marker + 1; m <= c.last_marker; ++m) {
    const double mass =
        run.mrkrlcs[us(m - 1)].map_weight * (run.mrkrlcs[us(m)].genome_pos - run.mrkrlcs[us(m - 1)].genome_pos);
    if (mass <= 0.0) continue;
    if (u > sum || k == c.first_marker + 1) k = m;
    sum += mass;
  }
  const double a = run.mrkrlcs[us(k - 1)].genome_pos, b = run.mrkrlcs[us(k)].genome_pos;
  double x = a + run.rng.genrand_real3() * (b - a);
  x = std::min(x, std::nextafter(b, a));
  g.chrom = chrom;
  g.pos = x;
  g.interval = FindQtlInterval(run, chrom, x);
}

double IntervalLogDensity(const Run& run, int interval) {
  const double w = run.mrkrlcs[us(interval - 1)].map_weight;
  return w > 0.0 ? std::log(w) : kNegInf;
}

bool DistanceRuleHolds(const Run& run, int q, double x) {
  return run.par.distanceQTLs <= 0.0 || CheckDistanceQTL(run, q, x) >= run.par.distanceQTLs;
}

double PhenotypeLogLik(Run& run, int q) {
  const GeneRecord& g = run.gene[us(q)];
  const dvector& pen = run.mv.penetrance;
  double w = 0.0;
  for (size_t k = 0; k < run.obs.size(); ++k) {
    const IndivRecord& ind = run.obs[k];
    if (ind.FP != 0 || ind.y_status.empty() || ind.y_status[0] == 9) continue;
    w += pen[4 * k + us(g.genotype[k])];
  }
  const dvector& mat = run.mv.mating_penetrance;
  const int nm = std::min(run.par.n_matings, static_cast<int>(run.FinalProg.size()));
  if (!mat.empty())
    for (int m = 0; m < nm; ++m) {
      const FinalProgRecord& fp = run.FinalProg[us(m)];
      const int a = (fp.lp < 0 ? -fp.lp : fp.lp) - 1, b = fp.sp - 1;
      if (a < 0 || b < 0) continue;
      w += mat[16 * us(m) + 4 * us(g.genotype[us(a)]) + us(g.genotype[us(b)])];
    }
  return w;
}

// Log-probability of the origin sequences of every plant's gametes over the
// merged slots between the markers first_marker and last_marker (extended
// to the nearest known origins beyond them), with QTL q where it now stands.
// kNegInf when a selfed plant carries mixed origins the position forbids.
double OriginSequenceLogProb(Run& run, int q, int first_marker, int last_marker) {
  const GeneRecord& g = run.gene[us(q)];
  int gfirst = 0, glast = 0;
  group_merged_range(run, g.chrom, gfirst, glast);
  const int lo = run.mrkrlcs[us(first_marker)].merged_slot, hi = run.mrkrlcs[us(last_marker)].merged_slot;
  double total = 0.0;
  double w[1];
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const IndivRecord& ind = run.obs[i];
    if (ind.parent1 <= 0 || ind.FP != 0) continue;
    const bool selfed = ind.parent2 == kSelfed || ind.parent2 == kDoubledHaploid;
    const bool mixed = !selfed || SelfedMixedOriginsAllowed(run, q, static_cast<int>(i));
    if (!mixed && g.gpo[0][i] != g.gpo[1][i] && g.gpo[0][i] != 9 && g.gpo[1][i] != 9) return kNegInf;
    for (int h = 0; h < 2; ++h) {
      if (g.gpo[us(h)][i] == 9) continue;
      if (h == 1 && !mixed) continue;
      int flank[2];
      find_flank_loci(run, gfirst, glast, lo, hi, static_cast<int>(i), h, flank);
      w[0] = 0.0;
      ProbTrans(run, q, 0, 0, static_cast<int>(i), h, w, 0, flank[0], flank[1]);
      total += w[0];
    }
  }
  return total;
}

void CountMove(Run& run, int record, bool other_interval, bool accepted) {
  long long* c = run.acc.acc_pos[record];
  ++c[0];
  if (accepted) ++c[1];
  if (other_interval) {
    ++c[2];
    if (accepted) ++c[3];
  }
}

void SampleLocation(Run& run, int q) {
  GeneRecord& g = run.gene[us(q)];
  const double x0 = g.pos;
  const int I0 = g.interval;
  const double x1 = NewLocation(run, q, x0);
  const int I1 = FindQtlInterval(run, g.chrom, x1);
  const double u = run.rng.genrand_real3();
  // A proposal that breaks the distance rule is rejected (redrawing until it
  // holds would make the proposal depend on the other QTL).
  if (!DistanceRuleHolds(run, q, x1)) {
    CountMove(run, 0, I1 != I0, false);
    return;
  }
  const int first = std::min(I0, I1) - 1, last = std::max(I0, I1);
  const double L_old = IntervalLogDensity(run, I0) + OriginSequenceLogProb(run, q, first, last);
  g.pos = x1;
  g.interval = I1;
  ReMergeQTL(run, q);
  const double L_new = IntervalLogDensity(run, I1) + OriginSequenceLogProb(run, q, first, last);
  const bool accept = L_new > kNegInf && std::log(u) < std::min(0.0, L_new - L_old);
  CountMove(run, 0, I1 != I0, accept);
  if (accept) return;
  g.pos = x0;
  g.interval = I0;
  ReMergeQTL(run, q);
}

namespace {

// Uniform step of width W around x, reflected at the group's limits (the
// same symmetric kernel as NewLocation, without the window table).
double WideLocation(Run& run, int q, double x, double W) {
  const ChromRecord& c = run.chr[us(run.gene[us(q)].chrom)];
  const double L = c.first_pos, H = c.last_pos;
  double y = x + (run.rng.genrand_real3() - 0.5) * W;
  if (H <= L) return L;
  for (int guard = 0; guard < 1000 && (y < L || y > H); ++guard) {
    if (y < L) y = 2.0 * L - y;
    if (y > H) y = 2.0 * H - y;
  }
  return std::clamp(y, L, std::nextafter(H, L));
}

// Width in Morgan of the wide step's window.
double WideLocationWindow(const Run& run) { return std::max(kWideWindowsPerSpacing * run.twinv[10], kWideWindowMin); }

// One joint move of QTL q (already added back, penetrances filled) to x1 on
// its group: new origins from the markers at x1, judged by the interval
// prior and the phenotypes. The proposal is symmetric and the origins come
// from their marker-only conditional, so both cancel from the ratio.
void JointLocationMove(Run& run, int q, double x1) {
  GeneRecord& g = run.gene[us(q)];
  const double x0 = g.pos;
  const int I0 = g.interval;
  const int I1 = FindQtlInterval(run, g.chrom, x1);
  const double u = run.rng.genrand_real3();
  if (!DistanceRuleHolds(run, q, x1)) {
    CountMove(run, 1, I1 != I0, false);
    return;
  }
  const double L_old = IntervalLogDensity(run, I0) + PhenotypeLogLik(run, q);
  copy_gene1(run, q, 0);
  g.pos = x1;
  g.interval = I1;
  ReMergeQTL(run, q);
  SampleAlleleOrigin(run, q, 0);
  const double L_new = IntervalLogDensity(run, I1) + PhenotypeLogLik(run, q);
  const bool accept = std::log(u) <= std::min(0.0, L_new - L_old);
  CountMove(run, 1, I1 != I0, accept);
  if (accept) {
    // The final progeny's origins were drawn from the prior with the new
    // origins; draw them from their conditional.
    if (run.par.n_matings > 0 && !run.FinalProg.empty()) SampleFinProgOrigin(run, q, 1);
  } else {
    g.pos = x0;
    g.interval = I0;
    copy_gene1(run, q, 1);
    ReMergeQTL(run, q);
  }
}

}  // namespace

void SampleLocationWideGTP(Run& run, int q) {
  const double W = WideLocationWindow(run);
  JointLocationMove(run, q, WideLocation(run, q, run.gene[us(q)].pos, W));
}

void SampleLocationGTP(Run& run) {
  ReMergeQTL(run, -1);
  for (size_t s = 0; s < run.gene.size(); ++s) {
    const int q = static_cast<int>(s);
    GeneRecord& g = run.gene[s];
    if (g.status != 1) continue;
    AddQTL(run, q);
    YPenetProb(run, q);
    JointLocationMove(run, q, NewLocation(run, q, g.pos));
    // The window table is scaled to the marker spacing, far below the width
    // of a QTL's region of support on a large pedigree, and the origins
    // drawn afresh let a step cross markers: a second move with a wide
    // window carries the QTL across that region (the penetrances do not
    // depend on the position).
    SampleLocationWideGTP(run, q);
    SubQTL(run, q);
  }
}

}  // namespace morvane
