// IBD probability mode: positions, the fixed QTL, canonical founder
// haplotypes, counting by label buckets and the writers.
#include "qtl/ibd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"
#include "qtl/phase_block_qtl.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

// Clamps a negative int to 0 before the size_t conversion, so us(-1) gives index 0 rather than a
// huge value.
size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

// Distance in genome-position units under which a position counts as lying on a marker; also the
// slack at chromosome ends when a position is matched to a linkage group.
constexpr double kOnMarker = 1e-6;
// Relationship-matrix text above which a run is announced (bytes).
constexpr double kLargeOutput = 1e9;

// A chromosome takes part only when it is included and has a valid first and last marker index.
bool IncludedWithMarkers(const ChromRecord& c) { return c.included != 0 && c.first_marker >= 0 && c.last_marker >= 0; }

// "<x>cM": the step in cM; false for any other setting.
bool GridStep(const std::string& s, double& step) {
  // At least one character must come before the two-letter suffix. For example, "2.5cM" gives step
  // 2.5, while "cM", "abcM" and "2.5 cM" fail because strtod must consume the whole head.
  if (s.size() < 3) return false;
  const std::string tail = s.substr(s.size() - 2);
  if (tail != "cM" && tail != "cm" && tail != "CM") return false;
  const std::string head = s.substr(0, s.size() - 2);
  char* end = nullptr;
  step = std::strtod(head.c_str(), &end);
  return end != head.c_str() && *end == '\0';
}

// Strips spaces, tabs, CR and LF at both ends; an all-blank setting becomes the empty string.
std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A plant with no first parent (parent1 <= 0) is treated as a founder.
bool IsFounder(const Run& run, int i) { return run.obs[us(i)].parent1 <= 0; }

// Children of these two kinds carry a single parent's genome on both sides.
bool SelfOrDh(int parent2) { return parent2 == kSelfed || parent2 == kDoubledHaploid; }

// Calls fn(child, side) for every child of i: side 0 when i is its first
// parent, 1 when i gave its second gamete (a SELFED or DBHPLD child is
// reported once, side 0; it carries i on both sides).
template <class Fn>
void ForEachChild(const Run& run, int i, Fn fn) {
  // Child links are 1-based plant numbers and 0 ends the sibling chain, hence the c - 1
  // conversions.
  for (int c = run.obs[us(i)].first_child_p1; c != 0; c = run.obs[us(c - 1)].next_sib_p1) fn(c - 1, 0);
  // A child whose first parent is also i was already reported by the first chain, so a selfed
  // child is not reported twice.
  for (int c = run.obs[us(i)].first_child_p2; c != 0; c = run.obs[us(c - 1)].next_sib_p2)
    if (run.obs[us(c - 1)].parent1 != i + 1) fn(c - 1, 1);
}

// The started set records every name opened in this run. The first open truncates and later opens
// append, so the blocks of successive IBD positions accumulate in one file. A failed open is
// fatal.
std::ostream& OpenIbdFile(Run& run, std::ofstream& os, const std::string& name) {
  IbdWork& w = *run.ibd;
  const bool fresh = w.started.insert(name).second;
  const std::string path = run.work_path(name);
  os.open(path, fresh ? std::ios::trunc : std::ios::app);
  if (!os) fatal_write_error(path);
  return os;
}

// The stream state is checked after close, so an error while flushing buffered text also stops the
// run.
void CloseIbdFile(Run& run, std::ofstream& os, const std::string& name) {
  os.close();
  if (!os) fatal_write_error(run.work_path(name));
}

// Gene slot 0 is the fixed QTL that IniFixedQTL places at each IBD position.
const GeneRecord& FixedQtl(const Run& run) { return run.gene[0]; }

// Builds a file name from the prefix and the linkage group of the fixed QTL. For example, position
// 203.4 gives group 2 and "gamC2.ibd".
std::string GroupFile(const char* prefix, const Run& run) {
  int group = 0;
  double cm = 0.0;
  IbdGroupCm(FixedQtl(run).pos, group, cm);
  return strfmt("%sC%d.ibd", prefix, group);
}

// Plants listed in the fap and genomeFIBD files: those selected with
// writeGTP, all plants when none is selected.
bool Selected(const Run& run, int i) { return run.par.n_wrtgtp <= 0 || run.obs[us(i)].wrtgtp != 0; }

// Founder identity of a label: both labels of a founder are one in an inbred
// population; labels stay apart in an outbred one.
int Identity(const Run& run, int label) { return run.par.inbred_population == 1 ? label - label % 2 : label; }

}  // namespace

void IbdGroupCm(double x, int& group, double& cm) {
  group = static_cast<int>(std::floor(x / 100.0 + 1e-12));
  cm = (x - 100.0 * group) * 100.0;
  if (std::fabs(cm) < 1e-9) cm = 0.0;
}

// Takes three forms: MARKERS, a grid "<x>cM", or one number. Returns the count of positions, 0
// when one number falls on a zero-length group, or -1 when the setting is empty, unreadable or
// yields nothing. With out null it only counts.
int IbdPositionList(const Run& run, const std::string& setting, std::ostream& con, dvector* out) {
  if (out) out->clear();
  const std::string s = Trimmed(setting);
  if (s.empty()) return -1;
  int n = 0;
  auto add = [&](double x) {
    if (out) out->push_back(x);
    ++n;
  };
  // A group no longer than kOnMarker is reported and skipped, so no grid of zero step length is
  // laid on it.
  auto zero_length = [&](const ChromRecord& c) {
    if (c.last_pos - c.first_pos > kOnMarker) return false;
    oprintf(con, "\nWARNING: linkage group %s has length 0: no IBD position on it", c.name.c_str());
    return true;
  };
  double step = 0.0;
  if (s == "MARKERS" || s == "markers") {
    for (const ChromRecord& c : run.chr) {
      if (!IncludedWithMarkers(c) || zero_length(c)) continue;
      double last = -1e300;
      for (int k = c.first_marker; k <= c.last_marker; ++k) {
        const double x = run.mrkrlcs[us(k)].genome_pos;
        if (x - last <= 1e-9) continue;  // co-located markers give one position
        add(x);
        last = x;
      }
    }
    return n > 0 ? n : -1;
  }
  if (GridStep(s, step)) {
    if (!(step > 0.0) || !std::isfinite(step))
      fatal("\nERROR: fixQTLpos %s: the grid step must be a positive number of cM\nAborting Morvane (%s,%s)",
            s.c_str(), kVersion, kVersionDate);
    // The step converts from cM to Morgans, the unit of positions within a group; 10cM gives 0.1.
    const double m = 0.01 * step;
    for (const ChromRecord& c : run.chr) {
      if (!IncludedWithMarkers(c) || zero_length(c)) continue;
      int k = 0;
      add(c.first_pos);
      while (c.first_pos + (k + 1) * m < c.last_pos - kOnMarker) add(c.first_pos + ++k * m);
      if (c.first_pos + k * m < c.last_pos) add(c.last_pos);
    }
    return n > 0 ? n : -1;
  }
  // A single number must lie within an included group, within 1e-12 of its ends; the first such
  // group decides.
  char* end = nullptr;
  const double x = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(x)) return -1;
  for (const ChromRecord& c : run.chr)
    if (IncludedWithMarkers(c) && x >= c.first_pos - 1e-12 && x <= c.last_pos + 1e-12) {
      if (zero_length(c)) return 0;
      add(x);
      return 1;
    }
  return -1;
}

