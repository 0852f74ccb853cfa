// QTL intensity along the linkage groups, high-density thresholds, marked QTL
// regions (from the intensity, or as the user edited them) and the tagging of
// every sampled QTL with its region.
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "postproc/internal.h"

namespace morvane {

using postproc::GroupNumber;
using postproc::InDir;
using postproc::IsQTL;
using postproc::Section;
using postproc::SlotLocation;

namespace {

// Signed-to-unsigned index conversion used for every vector subscript in this file.
size_t Z(int i) { return static_cast<size_t>(i); }

// Cap on the regions written in the first pass; one more aborts the run.
constexpr int kMaxRegions = 200;
// Groups with this many samples or fewer keep zero group-level HPI thresholds.
constexpr int kMinGroupSamples = 20;

// The location is the last of a slot's nparQTL parameters; matQTL rows begin with those
// parameters, so the same index serves both.
int LocCol(const TallyraContext& T) { return T.nparQTL - 1; }

// 0-based 1-cM bin of a coordinate on chromosome c, kept inside the grid.
int BinOf(const ChromPQ& c, double coordinate) {
  // A group that starts below 0 cM shifts every bin up, so bin 0 is the group's first cM. With
  // start -3 cM, a coordinate at 5.4 cM gives bin 5 + 3 = 8.
  const double start_cm = PositionCM(c.start);
  // The 1e-9 keeps a position such as 4.9999999999 cM, produced by rounding, in bin 5 rather than
  // bin 4.
  int bin = static_cast<int>(std::floor(PositionCM(coordinate) + 1e-9));
  if (start_cm < 0.0) bin -= static_cast<int>(start_cm);
  // Values past either end fall into the first or last bin; with nbins 0 the result is 0.
  return std::clamp(bin, 0, std::max(c.nbins - 1, 0));
}

// Threshold of the highest-density set: adding intensities from the largest
// down until the sum exceeds target, the smallest one added. 0 when there is
// nothing to add.
double DensityThreshold(dvector values, double target) {
  // values is a copy, so sorting it leaves the caller's bins in place; walking from the end takes
  // the largest first. Example: {0.4, 0.1, 0.3, 0.2} with target 0.6 sorts to {0.1, 0.2, 0.3,
  // 0.4}; 0.4 gives sum 0.4, then 0.3 gives 0.7 > 0.6, so 0.3 is returned.
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (size_t k = values.size(); k-- > 0;) {
    // Zero and negative intensities never join the set.
    if (values[k] <= 0.0) break;
    sum += values[k];
    if (sum > target) return values[k];
  }
  // Rounding kept the sum at the target: every positive bin belongs.
  for (double v : values)
    if (v > 0.0) return v;
  return 0.0;
}

// Statistics of the QTL samples lower .. upper of matQTL: mean allele
// frequencies and per trait the mean additive, dominance and imprinted
// effects.
struct RegionStats {
  // freq holds one entry per family; add, dom and imp hold one entry per trait.
  dvector freq, add, dom, imp;
};

// The matQTL row layout assumed here is B frequencies, then N additive, N dominance and N
// imprinted effects.
RegionStats Stats(const TallyraContext& T, int lower, int upper) {
  const int B = T.nfamilies, N = T.ntraits;
  RegionStats s;
  s.freq.assign(Z(B), 0.0);
  s.add.assign(Z(N), 0.0);
  s.dom.assign(Z(N), 0.0);
  s.imp.assign(Z(N), 0.0);
  const int n = upper - lower + 1;
  // An empty or negative range returns all zeros instead of dividing by a count of zero.
  if (lower < 0 || n <= 0) return s;
  for (int r = lower; r <= upper; ++r) {
    const dvector& row = T.matQTL[Z(r)];
    for (int b = 0; b < B; ++b) s.freq[Z(b)] += row[Z(b)];
    for (int t = 0; t < N; ++t) {
      s.add[Z(t)] += row[Z(B + t)];
      s.dom[Z(t)] += row[Z(B + N + t)];
      s.imp[Z(t)] += row[Z(B + 2 * N + t)];
    }
  }
  for (double& v : s.freq) v /= n;
  for (double& v : s.add) v /= n;
  for (double& v : s.dom) v /= n;
  for (double& v : s.imp) v /= n;
  return s;
}

// Running totals over regions: the probability, and per trait each variance both plain and
// weighted by the region's probability.
struct Sums {
  double prob = 0.0;
  dvector av, wav, dv, wdv, bc, wbc, f2, wf2, ril, wril;
  explicit Sums(int N)
      : av(Z(N)), wav(Z(N)), dv(Z(N)), wdv(Z(N)), bc(Z(N)), wbc(Z(N)), f2(Z(N)), wf2(Z(N)), ril(Z(N)), wril(Z(N)) {}
};

// Prints the region's effects and variances (when `print`) and adds them to
// the sums.
void RegionEffects(const TallyraContext& T, std::ostream& con, std::ostream* info, const RegionStats& s, double prob,
                   bool print, Sums& sums) {
  // Only the first family's frequency serves as p in the Hardy-Weinberg variances.
  const double p = s.freq.empty() ? 0.0 : s.freq[0];
  for (int t = 0; t < T.ntraits; ++t) {
    const double a = s.add[Z(t)], d = s.dom[Z(t)];
    const double av = VarAddHWE(p, a, d), dv = VarDomHWE(p, d);
    sums.av[Z(t)] += av;
    sums.wav[Z(t)] += prob * av;
    sums.dv[Z(t)] += dv;
    sums.wdv[Z(t)] += prob * dv;
    sums.bc[Z(t)] += VarAddBC(a, d);
    sums.wbc[Z(t)] += prob * VarAddBC(a, d);
    sums.f2[Z(t)] += VarAddF2(a);
    sums.wf2[Z(t)] += prob * VarAddF2(a);
    sums.ril[Z(t)] += VarAddRIL(a);
    sums.wril[Z(t)] += prob * VarAddRIL(a);
    // The sums are filled before this test, so regions below the print threshold still count in
    // every total.
    if (!print) continue;
    std::string text;
    // These columns follow ColumnHead per trait: effect, variance, and variance times prob.
    if (T.printADD != 0) text += strfmt("%9.3lf ", a) + strfmt("%9.3lf %11.3lf ", av, prob * av);
    if (T.printDOM != 0) text += strfmt("%9.3lf ", d) + strfmt("%9.3lf %11.3lf ", dv, prob * dv);
    oprintf(con, "%s", text.c_str());
    if (info) *info << text;
  }
}

// Writes the header whose columns line up with the region prefix and the RegionEffects columns.
void ColumnHead(const TallyraContext& T, std::ostream& os) {
  os << strfmt("%-7s", "Group") << strfmt("%-11s", "Interval") << strfmt("%6s", "Length") << strfmt("%5s", "Mode")
     << strfmt("  %7s  ", "Prob");
  for (int t = 1; t <= T.ntraits; ++t) {
    if (T.printADD != 0)
      os << strfmt("%8s%-2d", "AEt", t) << strfmt("%8s%-2d", "AVt", t) << strfmt("%10s%-2d", "wAVt", t);
    if (T.printDOM != 0)
      os << strfmt("%8s%-2d", "DEt", t) << strfmt("%8s%-2d", "DVt", t) << strfmt("%10s%-2d", "wDVt", t);
  }
}

}  // namespace

// Region file lines: start and end as numbers. Malformed lines stop the run
// with the file and line; regions that name no linkage group of the map, end
// before they start or cross into another group are reported and skipped.
dmatrix ReadRegionFile(TallyraContext& T, const std::string& path) {
  std::ostream& con = T.out();
  std::ifstream in;
  if (!postproc::OpenInput(in, path)) postproc::FileNotAvailable(path);
  dmatrix regions;
  std::string line, cleaned;
  std::vector<std::string> items;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (cleanstring(line, cleaned) == 0) continue;
    const int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
    // A line that splits into a single empty string counts as blank.
    if (n <= 0 || (n == 1 && items[0].empty())) continue;
    if (n != 2) fatal("\nIncorrect number of strings in file %s line %d", path.c_str(), line_no);
    double v[2];
    for (int k = 0; k < 2; ++k) {
      const char* b = items[Z(k)].c_str();
      char* e = nullptr;
      v[k] = std::strtod(b, &e);
      // The whole token must be a finite number: no digits (e == b), trailing text such as
      // "12.5x", and inf or nan all stop the run.
      if (e == b || *e != '\0' || !std::isfinite(v[k]))
        fatal("\nIncorrect region in file %s line %d: '%s' is not a number", path.c_str(), line_no, b);
    }
    // Once c0 has passed the first two tests, which guarantee it names an included group, the
    // second pass can index T.chrom with it directly.
    const int c0 = ChromOfCoordinate(T, v[0]), c1 = ChromOfCoordinate(T, v[1]);
    const char* why = nullptr;
    if (c0 < 0)
      why = "its start lies on no linkage group of the map";
    else if (!T.chrom[Z(c0)].included)
      why = "its linkage group is excluded from the analysis";
    else if (v[1] < v[0])
      why = "its end lies before its start";
    else if (c1 != c0)
      why = "it crosses into another linkage group";
    if (why) {
      oprintf(con, "\n\nWARNING: region %.4lf %.4lf in file %s line %d skipped: %s", v[0], v[1], path.c_str(),
              line_no, why);
      continue;
    }
    // Regions keep file order; the tagging below gives a QTL in overlapping regions to the earlier
    // one.
    regions.push_back({v[0], v[1]});
  }
  return regions;
}


