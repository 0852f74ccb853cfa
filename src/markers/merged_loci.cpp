// The merged order of markers and QTL, recombination fractions between merged
// loci, flanking informative loci and gamete log-probabilities.
#include <algorithm>
#include <cmath>

#include "markers/phases.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/random.h"

namespace morvane {

namespace {
inline size_t sz(int i) { return static_cast<size_t>(i); }
}  // namespace

// Fills qtl_order with slots 0..maximQTL-1, putting first the slots whose gene is in the model
// (status > 0) by ascending pos, then the free slots in slot order; qtl_rank becomes the inverse
// permutation. Both vectors only grow, never shrink. Example: maximQTL 3, gene 0 at 50 and gene 2
// at 20 in the model, gene 1 free gives order {2, 0, 1} and rank {1, 2, 0}.
void create_qtl_order_index(Run& run) {
  RunParams& par = run.par;
  const int n = par.maximQTL;
  if (static_cast<int>(par.qtl_order.size()) < n) par.qtl_order.assign(sz(n), 0);
  if (static_cast<int>(par.qtl_rank.size()) < n) par.qtl_rank.assign(sz(n), 0);
  for (int i = 0; i < n; ++i) par.qtl_order[sz(i)] = i;
  // A slot with no gene record counts as free, so maximQTL may exceed run.gene.size().
  auto in_model = [&](int q) { return q < static_cast<int>(run.gene.size()) && run.gene[sz(q)].status > 0; };
  // Stable order: QTL in the model by position (slot number on ties), then
  // the free slots in slot order. Insertion sort: stable, allocation-free,
  // and the slots are few.
  auto before = [&](int a, int b) {
    const bool ia = in_model(a), ib = in_model(b);
    // Exactly one of the two is in the model: that one sorts first. Two free slots never compare
    // as before, so they keep slot order.
    if (ia != ib) return ia;
    if (!ia) return false;
    return run.gene[sz(a)].pos < run.gene[sz(b)].pos;
  };
  for (int i = 1; i < n; ++i) {
    const int v = par.qtl_order[sz(i)];
    int j = i;
    // The shift stops at an equal key, so QTL at the same position stay in slot order.
    for (; j > 0 && before(v, par.qtl_order[sz(j - 1)]); --j) par.qtl_order[sz(j)] = par.qtl_order[sz(j - 1)];
    par.qtl_order[sz(j)] = v;
  }
  for (int j = 0; j < n; ++j) par.qtl_rank[sz(par.qtl_order[sz(j)])] = j;
}

namespace {
// Logarithms of the fractions between adjacent merged slots.
void refresh_adjacent_logs(RunParams& par, int n_slots) {
  const size_t n = par.merged_pos.size();
  // A vector is reset to zeros only when its size differs from merged_pos; entries at or past the
  // used slots keep old values.
  for (dvector* v : {&par.merged_lnr, &par.merged_ln1r, &par.merged_lnr_selfed, &par.merged_ln1r_selfed})
    if (v->size() != n) v->assign(n, 0.0);
  for (int s = 0; s + 1 < n_slots && sz(s + 1) < n; ++s) {
    const double r = haldane(par.merged_pos[sz(s)], par.merged_pos[sz(s + 1)]);
    // Per-meiosis fraction turned into the selfed form 2r/(1+2r); r = 0.1 gives 0.2 / 1.2 ≈ 0.167.
    const double rs = 2.0 * r / (1.0 + 2.0 * r);
    // The floor of 1e-6 keeps both logarithms finite when two slots share a position and r is 0.
    const double a = std::max(1e-6, r), b = std::max(1e-6, rs);
    par.merged_lnr[sz(s)] = std::log(a);
    par.merged_ln1r[sz(s)] = std::log(1.0 - a);
    par.merged_lnr_selfed[sz(s)] = std::log(b);
    par.merged_ln1r_selfed[sz(s)] = std::log(1.0 - b);
  }
}

// Counts every gene with nonzero status, matching the count MergeGpvec uses to place slots.
int merged_slots_in_use(const Run& run) {
  int nq = 0;
  for (const GeneRecord& g : run.gene) nq += g.status != 0;
  return run.par.n_markers + nq;
}
}  // namespace

// Places markers and active QTL into merged slots 0..nm+nq-1 and rebuilds merged_loci, merged_pos,
// the origin rows and the adjacent-slot logs. It needs qtl_order to list the nq active QTL first
// in position order, as create_qtl_order_index leaves it.
void MergeGpvec(Run& run) {
  RunParams& par = run.par;
  const int nm = par.n_markers;
  int nq = 0;
  for (GeneRecord& g : run.gene) {
    g.merged_slot = -1;
    if (g.status != 0) ++nq;
  }
  const size_t rows = par.merged_loci.size();
  // Origin rows are moved only when the arrays hold a row for every merged slot.
  const bool have_rows = run.GPOarray0.size() >= sz(nm + nq);
  // Walk markers and QTL together; a QTL precedes the marker that closes its
  // interval, QTL of one interval follow their position order.
  int k = 0, l = 0;
  for (int m = 0; m < nm + nq; ++m) {
    const int q = l < nq ? par.qtl_order[sz(l)] : -1;
    // Example: markers at 10, 30, 50 and one QTL with interval 1. m = 0 places marker 0. At m = 1
    // the QTL interval equals k = 1, so the QTL takes slot 1. Markers 1 and 2 then take slots 2
    // and 3. Once all markers are placed, the remaining QTL fill the tail.
    if (q >= 0 && (run.gene[sz(q)].interval == k || k >= nm)) {
      run.gene[sz(q)].merged_slot = m;
      ++l;
      continue;
    }
    MarkerLocus& L = run.mrkrlcs[sz(k)];
    // A marker whose slot is unchanged keeps its rows, because set_origins keeps them in step with
    // mrkrlcs2.
    if (have_rows && L.merged_slot != m) {
      // The marker moved: its origin rows follow it.
      const MarkerOrigins& o = run.mrkrlcs2[sz(k)];
      run.GPOarray0[sz(m)].assign(o.gpo1.begin(), o.gpo1.end());
      run.GPOarray1[sz(m)].assign(o.gpo2.begin(), o.gpo2.end());
    }
    L.merged_slot = m;
    ++k;
  }
  // Rows with no locus stay {-1, -1}. Marker rows become {1, marker} and QTL rows {0, gene}.
  for (size_t s = 0; s < rows; ++s) par.merged_loci[s] = {-1, -1};
  for (int m = 0; m < nm; ++m) {
    const MarkerLocus& L = run.mrkrlcs[sz(m)];
    // An unplaced slot of -1 turns into a huge size_t and fails this test.
    if (sz(L.merged_slot) < rows) {
      par.merged_loci[sz(L.merged_slot)] = {1, m};
      par.merged_pos[sz(L.merged_slot)] = L.genome_pos;
    }
  }
  for (int q = 0; q < static_cast<int>(run.gene.size()); ++q) {
    const GeneRecord& g = run.gene[sz(q)];
    if (g.status == 0 || g.merged_slot < 0 || sz(g.merged_slot) >= rows) continue;
    par.merged_loci[sz(g.merged_slot)] = {0, q};
    par.merged_pos[sz(g.merged_slot)] = g.pos;
    if (have_rows) {
      // QTL origin rows are always copied from the gene's own gpo, whether or not the QTL moved.
      run.GPOarray0[sz(g.merged_slot)].assign(g.gpo[0].begin(), g.gpo[0].end());
      run.GPOarray1[sz(g.merged_slot)].assign(g.gpo[1].begin(), g.gpo[1].end());
    }
  }
  refresh_adjacent_logs(par, nm + nq);
}

// Computes the fractions for QTL q as if it sat at candidate position x, not at g.pos. Row entries
// for itself and for inactive QTL stay 0. Each active QTL's row gets the same value at index q, so
// the two rows stay symmetric.
void CalcQtlRecr(Run& run, int q, double x) {
  GeneRecord& g = run.gene[sz(q)];
  const int nm = run.par.n_markers;
  if (static_cast<int>(g.rec_marker.size()) < nm) g.rec_marker.assign(sz(nm), 0.0);
  for (int j = 0; j < nm; ++j) g.rec_marker[sz(j)] = haldane(x, run.mrkrlcs[sz(j)].genome_pos);
  const int nq = static_cast<int>(run.gene.size());
  if (static_cast<int>(g.rec_qtl.size()) < nq) g.rec_qtl.assign(sz(nq), 0.0);
  std::fill(g.rec_qtl.begin(), g.rec_qtl.end(), 0.0);
  for (int j = 0; j < nq; ++j) {
    GeneRecord& o = run.gene[sz(j)];
    if (j == q || o.status == 0) continue;
    if (static_cast<int>(o.rec_qtl.size()) < nq) o.rec_qtl.assign(sz(nq), 0.0);
    const double r = haldane(o.pos, x);
    g.rec_qtl[sz(j)] = r;
    o.rec_qtl[sz(q)] = r;
  }
}

// Same as CalcQtlRecr at each active QTL's current pos. Entries for inactive QTL are left
// untouched rather than zeroed, and the own entry is computed too.
void cal_rrates(Run& run) {
  const int nq = static_cast<int>(run.gene.size());
  for (int q = 0; q < nq; ++q) {
    GeneRecord& g = run.gene[sz(q)];
    if (g.status == 0) continue;
    const int nm = run.par.n_markers;
    if (static_cast<int>(g.rec_marker.size()) < nm) g.rec_marker.assign(sz(nm), 0.0);
    for (int j = 0; j < nm; ++j) g.rec_marker[sz(j)] = haldane(g.pos, run.mrkrlcs[sz(j)].genome_pos);
    if (static_cast<int>(g.rec_qtl.size()) < nq) g.rec_qtl.assign(sz(nq), 0.0);
    for (int j = 0; j < nq; ++j)
      if (run.gene[sz(j)].status != 0) g.rec_qtl[sz(j)] = haldane(g.pos, run.gene[sz(j)].pos);
  }
}

// Refreshes positions and logs for loci that already have slots. It never reorders slots, so any
// change of order needs MergeGpvec.
void rec_m_qtl(Run& run) {
  RunParams& par = run.par;
  for (const MarkerLocus& L : run.mrkrlcs)
    if (L.merged_slot >= 0 && sz(L.merged_slot) < par.merged_pos.size()) par.merged_pos[sz(L.merged_slot)] = L.genome_pos;
  for (const GeneRecord& g : run.gene)
    if (g.status != 0 && g.merged_slot >= 0 && sz(g.merged_slot) < par.merged_pos.size())
      par.merged_pos[sz(g.merged_slot)] = g.pos;
  refresh_adjacent_logs(par, merged_slots_in_use(run));
}

// Same transform as refresh_adjacent_logs, but for any pair of slots and with no 1e-6 floor.
double merged_rec(const Run& run, int p, int s, bool selfed) {
  const double r = haldane(run.par.merged_pos[sz(p)], run.par.merged_pos[sz(s)]);
  return selfed ? 2.0 * r / (1.0 + 2.0 * r) : r;
}

double r_selfing(int t, double r) {
  const double a = 1.0 + 2.0 * r;
  const double h = 0.25 * std::pow(0.5 - r * (1.0 - r), t - 1);
  const double X = h + r / a - std::pow(0.5, t) + (0.5 / a) * std::pow(0.5 - r, t);
  const double Y = 0.5 / a - std::pow(0.5, t) - (0.5 / a) * std::pow(0.5 - r, t);
  return X / (X + Y + h);
}

// out[0] becomes the nearest slot below `left` (down to `first`) where gamete h of individual i
// has a known origin (not 9); if none exists it stays `left`. out[1] is found the same way upward
// to `last`.
void find_flank_loci(const Run& run, int first, int last, int left, int right, int i, int h, int out[2]) {
  const i8matrix& A = h == 0 ? run.GPOarray0 : run.GPOarray1;
  out[0] = left;
  for (int s = left - 1; s >= first; --s)
    if (A[sz(s)][sz(i)] != 9) {
      out[0] = s;
      break;
    }
  out[1] = right;
  for (int s = right + 1; s <= last; ++s)
    if (A[sz(s)][sz(i)] != 9) {
      out[1] = s;
      break;
    }
}

// Returns the first marker of the chromosome lying strictly beyond pos, so a QTL exactly at a
// marker falls into the next interval. With markers at 10 and 30, pos 20 gives the marker at 30.
// pos 30, or a chromosome without markers, reaches fatal.
int FindQtlInterval(const Run& run, int chrom, double pos) {
  const ChromRecord& c = run.chr[sz(chrom)];
  if (c.first_marker >= 0)
    for (int m = c.first_marker; m <= c.last_marker; ++m)
      if (run.mrkrlcs[sz(m)].genome_pos > pos) return m;
  fatal("\nERROR in 'FindQtlInterval()\nno assignment of QTL to marker interval\nchromosome %d\nlocation %lf",
        chrom + 1, pos);
}

// Indexes first_marker directly, so the chromosome must have markers.
void group_merged_range(const Run& run, int g, int& first, int& last) {
  const ChromRecord& c = run.chr[sz(g)];
  first = run.mrkrlcs[sz(c.first_marker)].merged_slot;
  last = run.mrkrlcs[sz(c.last_marker)].merged_slot;
}

namespace {
// Sum of the log-probabilities of the origin changes between consecutive
// informative slots of [lo, hi]; code(s) is the origin at slot s (9:
// unknown).
template <class Code>
double origin_sequence_logprob(const Run& run, int lo, int hi, bool selfed, Code code) {
  const RunParams& par = run.par;
  // Adjacent pairs read the precomputed tables; a slot past the tables' end falls back to
  // OriginPairLogProb.
  const size_t adjacent = par.merged_lnr.size();
  const double* lnr = selfed ? par.merged_lnr_selfed.data() : par.merged_lnr.data();
  const double* ln1r = selfed ? par.merged_ln1r_selfed.data() : par.merged_ln1r.data();
  double sum = 0.0;
  int prev = -1, prev_code = 9;
  for (int s = lo; s <= hi; ++s) {
    const int o = code(s);
    if (o == 9) continue;
    if (prev >= 0) {
      const bool same = prev_code == o;
      // Example: known codes 0, 0, 1 at slots 3, 4, 7 give ln1r[3] + OriginPairLogProb(4, 7,
      // different). Unknown slots in between are skipped rather than scored.
      if (prev + 1 == s && sz(prev) < adjacent)
        sum += same ? ln1r[sz(prev)] : lnr[sz(prev)];
      else
        sum += OriginPairLogProb(run, prev, s, same, selfed);
    }
    prev = s;
    prev_code = o;
  }
  return sum;
}
}  // namespace

double ProbGPvec(const Run& run, int lo, int hi, int i, int h) {
  const i8matrix& A = h == 0 ? run.GPOarray0 : run.GPOarray1;
  // Only kSelfed selects the selfed tables. A doubled haploid uses the outbred ones.
  const bool selfed = run.obs[sz(i)].parent2 == kSelfed;
  return origin_sequence_logprob(run, lo, hi, selfed, [&](int s) { return static_cast<int>(A[sz(s)][sz(i)]); });
}

double OriginCodesLogProb(const Run& run, const std::int8_t* codes, int lo, int hi, bool selfed) {
  // codes[0] belongs to slot lo, so the buffer must hold hi - lo + 1 codes.
  return origin_sequence_logprob(run, lo, hi, selfed, [&](int s) { return static_cast<int>(codes[s - lo]); });
}

// Scores only the three given slots, using OriginPairLogProb for every pair, including adjacent
// ones. When s == lo, c_s is ignored; hi is visited only when hi > s.
double FlankedOriginLogProb(const Run& run, int lo, int s, int hi, int c_lo, int c_s, int c_hi, bool selfed) {
  double sum = 0.0;
  int prev = -1, prev_code = 9;
  auto visit = [&](int slot, int o) {
    if (o == 9) return;
    if (prev >= 0) sum += OriginPairLogProb(run, prev, slot, prev_code == o, selfed);
    prev = slot;
    prev_code = o;
  };
  visit(lo, c_lo);
  if (s > lo) visit(s, c_s);
  if (hi > s) visit(hi, c_hi);
  return sum;
}

void ProbTrans(Run& run, int q, int index, int g, int i, int h, double* array, int flag, int first, int last) {
  ProbTransWith(run, q, index, g, i, h, array, flag, first, last, ProbGPvec(run, first, last, i, h));
}

void ProbTransWith(Run& run, int q, int index, int g, int i, int h, double* array, int flag, int first, int last,
                   double origin_logprob) {
  // The origin term is always added. The allele term below applies only when flag is 1 and the
  // range is a single slot.
  array[index] += origin_logprob;
  if (flag != 1 || first != last) return;
  const IndivRecord& o = run.obs[sz(i)];
  // g packs two alleles as bits: g >> 1 belongs to gamete 0 and g & 1 to gamete 1.
  const int allele = h == 0 ? g >> 1 : g & 1;
  int parent = h == 0 ? o.parent1 : o.parent2;
  // A selfed or doubled-haploid plant gets its second gamete from its first parent as well. Parent
  // ids are 1-based, and 0 or less means none.
  if (h == 1 && (o.parent2 == kSelfed || o.parent2 == kDoubledHaploid)) parent = o.parent1;
  if (parent <= 0) return;
  const int pg = run.gene[sz(q)].genotype[sz(parent - 1)];
  const int pa = pg >> 1, pb = pg & 1;
  // Each matching parental allele adds 0.5. Example: parent genotype 2 (alleles 1, 0) and allele 1
  // give P = 0.5 and log 0.5. A homozygous match gives 1 and adds 0.
  const double P = 0.5 * (allele == pa) + 0.5 * (allele == pb);
  if (P > 0.0) {
    array[index] += std::log(P);
    return;
  }
  oprintf(run.con(), "\n warning: (see ProbTrans() ) QTL = %d, IT = %d\n ind %d which parent: %d (id parent %d)", q,
          run.par.iteration, i + 1, h, parent);
  oprintf(run.con(), "\n genotype parent: %d, == alleles %d %d\n genotype indiv : %d, == alleles %d %d", pg, pa, pb, g,
          g >> 1, g & 1);
  // An allele the parent cannot transmit costs a fixed log penalty of 30 instead of log 0.
  array[index] -= 30.0;
}

// Builds one row per merged slot: marker rows hold 1 per individual, or 9 where that marker is
// missing; QTL rows hold 0; empty slots ({-1, -1}) stay empty rows.
i8matrix GPOoric(const Run& run) {
  const size_t rows = run.par.merged_loci.size();
  i8matrix out(rows);
  const size_t n = run.obs.size();
  for (size_t s = 0; s < rows; ++s) {
    const ivector& ml = run.par.merged_loci[s];
    if (ml[0] == 1) {
      const MarkerLocus& L = run.mrkrlcs[sz(ml[1])];
      out[s].resize(n);
      for (size_t i = 0; i < n; ++i) out[s][i] = L.heho[i] == 2 ? 9 : 1;
    } else if (ml[0] == 0) {
      out[s].assign(n, 0);
    }
  }
  return out;
}

}  // namespace morvane
