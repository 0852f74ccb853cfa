// Joint block sampler of marker phases and the origins of a QTL inside the
// block.
#include "qtl/phase_block_qtl.h"

#include "markers/marker_common.h"
#include "numlib/random.h"
#include "qtl/gene_set.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

inline size_t sz(int i) { return static_cast<size_t>(i); }

// Log-weight of a combination outside the support.
constexpr double kExcluded = -1e50;

bool inbred_offspring(const IndivRecord& r) { return r.parent2 == kSelfed || r.parent2 == kDoubledHaploid; }

void set_qtl_origin(Run& run, int q, int i, int h, int origin) {
  GeneRecord& g = run.gene[sz(q)];
  g.gpo[sz(h)][sz(i)] = static_cast<std::int8_t>(origin);
  const int slot = g.merged_slot;
  if (slot >= 0 && sz(slot) < run.GPOarray0.size()) {
    i8matrix& A = h == 0 ? run.GPOarray0 : run.GPOarray1;
    A[sz(slot)][sz(i)] = static_cast<std::int8_t>(origin);
  }
}

// IBD mode: the QTL origins that offspring o received from plant i, drawn
// from the origins at their flanking loci. A child that received both
// gametes from i (selfed, doubled haploid) draws the pair, with mixed
// origins only where SelfedMixedOriginsAllowed permits them; its second
// gamete counts only where it is heterozygous between the flanks, as in the
// phase blocks.
void draw_offspring_origin(Run& run, Rng& rng, int q, int i, int o, int h) {
  const GeneRecord& g = run.gene[sz(q)];
  const int slot = g.merged_slot;
  int first = 0, last = 0;
  group_merged_range(run, g.chrom, first, last);
  const IndivRecord& child = run.obs[sz(o)];
  const bool both = inbred_offspring(child) && child.parent1 == i + 1;
  if (both && h == 1) return;  // drawn with side 0
  if (!both) {
    int flank[2];
    find_flank_loci(run, first, last, slot, slot, o, h, flank);
    double w[2];
    for (int x = 0; x < 2; ++x) {
      set_qtl_origin(run, q, o, h, x);
      w[x] = ProbGPvec(run, flank[0], flank[1], o, h);
    }
    set_qtl_origin(run, q, o, h, StandLogProb(w, 2, rng.genrand_real3()));
    return;
  }
  int f0[2], f1[2];
  find_flank_loci(run, first, last, slot, slot, o, 0, f0);
  find_flank_loci(run, first, last, slot, slot, o, 1, f1);
  const bool second = HtzInMergedSlots(run, o, f1[0], f1[1]);
  const bool mixed = SelfedMixedOriginsAllowed(run, q, o);
  double w[4];
  for (int c = 0; c < 4; ++c) {
    if (!mixed && (c == 1 || c == 2)) {
      w[c] = kExcluded;
      continue;
    }
    set_qtl_origin(run, q, o, 0, c >> 1);
    set_qtl_origin(run, q, o, 1, c & 1);
    w[c] = ProbGPvec(run, f0[0], f0[1], o, 0);
    if (second) w[c] += ProbGPvec(run, f1[0], f1[1], o, 1);
  }
  const int c = StandLogProb(w, 4, rng.genrand_real3());
  set_qtl_origin(run, q, o, 0, c >> 1);
  set_qtl_origin(run, q, o, 1, c & 1);
}

void update_genotypes_from(Run& run, int q, int i) {
  UpdateQtlGenotype(run, q, i);
  ForEachDescendant(run, i, [&](int d) { UpdateQtlGenotype(run, q, d); });
}

}  // namespace

int MarkerBlockQTL(Run& run, int bfirst, int blast) { return MarkerBlockQTL(run, run.rng, bfirst, blast); }

bool BlockHoldsQTL(const Run& run, int bfirst, int blast) {
  for (const GeneRecord& g : run.gene)
    if (g.status != 0 && g.merged_slot > bfirst && g.merged_slot < blast) return true;
  return false;
}

int MarkerBlockQTL(Run& run, Rng& rng, int bfirst, int blast) {
  int n = 0, only = -1;
  for (int q = 0; q < static_cast<int>(run.gene.size()); ++q) {
    const GeneRecord& g = run.gene[sz(q)];
    if (g.status != 0 && g.merged_slot > bfirst && g.merged_slot < blast) {
      if (n == 0) only = q;
      ++n;
    }
  }
  if (n <= 1) return only;
  const double u = rng.genrand_real3();
  int k = 0;
  while (k + 1 < n && static_cast<double>(k + 1) / n < u) ++k;
  for (int q = 0; q < static_cast<int>(run.gene.size()); ++q) {
    const GeneRecord& g = run.gene[sz(q)];
    if (g.status != 0 && g.merged_slot > bfirst && g.merged_slot < blast && k-- == 0) return q;
  }
  return -1;
}

void CalcYProb1QTL(Run& run, int q) { YPenetProb(run, q); }