// alpha = a + d(q - p) and the variance is 2pq·alpha². With p = 0.5, a = 1 and d = 0: alpha = 1
// and the variance is 0.5.
double VarAddHWE(double p, double a, double d) {
  const double q = 1.0 - p;
  const double alpha = a + d * (q - p);
  return 2.0 * p * q * alpha * alpha;
}
// The variance is (2dpq)²; with p = 0.5 and d = 1 it is 0.5² = 0.25.
double VarDomHWE(double p, double d) {
  const double x = 2.0 * d * p * (1.0 - p);
  return x * x;
}
double VarAddBC(double a, double d) { return (a - d) * (a - d) / 4.0; }
double VarAddF2(double a) { return a * a / 4.0 + a * a / 4.0; }
double VarAddRIL(double a) { return a * a / 2.0 + a * a / 2.0; }

// The group number is floor((coordinate + 10) / 100): 205.3 gives 2, and so does 195.0, so
// coordinates up to 10 below a group's hundred belong to it.
int ChromOfCoordinate(const TallyraContext& T, double coordinate) {
  // A coordinate far beyond any group (a typing error in an edited region
  // file) names no group; the conversion to int would not be defined.
  const double g = std::floor((10.0 + coordinate) / 100.0);
  // Negative group numbers, NaN and very large values all fail this test and return -1.
  if (!(g >= 0.0 && g <= 1e6)) return -1;
  const int group = static_cast<int>(g);
  for (int c = 0; c < T.nchromosomes; ++c)
    if (GroupNumber(T, c) == group) return c;
  return -1;
}