// Prints the kind of search and stores the count in n_pos_ibd, which stays -1 when the setting
// yields no position.
int SetNPosIBD(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  fprintdash(con, 1, 79, 0);
  oprintf(con, "\nNUMBER OF POSITIONS FOR IBD PROBABILITIES ");
  fprintdash(con, 1, 79, 0);
  const std::string s = Trimmed(par.fixQTLpos);
  double step = 0.0;
  if (s == "MARKERS" || s == "markers")
    oprintf(con, "\n%s loci search for IBD probabilities ", s.c_str());
  else if (GridStep(s, step))
    oprintf(con, "\n %s grid search for IBD probabilities ", s.c_str());
  else
    oprintf(con, "\nOne position for IBD probabilities : %s ", s.c_str());
  par.n_pos_ibd = IbdPositionList(run, s, con, nullptr);
  oprintf(con, "  (N=%d)", par.n_pos_ibd);
  return par.n_pos_ibd;
}

// Uses the same setting as SetNPosIBD, so the stored list has exactly the counted entries;
// trimming happens inside IbdPositionList.
void SetPositionsIBD(Run& run) {
  std::ostringstream quiet;  // the warnings were given with the count
  IbdPositionList(run, run.par.fixQTLpos, quiet, &run.par.pos_ibd);
}

// A plant qualifies unless one of its children is selfed or a doubled haploid; a plant without
// children qualifies.
bool IbdOffspringEligible(const Run& run, int i) {
  bool ok = true;
  ForEachChild(run, i, [&](int c, int) { ok = ok && !SelfOrDh(run.obs[us(c)].parent2); });
  return ok;
}

// Dominance also needs the plant itself to be neither an inbred line nor selfed or doubled
// haploid.
bool IbdDominanceEligible(const Run& run, int i) {
  const int p2 = run.obs[us(i)].parent2;
  return p2 != kInbred && !SelfOrDh(p2) && IbdOffspringEligible(run, i);
}

// Places the fixed QTL at x and resets gene slot 0 for a new count: zero effects, frequencies 0.5,
// unset origins, then a prior draw of founder alleles and a draw of origins.
void IniFixedQTL(Run& run, double x) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  for (const ChromRecord& c : run.chr) {
    if (!IncludedWithMarkers(c)) continue;
    for (int k = c.first_marker; k <= c.last_marker; ++k) {
      const double m = run.mrkrlcs[us(k)].genome_pos;
      // A position on a marker is moved off it: to the right of the first marker, otherwise to the
      // left when that stays inside the group.
      if (std::fabs(x - m) >= kOnMarker) continue;
      if (k == c.first_marker)
        x = m + kOnMarker;
      else if (m > c.first_pos + kOnMarker)
        x = m - kOnMarker;
      break;
    }
  }
  // The containment test is strict, so a position exactly at a group end matches nothing; when
  // several groups match, the last one wins.
  int chrom = -1;
  for (size_t c = 0; c < run.chr.size(); ++c)
    if (IncludedWithMarkers(run.chr[c]) && run.chr[c].first_pos < x && x < run.chr[c].last_pos)
      chrom = static_cast<int>(c);
  if (chrom < 0) fatal("\nno assignment of 'known' QTL to chromosome");
  // Every other gene slot is switched off, so the count sees only the fixed QTL (status 2).
  for (size_t q = 0; q < run.gene.size(); ++q) run.gene[q].status = 0;
  GeneRecord& g = run.gene[0];
  par.n_qtl = 1;
  g.status = 2;
  g.pos = x;
  g.chrom = chrom;
  g.interval = FindQtlInterval(run, chrom, x);
  fprintdash(con, 1, 79, 0);
  fprintdash(con, 1, 79, 0);
  oprintf(con, "\nIBD position = %12.5lf, marker interval = %d (chr %s)", x, g.interval,
          run.chr[us(chrom)].name.c_str());
  for (dvector& row : g.gtp_par) std::fill(row.begin(), row.end(), 0.0);
  if (par.n_traits > 0) GtpPar2GtpMeanAll(run, 0);
  // Only allele model 0 is accepted here, since the frequency rows are filled with 0.5.
  if (g.allele_model != 0) fatal("\nERROR in assigning allele frequency: See IniFixedQTL() ");
  for (dvector& row : g.allele_freq) std::fill(row.begin(), row.end(), 0.5);
  IniGenDescState(run);
  // Every origin is set to 9, a value other than 0 or 1, before ReMergeQTL and the origin draw
  // assign them.
  std::fill(g.gpo[0].begin(), g.gpo[0].end(), std::int8_t{9});
  std::fill(g.gpo[1].begin(), g.gpo[1].end(), std::int8_t{9});
  ReMergeQTL(run, 0);
  // The founder-IBD positions of a founder relationship file play no part in
  // the counts: every founder gets its own two labels.
  SampleAlleleFounderPrior(run, 0);
  SampleAlleleOrigin(run, 0, 0);
}