double PenetranceQTL(Run& run, int q, int i, int comb) {
  GeneRecord& g = run.gene[sz(q)];
  g.gpo[0][sz(i)] = static_cast<std::int8_t>(comb >> 1);
  g.gpo[1][sz(i)] = static_cast<std::int8_t>(comb & 1);
  // The plant, its descendants and the absorbed final progeny below it, as
  // in the origin sampler.
  return LineageLogLik(run, q, i, true);
}

void MarkerBlockSampleQTL(Run& run, int q, int i, int comb) { MarkerBlockSampleQTL(run, run.rng, q, i, comb); }

void MarkerBlockSampleQTL(Run& run, Rng& rng, int q, int i, int comb) {
  if (comb >= 0) {
    set_qtl_origin(run, q, i, 0, comb >> 1);
    set_qtl_origin(run, q, i, 1, comb & 1);
  }
  if (run.par.model.indicQTL == 2) {
    const mk::OffspringLists& off = phase_block_work(run).off;
    for (int e = off.begin(i); e < off.end(i); ++e) draw_offspring_origin(run, rng, q, i, off.child[sz(e)], off.side[sz(e)]);
  }
  update_genotypes_from(run, q, i);
}

QtlPhaseBlock BeginQtlPhaseBlock(Run& run, int first, int b) {
  return BeginQtlPhaseBlock(run, phase_block_work(run), run.rng, first, b);
}

QtlPhaseBlock BeginQtlPhaseBlock(Run& run, PhaseBlockWork& work, Rng& rng, int first, int b) {
  QtlPhaseBlock blk;
  blk.first = first;
  blk.b = b;
  const int last = first + b - 1;
  blk.bfirst = run.mrkrlcs[sz(first)].merged_slot;
  blk.blast = run.mrkrlcs[sz(last)].merged_slot;
  int tmp = 0;
  group_merged_range(run, run.mrkrlcs[sz(first)].group, blk.gfirst, tmp);
  group_merged_range(run, run.mrkrlcs[sz(last)].group, tmp, blk.glast);
  blk.q = MarkerBlockQTL(run, rng, blk.bfirst, blk.blast);
  blk.phenotypes = blk.q >= 0 && GenePhenotypesUsed(run.par);
  if (blk.phenotypes) {
    AddQTL(run, blk.q);
    CalcYProb1QTL(run, blk.q);
  }
  const size_t need = sz(4) << b;
  if (work.w.size() < need) work.w.resize(need, 0.0);
  return blk;
}

void EndQtlPhaseBlock(Run& run, const QtlPhaseBlock& blk) {
  if (blk.phenotypes) SubQTL(run, blk.q);
}

void SamplePlantBlock1QTL(Run& run, const QtlPhaseBlock& blk, int i) {
  SamplePlantBlock1QTL(run, phase_block_work(run), run.rng, blk, i);
}