// Direction 0 returns the first row from start whose col value is >= x. Direction 1 returns the
// last row <= x. Any other direction, or a start outside the samples, returns -1.
int FindIndexmatQTL(const TallyraContext& T, int direction, int start, int col, double x) {
  const int n = T.nsmplQTL;
  if (start < 0 || start >= n) return -1;
  if (col == LocCol(T) && (direction == 0 || direction == 1)) {
    // The location column is sorted: binary search.
    auto first = T.matQTL.begin() + start, last = T.matQTL.begin() + n;
    if (direction == 0) {
      // Row indices are absolute, not relative to start. With locations {1, 2, 2, 3} and x = 2,
      // direction 0 gives row 1.
      auto it = std::lower_bound(first, last, x, [col](const dvector& row, double v) { return row[Z(col)] < v; });
      return it == last ? -1 : static_cast<int>(it - T.matQTL.begin());
    }
    auto it = std::upper_bound(first, last, x, [col](double v, const dvector& row) { return v < row[Z(col)]; });
    // upper_bound finds the first row above x, so the row before it is the last row <= x; the same
    // example gives row 2.
    return it == first ? -1 : static_cast<int>(it - T.matQTL.begin()) - 1;
  }
  // For columns without binary search, direction 0 scans every row to the end.
  if (direction == 0) {
    for (int r = start; r < n; ++r)
      if (T.matQTL[Z(r)][Z(col)] >= x) return r;
    return -1;
  }
  if (direction == 1) {
    int last = -1;
    // The scan stops at the first row above x, so only the leading run of values <= x counts; it
    // returns -1 when the start row already exceeds x.
    for (int r = start; r < n && T.matQTL[Z(r)][Z(col)] <= x; ++r) last = r;
    return last;
  }
  return -1;
}