// Puts each founder's haplotypes in a canonical order: at an anchor marker, phase1 must not exceed
// phase2. For example, alleles 3/1 at the anchor become 1/3, and the founder's QTL labels and its
// children's origins are flipped to match.
void SwitchHaplotype(Run& run) {
  RunParams& par = run.par;
  GeneRecord& g = run.gene[0];
  if (g.status == 0 || g.chrom < 0) return;
  const ChromRecord& c = run.chr[us(g.chrom)];
  const int first = c.first_marker, last = c.last_marker;
  const int before_last = std::max(first, last - 1);
  auto het = [&](int k, int i) {
    const MarkerLocus& L = run.mrkrlcs[us(k)];
    const int a = L.phase1[us(i)], b = L.phase2[us(i)];
    // A marker counts as heterozygous for i only when both phases hold different nonzero alleles,
    // neither of them 99.
    return a != b && a > 0 && b > 0 && a != 99 && b != 99;
  };
  bool any = false;
  for (int f = 0; f < par.n_founders && f < static_cast<int>(par.founder_list.size()); ++f) {
    const int i = par.founder_list[us(f)] - 1;
    // Founders locked at the group's first or second-to-last marker keep their phase.
    if (run.mrkrlcs[us(first)].locked[us(i)] != 0 || run.mrkrlcs[us(before_last)].locked[us(i)] != 0) continue;
    int anchor = -1;
    if (par.anchorMarker == 1) {
      double best = 1e300;
      for (int k = first; k <= last; ++k)
        if (het(k, i) && std::fabs(run.mrkrlcs[us(k)].genome_pos - g.pos) < best) {
          best = std::fabs(run.mrkrlcs[us(k)].genome_pos - g.pos);
          anchor = k;
        }
    } else {
      for (int k = first; k <= last && anchor < 0; ++k)
        if (het(k, i)) anchor = k;
    }
    if (anchor < 0) continue;
    // The order is already canonical, or equal at the anchor, so nothing changes.
    if (run.mrkrlcs[us(anchor)].phase2[us(i)] >= run.mrkrlcs[us(anchor)].phase1[us(i)]) continue;
    any = true;
    for (int k = first; k <= last; ++k) {
      if (!het(k, i)) continue;
      MarkerLocus& L = run.mrkrlcs[us(k)];
      std::swap(L.phase1[us(i)], L.phase2[us(i)]);
      // Each child's origins at marker k are recomputed from the swapped phases.
      ForEachChild(run, i, [&](int ch, int) { setgpori(run, k, ch); });
    }
    // Labels 2f and 2f+1 belong to founder f, so swapping them keeps the QTL alleles on the
    // swapped haplotypes.
    std::swap(g.pqa[us(2 * f)], g.pqa[us(2 * f + 1)]);
    UpdateQtlGenotype(run, 0, i);
    ForEachChild(run, i, [&](int ch, int side) {
      // A SELFED or DBHPLD child received both of its alleles from i.
      const bool both = run.obs[us(ch)].parent1 == i + 1 &&
                        (SelfOrDh(run.obs[us(ch)].parent2) || run.obs[us(ch)].inbred_source == i + 1);
      for (int h = 0; h < 2; ++h) {
        if (h != side && !both) continue;
        std::int8_t& o = g.gpo[us(h)][us(ch)];
        // Only a definite origin of 0 or 1 is flipped; any other value is left as it is.
        if (o == 0 || o == 1) o = static_cast<std::int8_t>(1 - o);
        // The merged-locus arrays mirror the gene's origins, so they get the same value.
        if (g.merged_slot >= 0) (h == 0 ? run.GPOarray0 : run.GPOarray1)[us(g.merged_slot)][us(ch)] = o;
      }
    });
  }
  if (!any) return;
  // The founder labels reach all descendants through their origins, so every plant's genotype is
  // relabelled.
  for (int k = 0; k < static_cast<int>(run.obs.size()); ++k) UpdateQtlGenotype(run, 0, k);
}

// ---- Counting ----------------------------------------------------------------

void IniCountIBD(Run& run) {
  // The shared IbdWork outlives a position; each call resets its counters for a new one.
  if (!run.ibd) run.ibd = std::make_shared<IbdWork>();
  IbdWork& w = *run.ibd;
  const RunParams& par = run.par;
  w.n = static_cast<int>(run.obs.size());
  w.F = par.n_founder_alleles;
  w.sweeps = 0;
  // countFA holds one counter per plant, side and founder label, at (2 i + h) F + label.
  w.countFA.assign(2 * us(w.n) * us(w.F), 0);
  w.written.clear();
  // Matrices are written for the selected plants (genomeFIBD.flx) or, when
  // none is selected, for every offspring-eligible plant.
  for (int i = 0; i < w.n; ++i)
    if (par.n_wrtgtp > 0 ? run.obs[us(i)].wrtgtp != 0 : IbdOffspringEligible(run, i)) w.written.push_back(i);
  const size_t m = w.written.size();
  w.dom_ok.assign(m, 0);
  for (size_t a = 0; a < m; ++a) w.dom_ok[a] = IbdDominanceEligible(run, w.written[a]) ? 1 : 0;
  // Upper triangle including the diagonal: 2m haplotypes give 2m(2m+1)/2 cells, and m plants give
  // m(m+1)/2. For m = 3 these are 21 and 6.
  w.hap.assign(2 * m * (2 * m + 1) / 2, 0);
  w.dom.assign(m * (m + 1) / 2, 0);
  w.domi.assign(m * (m + 1) / 2, 0);
}

// Symmetric lookup: the smaller haplotype index goes first, in the order TriIndex is filled.
std::uint32_t IbdHapCount(const IbdWork& w, int u, int v) {
  const size_t n = 2 * w.written.size();
  return w.hap[TriIndex(us(std::min(u, v)), us(std::max(u, v)), n)];
}

// Sums the four haplotype pairs of plants a and b. For a == b, the cross pair (0,1) is read twice
// through the symmetric lookup.
std::uint32_t IbdSum4(const IbdWork& w, int a, int b) {
  std::uint32_t s = 0;
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 2; ++k) s += IbdHapCount(w, 2 * a + h, 2 * b + k);
  return s;
}

// Counts non-founder origins that hold neither 0 nor 1, such as the 9 set by IniFixedQTL and never
// replaced.
int IbdBadOrigins(const Run& run) {
  const GeneRecord& g = run.gene[0];
  int bad = 0;
  for (size_t i = 0; i < run.obs.size(); ++i) {
    if (run.obs[i].parent1 <= 0) continue;
    for (int h = 0; h < 2; ++h) bad += g.gpo[us(h)][i] != 0 && g.gpo[us(h)][i] != 1;
  }
  return bad;
}

