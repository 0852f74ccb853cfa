// Block sampler of marker linkage phases: for one plant and a block of
// adjacent markers, every phase configuration of its switchable markers is
// scored by the grandparental-origin patterns it implies for the plant and
// its offspring, and one is drawn.
#include <algorithm>
#include <cmath>
#include <thread>

#include "markers/phases.h"
#include "numlib/random.h"

namespace morvane {

namespace {
inline size_t sz(int i) { return static_cast<size_t>(i); }

// Block sizes beyond this would enumerate more than 65,536 configurations per
// plant and block.
constexpr int kMaxBlock = 16;

int block_size(const Run& run) {
  return std::clamp(std::min(run.par.markerblock, run.par.n_markers), 1, kMaxBlock);
}

bool switchable(const MarkerLocus& L, int i) {
  const int c = L.oric[sz(i)];
  return (c == 1 || c == 2) && !L.locked[sz(i)];
}

// Writes configuration c of the block and the origins it implies for the
// plant and its offspring; only the exchangeable markers differ between
// configurations. With `from` the configuration that is written now (-1:
// unknown), only the markers whose bit differs are written again: the j-th
// exchangeable marker (0-based) is bit m - 1 - j of the configuration.
void apply_configuration(Run& run, const PhaseBlockWork& work, const mk::OffspringLists& off, int i, int first,
                         int c, int from) {
  const int m = static_cast<int>(work.switches.size());
  for (int x = 0; x < m; ++x) {
    if (from >= 0 && (((c ^ from) >> (m - 1 - x)) & 1) == 0) continue;
    const int j = work.switches[sz(x)];
    MarkerLocus& L = run.mrkrlcs[sz(first + j)];
    L.phase1[sz(i)] = static_cast<std::int8_t>(work.conf1[sz(c)][sz(j)]);
    L.phase2[sz(i)] = static_cast<std::int8_t>(work.conf2[sz(c)][sz(j)]);
    if (mk::first_parent(run, i) >= 0) setgpori(run, first + j, i);
    for (int e = off.begin(i); e < off.end(i); ++e) setgpori(run, first + j, off.child[sz(e)]);
  }
}
}  // namespace

PhaseBlockWork& phase_block_work(Run& run) {
  if (!run.marker_scratch) run.marker_scratch = std::make_shared<PhaseBlockWork>();
  auto& work = *static_cast<PhaseBlockWork*>(run.marker_scratch.get());
  if (!work.ready) {
    work.off.build(run);
    const int b = block_size(run);
    const size_t n = sz(1) << b;
    work.conf1.assign(n, std::vector<int>(sz(b), 0));
    work.conf2.assign(n, std::vector<int>(sz(b), 0));
    work.w.assign(n, 0.0);
    work.switches.reserve(sz(b));
    work.gap_slots = run.par.merged_pos.size();
    for (auto& table : work.gap_logs) table.assign(work.gap_slots * PhaseBlockWork::kGapWindow, {});
    work.ready = true;
  }
  return work;
}

namespace {
// The exchangeable markers of individual i in the block of b markers from
// `first` into work.switches; returns their number.
int find_switches(const Run& run, int i, int first, int b, PhaseBlockWork& work) {
  std::vector<int>& switches = work.switches;
  switches.clear();
  for (int j = 0; j < b; ++j)
    if (switchable(run.mrkrlcs[sz(first + j)], i)) switches.push_back(j);
  return static_cast<int>(switches.size());
}
}  // namespace

bool AnySwitchable(const Run& run, int i, int first, int b) {
  const MarkerLocus* L = run.mrkrlcs.data() + first;
  for (int j = 0; j < b; ++j)
    if (switchable(L[j], i)) return true;
  return false;
}

int PhaseM(Run& run, int i, int first, int b, PhaseBlockWork& work) {
  const std::vector<int>& switches = work.switches;
  const int m = find_switches(run, i, first, b, work);
  const int count = 1 << m;
  for (int c = 0; c < count; ++c) {
    std::vector<int>& p1 = work.conf1[sz(c)];
    std::vector<int>& p2 = work.conf2[sz(c)];
    for (int j = 0; j < b; ++j) {
      const MarkerLocus& L = run.mrkrlcs[sz(first + j)];
      p1[sz(j)] = L.phase1[sz(i)];
      p2[sz(j)] = L.phase2[sz(i)];
    }
    // The j-th switchable marker (1-based, map order) is exchanged when bit
    // (m - j) of c is set.
    for (int j = 1; j <= m; ++j)
      if ((c >> (m - j)) & 1) std::swap(p1[sz(switches[j - 1])], p2[sz(switches[j - 1])]);
  }
  return count;
}

bool HtzInMergedSlots(const Run& run, int i, int first, int last) {
  for (int s = std::max(first, 0); s <= last; ++s) {
    const ivector& ml = run.par.merged_loci[sz(s)];
    if (ml[0] == 1 && run.mrkrlcs[sz(ml[1])].heho[sz(i)] == 1) return true;
  }
  return false;
}

namespace {
// The gametes whose origin sequences a configuration of plant i changes,
// with their flanking ranges: i's own two (one for a selfed or
// doubled-haploid plant homozygous throughout the range, which carries the
// same gamete twice) and the one each offspring received from i.
void collect_flanks(Run& run, const mk::OffspringLists& off, int i, int bfirst, int blast, int gfirst, int glast,
                    std::vector<int>& out, bool own_only = false) {
  out.clear();
  int flank[2];
  const IndivRecord& me = run.obs[sz(i)];
  if (me.parent1 > 0 && me.parent2 != 0) {
    for (int h = 0; h < 2; ++h) {
      find_flank_loci(run, gfirst, glast, bfirst, blast, i, h, flank);
      if (h == 1 && (me.parent2 == kSelfed || me.parent2 == kDoubledHaploid) &&
          !HtzInMergedSlots(run, i, flank[0], flank[1]))
        continue;
      out.insert(out.end(), {i, h, flank[0], flank[1]});
    }
  }
  if (own_only) return;
  for (int e = off.begin(i); e < off.end(i); ++e) {
    const int o = off.child[sz(e)];
    const int h = off.side[sz(e)];
    find_flank_loci(run, gfirst, glast, bfirst, blast, o, h, flank);
    // The same rule as for the plant's own gametes: a selfed or
    // doubled-haploid child homozygous throughout the range carries the
    // gamete from i twice, and it counts once.
    const IndivRecord& child = run.obs[sz(o)];
    if (h == 1 && (child.parent2 == kSelfed || child.parent2 == kDoubledHaploid) &&
        !HtzInMergedSlots(run, o, flank[0], flank[1]))
      continue;
    out.insert(out.end(), {o, h, flank[0], flank[1]});
  }
}

double sum_flanks(const Run& run, const std::vector<int>& f) {
  double w = 0.0;
  for (size_t e = 0; e + 3 < f.size(); e += 4) w += ProbGPvec(run, f[e + 2], f[e + 3], f[e], f[e + 1]);
  return w;
}
}  // namespace

double ProbHaplot(Run& run, const mk::OffspringLists& off, int i, int bfirst, int blast, int gfirst, int glast) {
  std::vector<int>& f = phase_block_work(run).flanks;
  collect_flanks(run, off, i, bfirst, blast, gfirst, glast, f);
  return sum_flanks(run, f);
}

int PhaseBlockSize(const Run& run) { return block_size(run); }

void ApplyPhaseConfiguration(Run& run, const PhaseBlockWork& work, int i, int first, int c, int from) {
  apply_configuration(run, work, work.off, i, first, c, from);
}

int GrayConfiguration(int t) { return t ^ (t >> 1); }

void CollectBlockFlanks(Run& run, int i, int bfirst, int blast, int gfirst, int glast, std::vector<int>& out) {
  collect_flanks(run, phase_block_work(run).off, i, bfirst, blast, gfirst, glast, out);
}

namespace {
// Origin of allele a from parent p at locus L (0/1, 9 unknown or not p's
// allele, as setgpori writes it), with the phases of individual i at L taken
// as f1, f2.
std::int8_t origin_with(const MarkerLocus& L, int p, int a, int i, int f1, int f2) {
  if (a == 99 || p < 0) return 9;
  if (p != i) {
    f1 = L.phase1[sz(p)];
    f2 = L.phase2[sz(p)];
  }
  if (f1 == 99 || f2 == 99) return 9;
  if (f1 != f2) return a == f1 ? 0 : (a == f2 ? 1 : 9);
  return 9;
}
}  // namespace

int BeginPlantBlock(Run& run, PhaseBlockWork& work, int i, int first, int b, int bfirst, int blast, int gfirst,
                    int glast, bool always, bool own_only) {
  const std::vector<int>& switches = work.switches;
  const int m = find_switches(run, i, first, b, work);
  const int count = 1 << m;
  if (count <= 1 && !always) return count;
  work.phase1.resize(sz(m));
  work.phase2.resize(sz(m));
  for (int x = 0; x < m; ++x) {
    const MarkerLocus& L = run.mrkrlcs[sz(first + switches[sz(x)])];
    work.phase1[sz(x)] = L.phase1[sz(i)];
    work.phase2[sz(x)] = L.phase2[sz(i)];
  }
  std::vector<int>& f = work.flanks;
  collect_flanks(run, work.off, i, bfirst, blast, gfirst, glast, f, own_only);
  work.bfirst = bfirst;
  work.blast = blast;
  const size_t E = f.size() / 4;
  work.entries.resize(E);
  int total = 0;
  for (size_t e = 0; e < E; ++e) {
    PhaseBlockWork::Entry& en = work.entries[e];
    en.lo = f[4 * e + 2];
    en.hi = f[4 * e + 3];
    en.at = total;
    en.selfed = run.obs[sz(f[4 * e])].parent2 == kSelfed;
    total += en.hi - en.lo + 1;
  }
  if (work.codes.size() < sz(total)) work.codes.resize(sz(total));
  for (size_t e = 0; e < E; ++e) {
    const PhaseBlockWork::Entry& en = work.entries[e];
    const int o = f[4 * e];
    const i8matrix& A = f[4 * e + 1] == 0 ? run.GPOarray0 : run.GPOarray1;
    std::int8_t* out = work.codes.data() + en.at;
    for (int s2 = en.lo; s2 <= en.hi; ++s2) *out++ = A[sz(s2)][sz(o)];
  }
  work.pos.resize(sz(m) * E);
  work.alt.resize(2 * sz(m) * E);
  work.mask.assign(E, 0);
  work.config = -1;
  work.count = count;
  const size_t memo = E * sz(count);
  if (memo <= (sz(1) << 16) && work.memo.size() < memo) work.memo.resize(memo);
  for (int x = 0; x < m; ++x) {
    const MarkerLocus& L = run.mrkrlcs[sz(first + switches[sz(x)])];
    const int slot = L.merged_slot;
    const int f1 = work.phase1[sz(x)], f2 = work.phase2[sz(x)];
    for (size_t e = 0; e < E; ++e) {
      const PhaseBlockWork::Entry& en = work.entries[e];
      const int o = f[4 * e], h = f[4 * e + 1];
      const size_t k = sz(x) * E + e;
      work.pos[k] = en.at + slot - en.lo;
      const int p = h == 0 ? mk::first_parent(run, o) : mk::second_parent(run, o);
      for (int bit = 0; bit < 2; ++bit) {
        const int g1 = bit == 0 ? f1 : f2, g2 = bit == 0 ? f2 : f1;
        const int a = o == i ? (h == 0 ? g1 : g2) : (h == 0 ? L.phase1[sz(o)] : L.phase2[sz(o)]);
        work.alt[2 * k + sz(bit)] = origin_with(L, p, a, i, g1, g2);
      }
      if (work.alt[2 * k] != work.alt[2 * k + 1]) work.mask[e] |= 1 << (m - 1 - x);
    }
  }
  return count;
}

void SetBlockConfiguration(PhaseBlockWork& work, int c) {
  work.config = c;
  const int m = static_cast<int>(work.switches.size());
  const size_t E = work.entries.size();
  for (int x = 0; x < m; ++x) {
    const size_t bit = sz((c >> (m - 1 - x)) & 1);
    const size_t k0 = sz(x) * E;
    for (size_t e = 0; e < E; ++e) work.codes[sz(work.pos[k0 + e])] = work.alt[2 * (k0 + e) + bit];
  }
}

namespace {
// OriginCodesLogProb of an entry's copied codes (the same value, bit for
// bit), visiting only the slots that can hold a code: lo, the block's slots
// and hi.
double entry_logprob(const Run& run, const PhaseBlockWork& work, const PhaseBlockWork::Entry& en) {
  const std::int8_t* codes = work.codes.data() + en.at;
  const int lo = en.lo, hi = en.hi;
  const RunParams& par = run.par;
  const size_t adjacent = par.merged_lnr.size();
  const double* lnr = en.selfed ? par.merged_lnr_selfed.data() : par.merged_lnr.data();
  const double* ln1r = en.selfed ? par.merged_ln1r_selfed.data() : par.merged_ln1r.data();
  double sum = 0.0;
  int prev = -1, prev_code = 9;
  auto visit = [&](int s) {
    const int o = codes[s - lo];
    if (o == 9) return;
    if (prev >= 0) {
      const bool same = prev_code == o;
      if (prev + 1 == s && sz(prev) < adjacent)
        sum += same ? ln1r[sz(prev)] : lnr[sz(prev)];
      else
        sum += OriginPairLogProb(run, prev, s, same, en.selfed);
    }
    prev = s;
    prev_code = o;
  };
  visit(lo);
  const int a = std::max(lo + 1, work.bfirst), z = std::min(hi - 1, work.blast);
  for (int s = a; s <= z; ++s) visit(s);
  if (hi > lo) visit(hi);
  return sum;
}
}  // namespace

double BlockEntriesLogProb(const Run& run, PhaseBlockWork& work, size_t from, size_t to, bool memo) {
  const int c = work.config;
  const size_t count = sz(work.count);
  memo = memo && c >= 0 && work.memo.size() >= work.entries.size() * count;
  double w = 0.0;
  for (size_t e = from; e < to; ++e) {
    const PhaseBlockWork::Entry& en = work.entries[e];
    if (!memo) {
      w += entry_logprob(run, work, en);
      continue;
    }
    const int key = c & work.mask[e];
    double& v = work.memo[e * count + sz(key)];
    if (key == c) v = entry_logprob(run, work, en);
    w += v;
  }
  return w;
}

void FinishPlantBlock(Run& run, PhaseBlockWork& work, int i, int first, int c) {
  const int m = static_cast<int>(work.switches.size());
  const mk::OffspringLists& off = work.off;
  const bool parents = mk::first_parent(run, i) >= 0;
  for (int x = 0; x < m; ++x) {
    // A marker whose phases stay as they are keeps its origins and its
    // offspring's: they were computed from these phases.
    if (((c >> (m - 1 - x)) & 1) == 0) continue;
    const int k = first + work.switches[sz(x)];
    MarkerLocus& L = run.mrkrlcs[sz(k)];
    L.phase1[sz(i)] = work.phase2[sz(x)];
    L.phase2[sz(i)] = work.phase1[sz(x)];
    if (parents) setgpori(run, k, i);
    for (int e = off.begin(i); e < off.end(i); ++e) setgpori(run, k, off.child[sz(e)]);
  }
}

namespace {
// One block of the marker-only sampler: markers s..s+b-1, every plant with a
// known first parent and marker data whose phase is not locked at the
// block's ends, in data-file order.
void sample_block(Run& run, PhaseBlockWork& work, Rng& rng, int s, int b) {
  const int last = s + b - 1;
  const int bfirst = run.mrkrlcs[sz(s)].merged_slot;
  const int blast = run.mrkrlcs[sz(last)].merged_slot;
  int gfirst = 0, glast = 0, tmp = 0;
  group_merged_range(run, run.mrkrlcs[sz(s)].group, gfirst, tmp);
  group_merged_range(run, run.mrkrlcs[sz(last)].group, tmp, glast);
  const MarkerLocus& M0 = run.mrkrlcs[0];
  const MarkerLocus& Lf = run.mrkrlcs[sz(s)];
  const MarkerLocus& Ll = run.mrkrlcs[sz(last)];
  const int n = static_cast<int>(run.obs.size());
  for (int i = 0; i < n; ++i) {
    if (run.obs[sz(i)].parent1 <= 0 || M0.oric[sz(i)] == 4) continue;
    if (Lf.locked[sz(i)] || Ll.locked[sz(i)]) continue;
    // Most plants have no exchangeable marker in a block: nothing to draw.
    if (!AnySwitchable(run, i, s, b)) continue;
    const int count = BeginPlantBlock(run, work, i, s, b, bfirst, blast, gfirst, glast, false);
    if (count <= 1) continue;
    const size_t E = work.entries.size();
    for (int c = 0; c < count; ++c) {
      SetBlockConfiguration(work, c);
      work.w[sz(c)] = BlockEntriesLogProb(run, work, 0, E, true);
    }
    FinishPlantBlock(run, work, i, s, StandLogProb(work.w.data(), count, rng.genrand_real3()));
  }
}
}  // namespace

int PhaseBlockThreads(const Run& run) {
  int t = run.par.threads_option > 0 ? run.par.threads_option : run.par.threads;
  if (t <= 0) t = static_cast<int>(std::thread::hardware_concurrency());
  t = std::min(t, static_cast<int>(run.chr.size()));
  return std::max(t, 1);
}

Rng& group_stream(Run& run, int g) {
  PhaseBlockWork& work = phase_block_work(run);
  if (work.streams.size() < run.chr.size()) {
    // One number of the run's generator, drawn once, and the group's index
    // seed the group's stream.
    const std::uint32_t base = run.rng.genrand_int32();
    work.streams.assign(run.chr.size(), Rng());
    for (size_t k = 0; k < work.streams.size(); ++k) {
      const std::uint32_t key[3] = {base, static_cast<std::uint32_t>(k), 0x9e3779b9U};
      work.streams[k].init_by_array(key, 3);
    }
  }
  return work.streams[sz(g)];
}

PhaseBlockWork& phase_block_lane(Run& run, int lane) {
  PhaseBlockWork& work = phase_block_work(run);
  return lane == 0 ? work : *work.lanes[sz(lane - 1)];
}

void PlanPhaseBlocks(Run& run, PhaseBlockWork& work, int s, int b) {
  PhaseBlockWork::Plan& plan = work.plan;
  plan.b = b;
  plan.first.clear();
  plan.ticket.clear();
  plan.task_group.clear();
  plan.task_begin.clear();
  plan.straddle.clear();
  const int nm = run.par.n_markers;
  for (int attempt = 0; attempt <= nm / b; ++attempt, s += b) {
    if (s + b > nm) break;
    const int g = run.mrkrlcs[sz(s)].group;
    if (run.mrkrlcs[sz(s + b - 1)].group != g) {
      plan.straddle.push_back(s);
      continue;
    }
    if (plan.task_group.empty() || plan.task_group.back() != g) {
      plan.task_group.push_back(g);
      plan.task_begin.push_back(static_cast<int>(plan.first.size()));
    }
    plan.first.push_back(s);
    plan.ticket.push_back(-1);
  }
  plan.task_begin.push_back(static_cast<int>(plan.first.size()));
  if (!run.chr.empty()) group_stream(run, 0);
  const int lanes = PhaseBlockThreads(run);
  if (!work.pool || work.pool->lanes() != lanes) work.pool = std::make_unique<ThreadPool>(lanes);
  while (static_cast<int>(work.lanes.size()) < lanes - 1) {
    auto lane = std::make_unique<PhaseBlockWork>();
    lane->off = work.off;
    lane->w.assign(sz(4) << block_size(run), 0.0);
    lane->switches.reserve(sz(block_size(run)));
    lane->ready = true;
    work.lanes.push_back(std::move(lane));
  }
}

void RunPhaseBlockTasks(PhaseBlockWork& work, TaskRef task) {
  work.pool->run(static_cast<int>(work.plan.task_group.size()), task);
}

void SampleMarkerPhases(Run& run) {
  const int nm = run.par.n_markers;
  if (nm <= 0 || run.mrkrlcs.empty()) return;
  rec_m_qtl(run);
  MergeGpvec(run);
  PhaseBlockWork& work = phase_block_work(run);
  const int b = block_size(run);
  int s = static_cast<int>(run.rng.genrand_real3() * b + 0.5);
  if (s == b) s = 0;
  PlanPhaseBlocks(run, work, s, b);
  const PhaseBlockWork::Plan& plan = work.plan;
  RunPhaseBlockTasks(work, [&](int t, int lane) {
    PhaseBlockWork& scratch = phase_block_lane(run, lane);
    Rng& rng = work.streams[sz(plan.task_group[sz(t)])];
    for (int k = plan.task_begin[sz(t)]; k < plan.task_begin[sz(t) + 1]; ++k)
      sample_block(run, scratch, rng, plan.first[sz(k)], b);
  });
  for (const int first : plan.straddle)
    sample_block(run, work, work.streams[sz(run.mrkrlcs[sz(first)].group)], first, b);
}

}  // namespace morvane