void CreateMatQTL(TallyraContext& T) {
  std::ostream& con = T.out();
  // Everything is cleared first, so a repeated call rebuilds the tables rather than appending to
  // them.
  T.matQTL.clear();
  T.matQTLg.clear();
  T.matQTLcoh.clear();
  T.nsmplQTL = 0;
  // Samples slot by slot, within a slot in chain order.
  std::vector<std::pair<int, int>> at;  // (row, slot)
  // Only rows from frstrow on are collected, leaving out the burn-in period.
  for (int s = 0; s < T.maximQTL; ++s)
    for (int r = T.frstrow; r < T.iqtlR; ++r)
      if (IsQTL(SlotLocation(T, r, s))) at.emplace_back(r, s);
  T.nsmplQTL = static_cast<int>(at.size());
  Section(T, "EXTRACT QTL SAMPLES FOR FURTHER INFERENCES ");
  oprintf(con, "\n- exclude Burn In period -");
  oprintf(con, "\n%8d MCMC iterations", T.effrows);
  oprintf(con, "\n%8d QTL samples", T.nsmplQTL);
  if (T.nsmplQTL == 0) {
    oprintf(con, "\nWARNING no samples available for inferences on QTL positions");
    // With no samples, matQTL stays empty and nsmplQTL stays 0; the later functions test that
    // count.
    return;
  }
  // Sorted by location; a stable order keeps equal locations in creation
  // order, so the results do not depend on the sort.
  std::vector<int> order(at.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int i, int j) {
    return SlotLocation(T, at[Z(i)].first, at[Z(i)].second) < SlotLocation(T, at[Z(j)].first, at[Z(j)].second);
  });
  const bool genotypes = T.nindQTL > 0 && !T.gqtl.empty();
  const bool cohorts = T.ncohorts > 0 && !T.cohqtl.empty();
  const int N = T.ntraits, C = T.ncohorts;
  for (int k : order) {
    const auto [r, s] = at[Z(k)];
    const dvector& src = T.iqtl[Z(r)];
    // The row copies slot s's nparQTL parameters. The iteration number (0 when iter is shorter)
    // and k + 1, the sample's 1-based place in slot-major order, follow them, giving nparQTL + 2
    // entries.
    dvector row(src.begin() + static_cast<long>(s) * T.nparQTL, src.begin() + static_cast<long>(s + 1) * T.nparQTL);
    row.push_back(r < static_cast<int>(T.iter.size()) ? T.iter[Z(r)] : 0);
    row.push_back(k + 1);
    T.matQTL.push_back(std::move(row));
    // matQTLg and matQTLcoh rows line up with matQTL rows only while their data exist.
    if (genotypes) {
      const ivector& g = T.gqtl[Z(r)];
      T.matQTLg.emplace_back(g.begin() + static_cast<long>(s) * T.nindQTL,
                             g.begin() + static_cast<long>(s + 1) * T.nindQTL);
    }
    if (cohorts) {
      // cohqtl.out: per trait, per slot, per cohort.
      dvector v(Z(N * C));
      for (int t = 0; t < N; ++t)
        for (int c = 0; c < C; ++c) v[Z(t * C + c)] = T.cohqtl[Z(r)][Z((t * T.maximQTL + s) * C + c)];
      T.matQTLcoh.push_back(std::move(v));
    }
  }
}