// Adds one sweep to the counts: founder-label tallies for every plant, haplotype-pair identity
// counts and dominance counts for the written plants.
void CountIBD(Run& run) {
  IbdWork& w = *run.ibd;
  const GeneRecord& g = FixedQtl(run);
  const size_t F = us(w.F);
  for (int i = 0; i < w.n; ++i)
    for (int h = 0; h < 2; ++h) ++w.countFA[(2 * us(i) + us(h)) * F + us(g.fpa[us(h)][us(i)])];
  ++w.sweeps;
  const int m = static_cast<int>(w.written.size());
  if (m == 0) return;
  // Haplotype pairs: bucket the written haplotypes by founder identity (a
  // counting sort), then every pair within a bucket shares it.
  const int H = 2 * m;
  w.bucket_start.assign(F + 1, 0);
  w.bucket_items.resize(us(H));
  w.keys.resize(us(H));
  // Haplotype u = 2a + h is side h of written plant a; its key is the founder identity it carries.
  for (int u = 0; u < H; ++u) {
    w.keys[us(u)] = Identity(run, g.fpa[us(u % 2)][us(w.written[us(u / 2)])]);
    ++w.bucket_start[us(w.keys[us(u)]) + 1];
  }
  // Prefix sums give bucket b the range [bucket_start[b], bucket_start[b+1]) of bucket_items.
  for (size_t b = 0; b < F; ++b) w.bucket_start[b + 1] += w.bucket_start[b];
  w.order.assign(w.bucket_start.begin(), w.bucket_start.end() - 1);
  // Items are placed in increasing u, so within a bucket the smaller index comes first, as
  // TriIndex expects.
  for (int u = 0; u < H; ++u) w.bucket_items[us(w.order[us(w.keys[us(u)])]++)] = u;
  const size_t hn = us(H);
  // Every pair x <= y in a bucket is counted, the diagonal included, so a haplotype's diagonal
  // cell grows by one each sweep. For example, bucket {0,3,4} adds (0,0), (0,3), (0,4), (3,3),
  // (3,4) and (4,4).
  for (size_t b = 0; b < F; ++b)
    for (int x = w.bucket_start[b]; x < w.bucket_start[b + 1]; ++x)
      for (int y = x; y < w.bucket_start[b + 1]; ++y) ++w.hap[TriIndex(us(w.bucket_items[us(x)]), us(w.bucket_items[us(y)]), hn)];
  // Dominance: dominance-eligible plants with the same unordered pair of
  // identities; countDOM leaves out plants carrying one identity twice.
  w.order.clear();
  for (int a = 0; a < m; ++a)
    if (w.dom_ok[us(a)]) w.order.push_back(a);
  // An unordered pair of identities is coded as min F + max. For example, with F = 6, identities 4
  // and 1 give 10.
  auto key = [&](int a) {
    const int i = w.written[us(a)];
    const long long x = Identity(run, g.fpa[0][us(i)]), y = Identity(run, g.fpa[1][us(i)]);
    return std::min(x, y) * static_cast<long long>(F) + std::max(x, y);
  };
  // Ties are broken by plant index, so equal keys form runs in increasing a, the order TriIndex
  // needs.
  std::sort(w.order.begin(), w.order.end(), [&](int a, int b) {
    const long long ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
  const size_t mn = us(m);
  for (size_t x = 0; x < w.order.size();) {
    size_t y = x + 1;
    const long long k = key(w.order[x]);
    while (y < w.order.size() && key(w.order[y]) == k) ++y;
    // Both identities are equal, such as key 14 with F = 6, which is the pair (2,2).
    const bool autozygous = k / static_cast<long long>(F) == k % static_cast<long long>(F);
    for (size_t s = x; s < y; ++s)
      for (size_t t = s; t < y; ++t) {
        const size_t e = TriIndex(us(w.order[s]), us(w.order[t]), mn);
        ++w.domi[e];
        if (!autozygous) ++w.dom[e];
      }
    x = y;
  }
}

// ---- Writers -------------------------------------------------------------------

namespace {

// Header values of one written block: run time, sweep count and the fixed QTL's group and cM.
struct BlockInfo {
  std::string date;
  long long S = 0;
  int group = 0;
  double cm = 0.0;
};

BlockInfo Info(const Run& run) {
  BlockInfo b;
  b.date = GetTimeDateString();
  b.S = run.ibd->sweeps;
  IbdGroupCm(FixedQtl(run).pos, b.group, b.cm);
  return b;
}

void MatrixHeader(std::ostream& os, const char* comment, const BlockInfo& b) {
  oprintf(os, "\n\n%s", comment);
  oprintf(os, "\n;             calculated directly by counting IBDs");
  oprintf(os, "\n; date    :   %s", b.date.c_str());
  oprintf(os, "\n; length  :   %lld", b.S);
  oprintf(os, "\n; chr     :   %d", b.group);
  oprintf(os, "\n; map(cM) :   %.1lf", b.cm);
  oprintf(os, "\n");
}

// Texts of the matrix cells by count: the writers print millions of cells
// per position from a few thousand distinct counts, so each text is
// formatted once.
//   wide:   " %3.1lf  " for none, 0 in " %4.2lf " below the threshold, else
//           " %5.3lf" of c / d (gam, num, domINB);
//   narrow: " %3.1lf " for none, else " %4.2lf" (0 below the threshold)
//           (dom, THadd);
//   flx:    0 in " %4.2lf " below the threshold, else " %5.3lf" of c / d;
//   plain:  " %5.3lf" of c / d.
class CellTexts {
 public:
  // Keeps a lazily filled table of texts indexed by count, which grows to the largest count seen.
  // An empty entry means the text has not been formatted yet, since formatted texts are never
  // empty.
  enum Kind { kWide, kNarrow, kFlx, kPlain };
  CellTexts(Kind kind, double divisor, double threshold) : kind_(kind), d_(divisor), threshold_(threshold) {}
  const std::string& operator()(std::uint32_t c) {
    if (c >= text_.size()) text_.resize(c + 1);
    std::string& t = text_[c];
    if (t.empty()) t = Format(static_cast<double>(c));
    return t;
  }

 private:
  // For example, with d = 1000 and threshold 0.5, count 250 prints " 0.250" and count 0 in kWide
  // prints " 0.0  ". With threshold 5, count 3 prints " 0.00 ".
  std::string Format(double c) const {
    switch (kind_) {
      case kWide:
        if (c == 0.0) return strfmt(" %3.1lf  ", 0.0);
        return c < threshold_ ? strfmt(" %4.2lf ", 0.0) : strfmt(" %5.3lf", c / d_);
      case kNarrow:
        return c == 0.0 ? strfmt(" %3.1lf ", 0.0) : strfmt(" %4.2lf", c < threshold_ ? 0.0 : c / d_);
      case kFlx:
        return c < threshold_ ? strfmt(" %4.2lf ", 0.0) : strfmt(" %5.3lf", c / d_);
      case kPlain:
        break;
    }
    return strfmt(" %5.3lf", c / d_);
  }
  Kind kind_;
  double d_, threshold_;
  std::vector<std::string> text_;
};

// Plant indices (0-based) of the founder list, capped at n_founders entries.
std::vector<int> Founders(const Run& run) {
  std::vector<int> f;
  for (int k = 0; k < run.par.n_founders && k < static_cast<int>(run.par.founder_list.size()); ++k)
    f.push_back(run.par.founder_list[us(k)] - 1);
  return f;
}

}  // namespace

// Writes the founder-allele probabilities of each selected, offspring-eligible non-founder. In an
// inbred population it writes one row per plant over founders. Otherwise it writes one row per
// haplotype with one column per founder label.
void ProbFounderIBD(Run& run) {
  const IbdWork& w = *run.ibd;
  const BlockInfo b = Info(run);
  const bool inbred = run.par.inbred_population == 1;
  const std::vector<int> founders = Founders(run);
  const std::string name = GroupFile("fap", run);
  std::ofstream os;
  OpenIbdFile(run, os, name);
  oprintf(os, "\n; COMMENTS  Founder Allele IBD probability matrix");
  oprintf(os, "\n;           calculated directly by counting IBDs");
  oprintf(os, "\n;           col: founder alleles");
  oprintf(os, "\n;           row: non-founder alleles");
  oprintf(os, "\n;           date   : %s", b.date.c_str());
  oprintf(os, "\n;           length : %lld", b.S);
  oprintf(os, "\n;           chr    : %d", b.group);
  oprintf(os, "\n;           map(cM): %.1lf", b.cm);
  if (inbred) oprintf(os, "\n\n;INBRED LINE format (single row & col per individual)");
  size_t longest = 0;
  for (int f : founders) longest = std::max(longest, run.obs[us(f)].name.size());
  // Founder names are written vertically, one character per header line, padded with blanks for
  // shorter names.
  for (size_t ch = 0; ch < longest; ++ch) {
    oprintf(os, "\n; ");
    for (int f : founders) {
      const std::string& nm = run.obs[us(f)].name;
      oprintf(os, inbred ? "   %c  " : "     %c       ", ch < nm.size() ? nm[ch] : ' ');
    }
  }
  if (!inbred) {
    oprintf(os, "\n;");
    for (size_t f = 0; f < founders.size(); ++f) oprintf(os, "     %d     %d ", 1, 2);
  }
  const double S = static_cast<double>(b.S);
  const size_t F = us(w.F);
  for (int i = 0; i < w.n; ++i) {
    if (!Selected(run, i) || IsFounder(run, i) || !IbdOffspringEligible(run, i)) continue;
    const std::string& nm = run.obs[us(i)].name;
    auto fa = [&](int h, size_t label) { return static_cast<double>(w.countFA[(2 * us(i) + us(h)) * F + label]); };
    if (inbred) {
      oprintf(os, "\n");
      for (size_t f = 0; f < founders.size(); ++f)
        oprintf(os, " %5.3lf", (fa(0, 2 * f) + fa(0, 2 * f + 1) + fa(1, 2 * f) + fa(1, 2 * f + 1)) / (2.0 * S));
      oprintf(os, "   ; %s", nm.c_str());
      continue;
    }
    for (int h = 0; h < 2; ++h) {
      oprintf(os, "\n");
      for (size_t f = 0; f < founders.size(); ++f) {
        oprintf(os, " ");
        oprintf(os, " %5.3lf", fa(h, 2 * f) / S);
        oprintf(os, " %5.3lf", fa(h, 2 * f + 1) / S);
      }
      if (h == 0)
        oprintf(os, "   ;(%d) %s", 1, nm.c_str());
      else
        oprintf(os, "   ;(%d) ", 2);
    }
  }
  oprintf(os, "\n\n");
  CloseIbdFile(run, os, name);
}

void ProbIBDmatrices(Run& run) {
  const IbdWork& w = *run.ibd;
  const BlockInfo b = Info(run);
  // Counts below 0.05% of the sweeps print as zero. With S = 10000, counts 1 to 4 print as 0.00.
  const double S = static_cast<double>(b.S), threshold = S * 0.0005;
  const int m = static_cast<int>(w.written.size());
  auto name_of = [&](int a) { return run.obs[us(w.written[us(a)])].name.c_str(); };
  // One row buffer is reused so each line is written with a single stream call.
  std::string row;
  {
    const std::string name = GroupFile("gam", run);
    std::ofstream os;
    OpenIbdFile(run, os, name);
    MatrixHeader(os, "; COMMENTS    symmetric marker-based gametic relationship matrix", b);
    CellTexts cell(CellTexts::kWide, S, threshold);
    for (int a = 0; a < m; ++a)
      for (int h = 0; h < 2; ++h) {
        row.assign(1, '\n');
        for (int c = 0; c < m; ++c) {
          row += ' ';
          for (int k = 0; k < 2; ++k) row += cell(IbdHapCount(w, 2 * a + h, 2 * c + k));
        }
        row += h == 0 ? strfmt("   ;(%d) %s", 1, name_of(a)) : strfmt("   ;(%d) ", 2);
        os << row;
      }
    oprintf(os, "\n\n");
    CloseIbdFile(run, os, name);
  }
  {
    const std::string name = GroupFile("num", run);
    std::ofstream os;
    OpenIbdFile(run, os, name);
    MatrixHeader(os, "; COMMENTS    symmetric marker-based NUMERIC relationship matrix", b);
    // The divisor is 2S. A plant with itself gives (S + c + c + S) / 2S: 1.0 when its haplotypes
    // never share an identity and 2.0 when they always do.
    CellTexts cell(CellTexts::kWide, 2.0 * S, threshold);
    for (int a = 0; a < m; ++a) {
      row.assign(1, '\n');
      for (int c = 0; c < m; ++c) row += cell(IbdSum4(w, a, c));
      row += strfmt("   ;(%d) %s", 3, name_of(a));
      os << row;
    }
    oprintf(os, "\n\n");
    CloseIbdFile(run, os, name);
  }
  // The kind selects the counts: 0 reads dom (autozygous pairs left out), 1 reads domi, and 2
  // reads the four-pair additive sum over 2S. Only dominance-eligible plants appear.
  auto dominance = [&](const char* prefix, const char* comment, int kind) {
    const std::string name = GroupFile(prefix, run);
    std::ofstream os;
    OpenIbdFile(run, os, name);
    MatrixHeader(os, comment, b);
    const size_t mn = us(m);
    CellTexts cell(kind == 1 ? CellTexts::kWide : CellTexts::kNarrow, kind == 2 ? 2.0 * S : S, threshold);
    for (int a = 0; a < m; ++a) {
      if (!w.dom_ok[us(a)]) continue;
      row.assign(1, '\n');
      for (int c = 0; c < m; ++c) {
        if (!w.dom_ok[us(c)]) continue;
        const size_t e = TriIndex(us(std::min(a, c)), us(std::max(a, c)), mn);
        row += cell(kind == 0 ? w.dom[e] : kind == 1 ? w.domi[e] : IbdSum4(w, a, c));
      }
      row += strfmt("   ; %s", name_of(a));
      os << row;
    }
    oprintf(os, "\n\n");
    CloseIbdFile(run, os, name);
  };
  dominance("dom", "; COMMENTS    symmetric marker-based DOMINANCE relationship matrix", 0);
  dominance("domINB", "; COMMENTS    symmetric marker-based DOMINANCE relationship matrix - IGNORING INBREEDING", 1);
  if (run.par.inbred_population == 1)
    dominance("THadd", "; COMMENTS    symmetric marker-based ADDITIVE relationship matrix on TRUE HYBRIDS", 2);
}

// Starts genomeFIBD.flx with the written plants (1-based) and the position table. For each
// position it gives the last included group containing it (1-based, 0 if none) and its cM. It
// resets the block counter the matrix writer advances.
void ProbFIBDheader(Run& run) {
  IbdWork& w = *run.ibd;
  const RunParams& par = run.par;
  std::ofstream os;
  OpenIbdFile(run, os, "genomeFIBD.flx");
  const int m = static_cast<int>(w.written.size());
  oprintf(os, "\n;nanc %d", m);
  oprintf(os, "\nnind %d", m);
  oprintf(os, "\nindnr \tindname");
  for (int a = 0; a < m; ++a) oprintf(os, "\n%d \t%s", a + 1, run.obs[us(w.written[us(a)])].name.c_str());
  oprintf(os, "\n\nnpos %d", par.n_pos_ibd);
  oprintf(os, "\nposnr \tchr \t posmap");
  for (int p = 0; p < par.n_pos_ibd && p < static_cast<int>(par.pos_ibd.size()); ++p) {
    const double x = par.pos_ibd[us(p)];
    int c = 0;
    for (size_t k = 0; k < run.chr.size(); ++k)
      if (IncludedWithMarkers(run.chr[k]) && x >= run.chr[k].first_pos - kOnMarker &&
          x <= run.chr[k].last_pos + kOnMarker)
        c = static_cast<int>(k) + 1;
    int group = 0;
    double cm = 0.0;
    IbdGroupCm(x, group, cm);
    oprintf(os, "\n%5d \t%3d \t%8.2lf", p, c, cm);
  }
  if (par.inbred_population == 1) oprintf(os, "\n\ninbred 1\n");
  CloseIbdFile(run, os, "genomeFIBD.flx");
  w.flx_header_written = true;
  w.flx_position = 0;
  if (par.inbred_population != 1)
    oprintf(run.con(),
            "\nWARNING: genomeFIBD.flx of an outbred pedigree holds haplotype blocks that the founder relationship "
            "reader does not take back (it reads inbred founders only)");
}

// Appends one block per position. Inbred: plant by plant, the four-pair sum over 4S, so a plant
// that is always autozygous gives 1.000 with itself. Outbred: haplotype by haplotype, count over
// S.
void ProbFIBDmatrices(Run& run) {
  IbdWork& w = *run.ibd;
  const BlockInfo b = Info(run);
  const double S = static_cast<double>(b.S), threshold = S * 0.0005;
  const int m = static_cast<int>(w.written.size());
  std::ofstream os;
  OpenIbdFile(run, os, "genomeFIBD.flx");
  ++w.flx_position;
  std::string row;
  if (run.par.inbred_population == 1) {
    oprintf(os, "\n; posnr chr posmap: %4d %-3d %.2lf", w.flx_position, b.group, b.cm);
    CellTexts cell(CellTexts::kFlx, 4.0 * S, threshold);
    for (int a = 0; a < m; ++a) {
      row.assign(1, '\n');
      for (int c = 0; c < m; ++c) row += cell(IbdSum4(w, a, c));
      os << row;
    }
  } else {
    oprintf(os, "\n; %4d: LG%-3d POS %.2lf", w.flx_position, b.group, b.cm);
    CellTexts cell(CellTexts::kPlain, S, threshold);
    for (int a = 0; a < m; ++a)
      for (int h = 0; h < 2; ++h) {
        row = strfmt("\n%5s", "");
        for (int c = 0; c < m; ++c) {
          row += ' ';
          for (int k = 0; k < 2; ++k) row += cell(IbdHapCount(w, 2 * a + h, 2 * c + k));
        }
        row += h == 0 ? strfmt("   ;(%d) %s", 1, run.obs[us(w.written[us(a)])].name.c_str()) : strfmt("   ;(%d) ", 2);
        os << row;
      }
  }
  oprintf(os, "\n");
  CloseIbdFile(run, os, "genomeFIBD.flx");
}

// Builds the viewer's IBD section at the fixed QTL, with founder alleles of nearby markers and
// each offspring-eligible plant's founder-label shares.
std::string SibgramProbFAIBD(Run& run) {
  const IbdWork& w = *run.ibd;
  const GeneRecord& g = FixedQtl(run);
  const std::vector<int> founders = Founders(run);
  const size_t nf = founders.size(), F = us(w.F);
  // S is the number of sweeps counted at this position, the same value BlockInfo carries.
  const double S = static_cast<double>(w.sweeps);
  std::ostringstream os;
  int group = 0;
  double cm = 0.0;
  IbdGroupCm(g.pos, group, cm);
  oprintf(os, "\n\nIBDPOSITION");
  oprintf(os, "%10.3lf", cm);
  oprintf(os, "\t\t; Linkage Group %s", run.chr[us(g.chrom)].name.c_str());
  // Haplotype 0 is the one received from the first parent.
  oprintf(os, "\n; paternal%5s", "");
  for (size_t f = 0; f < nf; ++f) oprintf(os, "%10s", "");
  oprintf(os, "  maternal%5s", "");
  oprintf(os, "\n; founder %5s", "");
  for (size_t f = 0; f < nf; ++f) oprintf(os, "%10s", "");
  oprintf(os, "  founder %5s", "");
  oprintf(os, "\n;%14s ", "");
  for (size_t f = 0; f < nf; ++f) oprintf(os, "%-10d", static_cast<int>(f) + 1);
  oprintf(os, " %13s ", "");
  for (size_t f = 0; f < nf; ++f) oprintf(os, "%-10d", static_cast<int>(f) + 1);
  oprintf(os, "\n; all %9s ", "");
  for (size_t l = 0; l < F; ++l) oprintf(os, "%-5d", static_cast<int>(l) + 1);
  oprintf(os, " %13s ", "");
  for (size_t l = 0; l < F; ++l) oprintf(os, "%-5d", static_cast<int>(l) + 1);
  const ChromRecord& c = run.chr[us(g.chrom)];
  for (int k = std::max(c.first_marker, 0); k <= c.last_marker; ++k) {
    const MarkerLocus& L = run.mrkrlcs[us(k)];
    const double d = std::fabs(L.genome_pos - g.pos);
    // Haldane map: only markers with recombination fraction under 0.01 are listed. d = 0.01 Morgan
    // gives about 0.0099 and is listed.
    if (0.5 * (1.0 - std::exp(-2.0 * d)) >= 0.01) continue;
    int mg = 0;
    double mcm = 0.0;
    IbdGroupCm(L.genome_pos, mg, mcm);
    oprintf(os, "\n;(%.3lf)", mcm);
    oprintf(os, "%s", L.name.c_str());
    oprintf(os, "\n;%13s", "FOUNDERALLELE");
    for (int pass = 0; pass < 2; ++pass) {
      for (int f : founders) {
        oprintf(os, " %4s", StringMarkerAllele(run, k, L.phase1[us(f)]).c_str());
        oprintf(os, " %4s", StringMarkerAllele(run, k, L.phase2[us(f)]).c_str());
      }
      if (pass == 0) oprintf(os, " %13s ", "");
    }
  }
  // Exact 0 and 1 get short fixed texts; other shares get two decimals.
  auto value = [&](double share) {
    if (share <= 0.0)
      oprintf(os, " 0   ");
    else if (share >= 1.0)
      oprintf(os, " 1.0 ");
    else
      oprintf(os, " %4.2lf", share);
  };
  const bool inbred = run.par.inbred_population == 1;
  for (int i = 0; i < w.n; ++i) {
    if (!IbdOffspringEligible(run, i)) continue;
    const int p2 = run.obs[us(i)].parent2;
    // In an inbred population, inbred lines and selfed or doubled-haploid plants are written as
    // lines: the pooled share appears once per founder, staggered across the two rows.
    const bool line = inbred && (p2 == kInbred || SelfOrDh(p2));
    auto fa = [&](int h, size_t label) { return static_cast<double>(w.countFA[(2 * us(i) + us(h)) * F + label]); };
    // One line per haplotype (the first from the first parent), one value
    // per founder label.
    for (int row = 0; row < 2; ++row) {
      if (row == 0)
        oprintf(os, "\n%-14s ", run.obs[us(i)].name.c_str());
      else
        oprintf(os, "\n%14s ", "");
      for (size_t f = 0; f < nf; ++f) {
        if (line) {
          // The founder's share over both labels and haplotypes, normalised
          // before it is printed.
          const double share =
              (fa(0, 2 * f) + fa(0, 2 * f + 1) + fa(1, 2 * f) + fa(1, 2 * f + 1)) / (2.0 * S);
          if (row == 1) value(0.0);
          value(share);
          if (row == 0) value(0.0);
          continue;
        }
        value(fa(row, 2 * f) / S);
        value(fa(row, 2 * f + 1) / S);
      }
    }
  }
  return os.str();
}

namespace {

// The comment block that marks the IBD entries of a viewer file written
// before any chain (sibgramV 2): marker checks only.
void NoIbdBlock(std::ostream& os, const char* date_line) {
  oprintf(os, "\n; =====================");
  oprintf(os, "%s", date_line);
  oprintf(os, "\n;  ONLY Marker checks!");
  oprintf(os, "\n;  NO IBD information!");
  oprintf(os, "\n; =====================");
}

}  // namespace

// Two founder labels per founder; version 2 writes the count as a comment under the no-IBD block.
std::string SibgramNAlleles(const Run& run) {
  std::ostringstream os;
  if (run.par.sibgramV == 2) {
    NoIbdBlock(os, "\n;  20111123");
    oprintf(os, "\n; NALLELES   = %d", 2 * run.par.n_founders);
  } else {
    oprintf(os, "\nNALLELES   = %d", 2 * run.par.n_founders);
  }
  return os.str();
}

// Lists phase1 then phase2 of each founder at marker k, in founder-list order.
std::string SibgramFounderAlleles(const Run& run, int k) {
  std::ostringstream os;
  if (run.par.sibgramV == 2) {
    NoIbdBlock(os, "\n; 20111123");
    oprintf(os, "\n; FOUNDERALLELES ");
  } else {
    oprintf(os, "\nFOUNDERALLELES ");
  }
  const MarkerLocus& L = run.mrkrlcs[us(k)];
  for (int f = 0; f < run.par.n_founders && f < static_cast<int>(run.par.founder_list.size()); ++f) {
    const int i = run.par.founder_list[us(f)] - 1;
    oprintf(os, " %4s", StringMarkerAllele(run, k, L.phase1[us(i)]).c_str());
    oprintf(os, " %4s", StringMarkerAllele(run, k, L.phase2[us(i)]).c_str());
  }
  return os.str();
}

// Lists in cM the IBD positions lying on group `group`, within kOnMarker of its ends.
std::string SibgramIbdPositions(const Run& run, int group) {
  std::ostringstream os;
  if (run.par.sibgramV == 2) {
    oprintf(os, "\n");
    NoIbdBlock(os, "\n;  20111123");
    oprintf(os, "\n; IBDPOSITIONS    ");
  } else {
    oprintf(os, "\n\nIBDPOSITIONS   ");
  }
  const ChromRecord& c = run.chr[us(group)];
  for (double x : run.par.pos_ibd) {
    if (x < c.first_pos - kOnMarker || x > c.last_pos + kOnMarker) continue;
    int g = 0;
    double cm = 0.0;
    IbdGroupCm(x, g, cm);
    oprintf(os, "%10.3lf ", cm);
  }
  return os.str();
}

// Sections exist only in IBD mode (indicQTL 2) for an outbred population; otherwise there are
// none.
std::optional<SibGramIbdSections> IbdViewerSections(const Run& run) {
  if (run.par.model.indicQTL != 2 || run.par.inbred_population == 1) return std::nullopt;
  SibGramIbdSections s;
  s.header = SibgramNAlleles(run);
  s.per_locus.resize(run.mrkrlcs.size());
  for (size_t k = 0; k < run.mrkrlcs.size(); ++k) s.per_locus[k] = SibgramFounderAlleles(run, static_cast<int>(k));
  s.per_group.resize(run.chr.size());
  for (size_t g = 0; g < run.chr.size(); ++g) s.per_group[g] = SibgramIbdPositions(run, static_cast<int>(g));
  return s;
}

// ---- Sweep and position lifecycle -------------------------------------------------

void SampleIbdMarkers(Run& run) {
  // Resamples marker phases in consecutive blocks along the fixed QTL's group, once per plant per
  // block.
  const GeneRecord& g = run.gene[0];
  if (g.status == 0 || g.chrom < 0) return;
  const ChromRecord& c = run.chr[us(g.chrom)];
  const int nm = c.last_marker - c.first_marker + 1;
  if (c.first_marker < 0 || nm <= 0) return;
  const int b = std::min(PhaseBlockSize(run), nm);
  // A random start within the first block, so that block borders move from
  // sweep to sweep.
  int s = static_cast<int>(run.rng.genrand_real3() * b + 0.5);
  // An offset equal to b, or one that leaves room for no full block (nm = 5, b = 4, s = 2), falls
  // back to 0.
  if (s >= b || s + b > nm) s = 0;
  const int n = static_cast<int>(run.obs.size());
  for (; s + b <= nm; s += b) {
    const QtlPhaseBlock blk = BeginQtlPhaseBlock(run, c.first_marker + s, b);
    for (int i = 0; i < n; ++i) SamplePlantBlock1QTL(run, blk, i);
    EndQtlPhaseBlock(run, blk);
  }
}

// The switch comes after the origin draw and before counting, so every sweep counts labels in the
// canonical haplotype order.
void SampleQtlIBD(Run& run) {
  if (run.gene.empty() || run.gene[0].status == 0) return;
  SampleAlleleOrigin(run, 0, 1);
  SwitchHaplotype(run);
  CountIBD(run);
}

// Estimates matrix text from cell widths of 6 or 7 characters. For example, 1000 plants of an
// outbred population at one position need about 48e6 bytes.
double IbdMatrixBytes(const Run& run, int plants) {
  const double m = plants;
  // gam 4 m^2 cells of 7 characters, num, dom, domINB (and THadd) m^2 each.
  const double per_position = 7.0 * 4.0 * m * m + 7.0 * m * m + 6.0 * m * m + 7.0 * m * m +
                              (run.par.inbred_population == 1 ? 6.0 * m * m : 0.0);
  return per_position * std::max(run.par.n_pos_ibd, 0);
}

// Sets the fixed QTL at position p and clears the counts. The size warning is given once, at the
// first position, and only when all plants are written. The flx header is written once per run.
void StartIbdPosition(Run& run, int p) {
  RunParams& par = run.par;
  IniFixedQTL(run, par.pos_ibd[us(p)]);
  IniCountIBD(run);
  if (p == 0) {
    const double bytes = par.n_wrtgtp > 0 ? 0.0 : IbdMatrixBytes(run, static_cast<int>(run.ibd->written.size()));
    if (bytes > kLargeOutput)
      oprintf(run.con(),
              "\nWARNING: the relationship matrices of this run take about %.1lf GB of text (%d plants, %d positions); "
              "select plants with writeGTP or use fewer positions to keep them small",
              bytes / 1e9, static_cast<int>(run.ibd->written.size()), par.n_pos_ibd);
  }
  if (par.n_wrtgtp > 0 && !run.ibd->flx_header_written) ProbFIBDheader(run);
}

// Writes the files of a position that saw at least one sweep, then empties the counts. The zeroed
// sweep count makes a second call write nothing.
void FinishIbdPosition(Run& run) {
  if (!run.ibd || run.ibd->sweeps == 0) return;
  ProbFounderIBD(run);
  if (run.par.n_wrtgtp == 0)
    ProbIBDmatrices(run);
  else
    ProbFIBDmatrices(run);
  if (run.par.sibgramV != 0) {
    const std::string text = SibgramProbFAIBD(run);
    // The viewer file is started by its own writer when it ran in this run;
    // otherwise the first IBD block starts it anew.
    std::ofstream os;
    const std::string name = "sibgram.ped";
    // Marking the viewer file as started makes the IBD block append to the file written earlier in
    // this run instead of truncating it.
    if (run.chain.viewer_exported) run.ibd->started.insert(name);
    OpenIbdFile(run, os, name);
    os << text;
    CloseIbdFile(run, os, name);
  }
  IbdWork& w = *run.ibd;
  w.countFA = {};
  w.hap = {};
  w.dom = {};
  w.domi = {};
  w.sweeps = 0;
}

}  // namespace morvane