void SamplePlantBlock1QTL(Run& run, PhaseBlockWork& work, Rng& rng, const QtlPhaseBlock& blk, int i) {
  const MarkerLocus& M0 = run.mrkrlcs[0];
  if (M0.oric[sz(i)] == 4) return;
  if (run.mrkrlcs[sz(blk.first)].locked[sz(i)] || run.mrkrlcs[sz(blk.first + blk.b - 1)].locked[sz(i)]) return;
  const int q = blk.q;
  const bool parents = run.obs[sz(i)].parent1 > 0;
  const int L = q >= 0 && parents ? 4 : 1;
  if (L == 1 && !(q >= 0 && run.par.model.indicQTL == 2) && !AnySwitchable(run, i, blk.first, blk.b)) return;
  // With more than one configuration this also takes the flank entries and
  // copies of the origin codes they read.
  const int count = BeginPlantBlock(run, work, i, blk.first, blk.b, blk.bfirst, blk.blast, blk.gfirst, blk.glast, false);
  if (count * L <= 1) return;
  const int slot = q >= 0 ? run.gene[sz(q)].merged_slot : -1;
  if (q >= 0 && run.par.model.indicQTL == 2) {
    // The offspring's origins are drawn again after the plant's: they are
    // unknown while the plant is scored.
    const mk::OffspringLists& off = work.off;
    for (int e = off.begin(i); e < off.end(i); ++e) set_qtl_origin(run, q, off.child[sz(e)], off.side[sz(e)], 9);
  }
  // Phenotype term of each origin combination: the same for every
  // configuration.
  double pen[4] = {0.0, 0.0, 0.0, 0.0};
  if (L == 4 && blk.phenotypes)
    for (int c = 0; c < 4; ++c) pen[c] = PenetranceQTL(run, q, i, c);
  // The copies are taken after the offspring's QTL origins were cleared;
  // with one configuration the first call did not take them, and the
  // offspring's terms, the same for every QTL origin of the plant (they read
  // no code the plant's draw changes), are left out of the weights.
  if (count == 1 || run.par.model.indicQTL == 2)
    BeginPlantBlock(run, work, i, blk.first, blk.b, blk.bfirst, blk.blast, blk.gfirst, blk.glast, true, count == 1);
  const std::vector<int>& f = work.flanks;
  const size_t E = work.entries.size();
  size_t own = 0;
  while (own < E && f[4 * own] == i) ++own;
  // The QTL's code in the copies of the plant's own gametes (entry 0 the
  // first gamete, entry 1 the second when listed), and, for a selfed or
  // doubled-haploid plant, whether mixed origins are possible: the first
  // gamete's informative slots nearest the QTL must enclose a heterozygous
  // marker.
  std::int8_t* qcode[2] = {nullptr, nullptr};
  for (size_t e = 0; e < own; ++e) qcode[f[4 * e + 1]] = work.codes.data() + work.entries[e].at + (slot - work.entries[e].lo);
  const IndivRecord& me = run.obs[sz(i)];
  const bool inbred = me.parent2 == kSelfed || me.parent2 == kDoubledHaploid;
  auto mixed_allowed = [&]() {
    if (!inbred) return true;
    if (run.gene[sz(q)].chrom < 0 || slot < 0 || own == 0) return SelfedMixedOriginsAllowed(run, q, i);
    const PhaseBlockWork::Entry& en = work.entries[0];
    const std::int8_t* c0 = work.codes.data() + en.at;
    int lo = slot, hi = slot;
    for (int s2 = slot - 1; s2 >= en.lo; --s2)
      if (c0[s2 - en.lo] != 9) {
        lo = s2;
        break;
      }
    for (int s2 = slot + 1; s2 <= en.hi; ++s2)
      if (c0[s2 - en.lo] != 9) {
        hi = s2;
        break;
      }
    return HtzInMergedSlots(run, i, lo, hi);
  };
  double* w = work.w.data();
  for (int c = 0; c < count; ++c) {
    SetBlockConfiguration(work, c);
    const double offspring = BlockEntriesLogProb(run, work, own, E, true);
    if (L == 1) {
      w[c] = offspring + BlockEntriesLogProb(run, work, 0, own, true);
      continue;
    }
    const bool mixed = mixed_allowed();
    // Each of the plant's gametes reads one of the two QTL origins: its
    // log-probability for origin 0 and 1.
    double gamete[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    for (size_t e = 0; e < own; ++e) {
      const int h = f[4 * e + 1];
      for (int a = 0; a < 2; ++a) {
        *qcode[h] = static_cast<std::int8_t>(a);
        gamete[h][a] = BlockEntriesLogProb(run, work, e, e + 1, false);
      }
    }
    for (int x = 0; x < 4; ++x) {
      double& v = w[sz(c) * 4 + sz(x)];
      if (!mixed && (x == 1 || x == 2)) {
        v = kExcluded;
        continue;
      }
      // The plant's gametes summed in list order, as one sum over its
      // entries would.
      double mine = 0.0;
      for (size_t e = 0; e < own; ++e) {
        const int h = f[4 * e + 1];
        mine += gamete[h][h == 0 ? x >> 1 : x & 1];
      }
      v = offspring + mine + pen[x];
    }
  }
  const int k = StandLogProb(w, count * L, rng.genrand_real3());
  FinishPlantBlock(run, work, i, blk.first, k / L);
  if (L == 4 || (q >= 0 && run.par.model.indicQTL == 2)) MarkerBlockSampleQTL(run, rng, q, i, L == 4 ? k % L : -1);
}

void SampleMarkerPhases1QTL(Run& run) {
  const int nm = run.par.n_markers;
  if (nm <= 0 || run.mrkrlcs.empty()) return;
  const int b = PhaseBlockSize(run);
  const int n = static_cast<int>(run.obs.size());
  int s = static_cast<int>(run.rng.genrand_real3() * b + 0.5);
  if (s == b) s = 0;
  PhaseBlockWork& work = phase_block_work(run);
  PlanPhaseBlocks(run, work, s, b);
  PhaseBlockWork::Plan& plan = work.plan;
  int tickets = 0;
  for (size_t k = 0; k < plan.first.size(); ++k) {
    const int first = plan.first[k];
    if (BlockHoldsQTL(run, run.mrkrlcs[sz(first)].merged_slot, run.mrkrlcs[sz(first + b - 1)].merged_slot))
      plan.ticket[k] = tickets++;
  }
  auto block = [&](PhaseBlockWork& scratch, Rng& rng, int first) {
    const QtlPhaseBlock blk = BeginQtlPhaseBlock(run, scratch, rng, first, b);
    for (int i = 0; i < n; ++i) SamplePlantBlock1QTL(run, scratch, rng, blk, i);
    EndQtlPhaseBlock(run, blk);
  };
  work.gate.reset();
  RunPhaseBlockTasks(work, [&](int t, int lane) {
    PhaseBlockWork& scratch = phase_block_lane(run, lane);
    Rng& rng = work.streams[sz(plan.task_group[sz(t)])];
    for (int k = plan.task_begin[sz(t)]; k < plan.task_begin[sz(t) + 1]; ++k) {
      const int ticket = plan.ticket[sz(k)];
      try {
        if (ticket >= 0) work.gate.enter(ticket);
        block(scratch, rng, plan.first[sz(k)]);
        if (ticket >= 0) work.gate.leave();
      } catch (...) {
        work.gate.abort();
        throw;
      }
    }
  });
  for (const int first : plan.straddle) block(work, work.streams[sz(run.mrkrlcs[sz(first)].group)], first);
}

}  // namespace morvane