void CalcChromGridQTL(TallyraContext& T) {
  // At least 1, so groups still divide by something when no effective rows remain.
  const double rows = std::max(T.effrows, 1);
  const int col = LocCol(T);
  for (ChromPQ& c : T.chrom) {
    c.bin_count.assign(Z(c.nbins), 0);
    c.bin_value.assign(Z(c.nbins), 0.0);
    c.nsmpl = 0;
    c.expected = 0.0;
    // Excluded groups keep zeroed bins and counts, so they never reach any threshold.
    if (!c.included) continue;
    for (int r = 0; r < T.nsmplQTL; ++r) {
      const double loc = T.matQTL[Z(r)][Z(col)];
      // Every group scans all samples and counts only those inside [start, end].
      if (loc < c.start || loc > c.end) continue;
      ++c.bin_count[Z(BinOf(c, loc))];
      ++c.nsmpl;
    }
    // expected is the group's mean number of QTL per iteration.
    c.expected = c.nsmpl / rows;
    for (int k = 0; k < c.nbins; ++k) c.bin_value[Z(k)] = c.bin_count[Z(k)];
    Smoothing(c.bin_value, c.nbins, 1, 1);
    // Dividing by the rows turns counts into intensities per iteration.
    for (double& v : c.bin_value) v /= rows;
  }
}

void CalcThresholdsHPIregionQTLpositions(TallyraContext& T) {
  std::ostream& con = T.out();
  const double rows = std::max(T.effrows, 1);
  dvector pooled;
  for (const ChromPQ& c : T.chrom)
    if (c.included) pooled.insert(pooled.end(), c.bin_value.begin(), c.bin_value.end());
  // The genome threshold pools the bins of included groups and aims at 90% of the QTL expected per
  // iteration, nsmplQTL / rows.
  T.genome_threshold = T.nsmplQTL > 0 ? DensityThreshold(pooled, 0.9 * T.nsmplQTL / rows) : 0.0;
  for (ChromPQ& c : T.chrom) {
    c.hpi_genome = c.included ? T.genome_threshold : 0.0;
    c.hpi90 = c.hpi95 = 0.0;
    // Groups with 20 samples or fewer keep zero group thresholds.
    if (!c.included || c.nsmpl <= kMinGroupSamples) continue;
    c.hpi90 = DensityThreshold(c.bin_value, 0.9 * c.expected);
    c.hpi95 = DensityThreshold(c.bin_value, 0.95 * c.expected);
  }
  oprintf(con, "\n");
  oprintf(con, "\nThresholds HPI regions");
  oprintf(con, "\n%-15s%15s%15s%15s", "Group", "GenomeHPI90", "GroupHPI90", "GroupHPI95");
  for (int k = 0; k < T.nchromosomes; ++k) {
    const ChromPQ& c = T.chrom[Z(k)];
    oprintf(con, "\n[%2d] %-10s", GroupNumber(T, k), c.name.c_str());
    if (c.included) oprintf(con, "%15.5lf%15.5lf%15.5lf", c.hpi_genome, c.hpi90, c.hpi95);
  }
}

std::string SummarizeHPDRegionsQTLpositions(TallyraContext& T) {
  std::ostream& con = T.out();
  const int N = T.ntraits;
  const int col = LocCol(T);
  const double rows = std::max(T.effrows, 1);
  const std::string new_path = InDir(T.project_dirP, "MQTRegions.new");

  // ---------------- first pass: regions from the intensity
  CheckedOutFile mqtr = postproc::OpenWrite(new_path);
  postproc::Wrote(T, "MQTRegions.new");
  mqtr << "\n; Marked QT Regions, generated by Tallyra";
  mqtr << "\n;";
  mqtr << "\n; 1st column : start of Region (chrom.id * 100 + distance in Morgan)";
  mqtr << "\n; 2nd column :  end  of Region (chrom.id * 100 + distance in Morgan)";
  mqtr << "\n; 3rd column : QTL intensity for region";
  mqtr << "\n;";
  mqtr << strfmt("\n; Threshold Printing HPD Regions :  Prob > %.3lf\n", T.TprobMQTR);
  mqtr << "\n;";

  Section(T, "HPD REGIONS QTL POSITION\n");
  if (T.TprobMQTR > 0) oprintf(con, "\nThreshold Printing HPD Regions :  Prob > %.3lf\n", T.TprobMQTR);
  oprintf(con, "\nGroup    = id of linkage group");
  oprintf(con, "\nInterval = chromosomal positions bracketing the interval");
  oprintf(con, "\nLength   = length of Interval");
  oprintf(con, "\nMode     = chromosomal position with highest probability within Interval");
  oprintf(con, "\nProb     = cummulative probability of Interval");
  oprintf(con, "\nAEt1     = additive effect trait 1");
  oprintf(con, "\nAVt1     = additive variance trait 1 (outbred population, H-W equilibrium)");
  oprintf(con, "\nwAVt1    = weighted additive variance trait 1 (Prob * AVt1)");
  fprintstar(con, 1, 78, 0);
  oprintf(con, "\n  Calculated By Tallyra %s", kTallyraVersion);
  oprintf(con, "\n  Written to file: %s ", new_path.c_str());
  fprintstar(con, 1, 78, 0);
  oprintf(con, "\n\n");
  {
    std::ostringstream head;
    ColumnHead(T, head);
    oprintf(con, "%s", head.str().c_str());
  }

  Sums first_sums(N);
  int written = 0;
  // The loop does not run when there are no samples, which leaves the file with its header only.
  for (int k = 0; k < T.nchromosomes && T.nsmplQTL > 0; ++k) {
    const ChromPQ& c = T.chrom[Z(k)];
    if (!c.included) continue;
    const int g = GroupNumber(T, k);
    bool first_of_chrom = true;
    // open < 0 means no run is open; mode and prob are set again when a run opens.
    int open = -1, last = -1, mode = -1;
    double prob = 0.0;
    auto close = [&]() {
      // Samples of the region's bins: bins are [b, b + 1) cM.
      const double lo = 100.0 * g + open / 100.0, hi = 100.0 * g + (last + 1) / 100.0;
      int lower = FindIndexmatQTL(T, 0, 0, col, lo);
      int upper = FindIndexmatQTL(T, 1, 0, col, hi - 1e-9);
      // Every run adds to this sum, written or not, but the sum is never printed.
      first_sums.prob += prob;
      // A run is written only when it holds samples and its probability exceeds TprobMQTR.
      if (lower >= 0 && upper >= lower && prob > T.TprobMQTR) {
        if (++written > kMaxRegions)
          fatal(
              "\nERROR in Tallyra module\n function 'SummarizeHPDRegionsQTLpositions()'\n too many MQT Regions "
              "(maxMQTR=%d)\n raise TprobMQTR in the parameter file, or report this run to the Morvane "
              "developers\nTallyra %s\nnow aborting program....",
              kMaxRegions, kTallyraVersion);
        if (first_of_chrom) oprintf(con, "\n");
        first_of_chrom = false;
        oprintf(con, "\n%-6s", c.name.c_str());
        oprintf(con, " [%4d,%4d] %5d", open, last, last - open);
        oprintf(con, " %4d   %6.3lf  ", mode, prob);
        // Written bounds enclose the region's first and last sample, so the
        // file read back covers the same samples.
        const double s = std::floor(T.matQTL[Z(lower)][Z(col)] * 1e4 + 1e-6) / 1e4;
        const double e = std::ceil(T.matQTL[Z(upper)][Z(col)] * 1e4 - 1e-6) / 1e4;
        mqtr << "\n" << strfmt("%12.4lf", s) << strfmt("%12.4lf", e) << strfmt("  ; %6.3lf", prob);
        RegionEffects(T, con, nullptr, Stats(T, lower, upper), prob, true, first_sums);
      }
      open = -1;
      prob = 0.0;
    };
    for (int b = 0; b < c.nbins; ++b) {
      const double v = c.bin_value[Z(b)];
      // A bin must be positive and reach the genome threshold; when that threshold is 0, any
      // positive bin qualifies.
      if (v > 0.0 && v >= T.genome_threshold) {
        if (open < 0) {
          open = b;
          mode = b;
        }
        last = b;
        if (v > c.bin_value[Z(mode)]) mode = b;
        // prob sums the per-iteration intensities of the run, i.e. the expected QTL count in it.
        prob += v;
      } else if (open >= 0) {
        close();
      }
    }
    // A run that reaches the group's last bin is a region too.
    if (open >= 0) close();
  }
  // The sum is printed once, below, for the regions in use (read back from
  // the file): the smoothed intensity summed here differs in the last digits.
  mqtr.commit();

  // ---------------- second pass: the regions in use
  const std::string inp_path = InDir(T.project_dirP, "MQTRegions.inp");
  // A user-edited MQTRegions.inp in the project directory takes precedence over the file just
  // written.
  const std::string used = std::filesystem::exists(inp_path) ? inp_path : new_path;
  // Files name the region file without the directory, so a run gives the same
  // files wherever it lies.
  T.region_file = used == inp_path ? "MQTRegions.inp" : "MQTRegions.new";
  fprintstar(con, 1, 78, 0);
  oprintf(con, "\n  Used By Tallyra  %s", kTallyraVersion);
  oprintf(con, "\n  Read from file:  %s ", used.c_str());
  fprintstar(con, 1, 78, 0);
  // ReadRegionFile keeps only regions whose start names an included group, and an end within the
  // same group that is not before it.
  T.MQTRegion = ReadRegionFile(T, used);
  T.nMQTRegions = static_cast<int>(T.MQTRegion.size());
  // These matrices are allocated before the zero-region return, so later code finds them in every
  // case.
  T.iqtlMQTR = allocintmat(T.iqtlR, T.maximQTL);
  T.brvqtl = T.nindQTL > 0 ? allocmatrix(T.iqtlR, T.nindQTL * N) : dmatrix{};
  if (T.nMQTRegions == 0) {
    oprintf(con, "\nNo Marked QT Regions read from file %s", used.c_str());
    return used;
  }

  CheckedOutFile info = postproc::OpenWrite(InDir(T.project_dirP, "MQTRRegions.info"));
  info << "\n\n";
  ColumnHead(T, info);
  oprintf(con, "\n\n");
  {
    std::ostringstream head;
    ColumnHead(T, head);
    oprintf(con, "%s", head.str().c_str());
  }
  Sums sums(N);
  for (int m = 0; m < T.nMQTRegions; ++m) {
    const double start = T.MQTRegion[Z(m)][0], end = T.MQTRegion[Z(m)][1];
    const int k = ChromOfCoordinate(T, start);
    const ChromPQ& c = T.chrom[Z(k)];
    // Both ends lie in one group and end >= start, so u <= v.
    const int u = BinOf(c, start), v = BinOf(c, end);
    int mode = u;
    for (int b = u; b <= v; ++b)
      if (c.bin_value[Z(b)] > c.bin_value[Z(mode)]) mode = b;
    const int lower = FindIndexmatQTL(T, 0, 0, col, start);
    const int upper = FindIndexmatQTL(T, 1, 0, col, end);
    const bool any = lower >= 0 && upper >= lower;
    // Here prob counts samples per iteration rather than summing smoothed intensity. For example,
    // 450 samples in the region over 1000 rows give 0.45.
    const double prob = any ? (upper - lower + 1) / rows : 0.0;
    const std::string line = strfmt("\n%-6s", c.name.c_str()) + strfmt(" [%4d,%4d] %5d", u, v, v - u) +
                             strfmt(" %4d   %6.3lf  ", mode, prob);
    oprintf(con, "%s", line.c_str());
    info << line;
    if (!any) {
      oprintf(con, "(no QTL sample in region %d)", m + 1);
      info << strfmt("(no QTL sample in region %d)", m + 1);
      continue;
    }
    sums.prob += prob;
    // Every region with samples adds to the totals. Effects are printed to the console and the
    // info file only above TprobMQTR.
    RegionEffects(T, con, &info.stream(), Stats(T, lower, upper), prob, prob > T.TprobMQTR, sums);
  }
  oprintf(con, "\n\nSUM( Prob%1s) = %8.3lf", "", sums.prob);
  if (T.printADD != 0) {
    for (int t = 0; t < N; ++t) {
      oprintf(con, "  \nSUM( AVt%-2d) = %8.3lf", t + 1, sums.av[Z(t)]);
      oprintf(con, "\nSUM(wAVt%-2d) = %8.3lf", t + 1, sums.wav[Z(t)]);
    }
  }
  if (T.printDOM != 0) {
    for (int t = 0; t < N; ++t) {
      oprintf(con, "  \nSUM( DVt%-2d) = %8.3lf", t + 1, sums.dv[Z(t)]);
      oprintf(con, "\nSUM(wDVt%-2d) = %8.3lf", t + 1, sums.wdv[Z(t)]);
    }
  }
  oprintf(con, "\n\nNOTE: SUM(Prob) should approximate 0.90*E(Nqtl|data)");
  oprintf(con, "\n\nNOTE: SUM additive variance for inbred designs:");
  // References into sums, which lives until the function returns.
  const struct {
    const char* label;
    const dvector& plain;
    const dvector& weighted;
  } designs[3] = {{"\n BC", sums.bc, sums.wbc}, {"\n F2", sums.f2, sums.wf2}, {"\nRIL", sums.ril, sums.wril}};
  for (const auto& d : designs) {
    oprintf(con, "%s", d.label);
    for (int t = 0; t < N; ++t) {
      oprintf(con, ", SUM( AVt%-2d) = %8.3lf", t + 1, d.plain[Z(t)]);
      oprintf(con, ", SUM(wAVt%-2d) = %8.3lf", t + 1, d.weighted[Z(t)]);
    }
  }

  // Tag every sampled QTL with the first region that holds it, and sum the
  // region QTL values of every individual per sample.
  const int B = T.nfamilies;
  // Tagging covers every row of iqtl, burn-in included, unlike the samples collected in
  // CreateMatQTL.
  for (int r = 0; r < T.iqtlR; ++r) {
    for (int s = 0; s < T.maximQTL; ++s) {
      const double loc = SlotLocation(T, r, s);
      // Locations at or below 1e-6, which include empty slots, are never tagged and keep the
      // allocated value.
      if (!(loc > 1e-6)) continue;
      int tag = 0;
      for (int m = 0; m < T.nMQTRegions && tag == 0; ++m)
        if (T.MQTRegion[Z(m)][0] <= loc && loc <= T.MQTRegion[Z(m)][1]) tag = m + 1;
      T.iqtlMQTR[Z(r)][Z(s)] = tag;
      // Genotype values are summed only for tagged QTL with individuals and a genotype row.
      if (tag == 0 || T.nindQTL == 0 || r >= static_cast<int>(T.gqtl.size())) continue;
      const double* q = T.iqtl[Z(r)].data() + Z(s) * Z(T.nparQTL);
      for (int i = 0; i < T.nindQTL; ++i) {
        const int g = T.gqtl[Z(r)][Z(s * T.nindQTL + i)];
        for (int t = 0; t < N; ++t) {
          const double a = q[B + t], d = q[B + N + t];
          // Genotype code 0 adds the additive effect, 1 or 2 the dominance effect, and 3 minus the
          // additive effect; any other code adds 0.
          const double value = g == 0 ? a : (g == 1 || g == 2) ? d : g == 3 ? -a : 0.0;
          // Index i * N + t gives each individual one sum per trait, accumulated over its tagged
          // QTL in that row.
          T.brvqtl[Z(r)][Z(i * N + t)] += value;
        }
      }
    }
  }
  return used;
}

}  // namespace morvane
