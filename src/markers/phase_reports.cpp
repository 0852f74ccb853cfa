// Reports on marker phases and grandparental origins (the console linkage
// map, segregation-indicator tables per population and per parent, the
// origin signal of the phase preparation, the pairwise most probable
// haplotypes) and the draw of marker allele frequencies inside the chain.
//
// Segregation indicator of an allele: its grandparental origin as the digit 0
// or 1, "_" when unknown, "s" in front when the individual's genotype is
// ambiguous at the marker (oric 2).
#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/random.h"
#include "numlib/text.h"

namespace morvane {

namespace {

inline size_t sz(int i) { return static_cast<size_t>(i); }

// Markers of the included linkage groups in map order.
std::vector<int> report_markers(const Run& run) {
  std::vector<int> m;
  for (const ChromRecord& c : run.chr) {
    if (!c.included || c.first_marker < 0) continue;
    for (int k = c.first_marker; k <= c.last_marker; ++k) m.push_back(k);
  }
  return m;
}

using mk::included_groups;

// Positions carry the group as an offset of 100 per group (group g starts at 100 * (g + 1)), so
// subtracting it leaves the place inside the group, scaled by 100: genome_pos 100.25 on group 0
// gives (100.25 - 100) * 100 = 25.
double group_cm(const MarkerLocus& L) { return (L.genome_pos - 100.0 * (L.group + 1)) * 100.0; }

// Reads only the first marker's oric: code 4 there counts as no marker data for the whole
// individual, and a run without markers treats everyone as typed.
bool has_marker_data(const Run& run, int i) { return run.mrkrlcs.empty() || run.mrkrlcs[0].oric[sz(i)] != 4; }

// Side h 0 reads gpo1 (origin of the allele from the first parent); any other h reads gpo2.
int origin(const Run& run, int k, int i, int h) {
  const MarkerOrigins& o = run.mrkrlcs2[sz(k)];
  return h == 0 ? o.gpo1[sz(i)] : o.gpo2[sz(i)];
}

// "_", "s0"/"s1" or "0"/"1".
std::string indicator(const Run& run, int k, int i, int h) {
  const int g = origin(run, k, i, h);
  // Origin codes of 9 and above all print as unknown.
  if (g >= 9) return "_";
  // Keeps the digit after "s", unlike indicator_char, which drops it.
  return run.mrkrlcs[sz(k)].oric[sz(i)] == 2 ? strfmt("s%d", g) : strfmt("%d", g);
}

// One character: "_" unknown, "s" ambiguous, else the digit.
char indicator_char(const Run& run, int k, int i, int h) {
  const int g = origin(run, k, i, h);
  if (g >= 9) return '_';
  if (run.mrkrlcs[sz(k)].oric[sz(i)] == 2) return 's';
  return static_cast<char>('0' + g);
}

// Distinct offspring of every individual, and how many of its entries in the
// offspring lists come through the first-parent role.
struct OffspringCounts {
  std::vector<int> total, as_first;
  // Counts are indexed by parent; total counts distinct offspring, as_first only those where the
  // parent is the first parent.
  void build(const Run& run) {
    const int n = static_cast<int>(run.obs.size());
    total.assign(sz(n), 0);
    as_first.assign(sz(n), 0);
    for (int o = 0; o < n; ++o) {
      const int p1 = mk::first_parent(run, o);
      // An offspring without a known first parent adds to no count, even when its second parent is
      // known.
      if (p1 < 0) continue;
      ++total[sz(p1)];
      ++as_first[sz(p1)];
      const int p2 = mk::second_parent(run, o);
      // A selfed offspring (second parent equal to the first) is counted once, e.g. o with both
      // parents 3 gives total[3] += 1 and as_first[3] += 1.
      if (p2 >= 0 && p2 != p1) ++total[sz(p2)];
    }
  }
};

// Writes the three header rows with no trailing newline, since every data row starts with "\n";
// lead supplies the empty cells that line the marker columns up with the data rows' fixed columns.
void header_rows(std::ostream& out, const Run& run, const std::vector<int>& markers, const char* lead) {
  out << lead << "marker";
  for (int k : markers) out << strfmt(",%s", run.mrkrlcs[sz(k)].name.c_str());
  out << "\n" << lead << "group";
  for (int k : markers) out << strfmt(",%d", run.mrkrlcs[sz(k)].group + 1);
  out << "\n" << lead << "position";
  for (int k : markers) out << strfmt(",%.5lf", group_cm(run.mrkrlcs[sz(k)]));
}

const char* name_or_dash(const Run& run, int i) { return i >= 0 ? run.obs[sz(i)].name.c_str() : "-"; }

}  // namespace

void PrintLinkageMap(Run& run) {
  mk::console_banner(run, "MARKER LINKAGE MAP");
  // The banner is written even when the table is skipped: with REDprint 1 or more than 101
  // markers.
  if (run.REDprint == 1 || run.mrkrlcs.size() > 101) return;
  std::ostream& con = run.con();
  con << "\nlocus                 position   recombination rates among markers";
  for (int g : included_groups(run)) {
    const ChromRecord& c = run.chr[sz(g)];
    // An empty line separates consecutive linkage groups.
    con << "\n";
    for (int k = c.first_marker; k <= c.last_marker; ++k) {
      const MarkerLocus& L = run.mrkrlcs[sz(k)];
      con << strfmt("\n%-32s %9.5f", L.name.c_str(), L.genome_pos);
    }
  }
  con.flush();
}

void PrintSIPpopulation(Run& run, int n) {
  // A negative n writes the unnumbered file.
  const std::string file = n >= 0 ? strfmt("SIP_Population_%d.csv", n) : std::string("SIP_Population.csv");
  CheckedOutFile out;
  mk::open_report(out, run.work_path(file));
  const std::vector<int> markers = report_markers(run);
  header_rows(out, run, markers, ",,,");
  OffspringCounts kids;
  kids.build(run);
  const bool inbred = run.par.inbred_population == 1;
  std::string row;
  for (int i = 0; i < static_cast<int>(run.obs.size()); ++i) {
    // Inbred populations list every individual; others skip those whose first marker has oric 4.
    if (!inbred && !has_marker_data(run, i)) continue;
    for (int h = 0; h < 2; ++h) {
      bool any = false;
      for (int k : markers)
        if (origin(run, k, i, h) < 9) {
          any = true;
          break;
        }
      // A homologue with no known origin at any reported marker gets no row.
      if (!any) continue;
      const int p = h == 0 ? mk::first_parent(run, i) : mk::second_parent(run, i);
      // Fixed columns: individual, side (0 first parent, 1 second), that side's parent or "-", and
      // the parent's distinct offspring count (0 without a parent).
      row = strfmt("\n%s,%d,%s,%d", run.obs[sz(i)].name.c_str(), h, name_or_dash(run, p), p >= 0 ? kids.total[sz(p)] : 0);
      for (int k : markers) {
        row += ',';
        row += indicator(run, k, i, h);
      }
      out << row;
    }
  }
}

void PrintGPOsignal(Run& run, const PhasePrep& prep, int level) {
  CheckedOutFile out;
  mk::open_report(out, run.work_path(strfmt("GPOsignal%d.csv", level)));
  const std::vector<int> markers = report_markers(run);
  header_rows(out, run, markers, ",,,");
  OffspringCounts kids;
  kids.build(run);
  for (int i = 0; i < static_cast<int>(run.obs.size()); ++i) {
    // Unlike the SIP table, every individual gets a row, with its own offspring count.
    out << strfmt("\n%s,%s,%s,%d", run.obs[sz(i)].name.c_str(), name_or_dash(run, mk::first_parent(run, i)),
                  name_or_dash(run, mk::second_parent(run, i)), kids.total[sz(i)]);
    // GPOsignal may be shorter than obs or than the marker list; missing cells print 0.
    const bool have = sz(i) < prep.GPOsignal.size();
    for (int k : markers) out << strfmt(",%d", have && sz(k) < prep.GPOsignal[sz(i)].size() ? prep.GPOsignal[sz(i)][sz(k)] : 0);
  }
}

void PrintPedMarkerPhases2FILE(Run& run, int flag) {
  // Only flag 0 writes this log, and only when REDprint is not 1.
  if (flag != 0 || run.REDprint == 1) return;
  const int n = static_cast<int>(run.obs.size());
  const bool inbred = run.par.inbred_population == 1;
  const std::vector<int> markers = report_markers(run);
  const std::vector<int> groups = included_groups(run);
  mk::OffspringLists off;
  off.build(run);
  OffspringCounts kids;
  kids.build(run);
  mk::MarkerLog log(run);
  log.put("\n\n\n" + mk::kDash79 + "\nSEGREGATION INDICATORS (SI)\n" + mk::kDash79 + "\n");
  log.put(
      "\nExplanation:"
      "\nEach individual has (at least) two rows:"
      "\n 1st row starts with individual's name,"
      "\n   followed by the alleles of its 1st (paternal) haplotype,"
      "\n   and by the SI of its alleles if parents known"
      "\n 2nd row gives the alleles of its 2nd (maternal) haplotype"
      "\n   followed by SI of its alleles if parents known"
      "\nSubsequent rows:"
      "\n If individual has progeny (with genotypes) then their"
      "\n   names are followed by their SI for this parent's alleles"
      "\n\nSegregation indicators (SI):"
      "\n_   not available or not informative (parent homozygous genotype)"
      "\n0   paternal allele of its parent"
      "\n1   maternal allele of its parent"
      "\ns   undetermined, i.e., similar heterozygous genotypes indiv & parent(s)");

  // Per parent: its phases and the indicators its offspring show for its
  // alleles (first the offspring it has as first parent, then as second).
  std::string t;
  for (int i = 0; i < n; ++i) {
    // Only parents are listed; outside inbred populations they also need marker data.
    if (!off.has_offspring(i) || (!inbred && !has_marker_data(run, i))) continue;
    t = strfmt("\n\n%-20s ", run.obs[sz(i)].name.c_str());
    for (int k : markers) t += strfmt(" %4s", StringMarkerAllele(run, k, run.mrkrlcs[sz(k)].phase1[sz(i)]).c_str());
    const int p1 = mk::first_parent(run, i), p2 = mk::second_parent(run, i);
    if (p1 >= 0) t += strfmt("  %s", run.obs[sz(p1)].name.c_str());
    t += strfmt("\n%21s", " ");
    for (int k : markers) t += strfmt(" %4s", StringMarkerAllele(run, k, run.mrkrlcs[sz(k)].phase2[sz(i)]).c_str());
    if (p2 >= 0) t += strfmt("  %s", run.obs[sz(p2)].name.c_str());
    for (int e = off.begin(i); e < off.end(i); ++e) {
      const int o = off.child[sz(e)];
      // Entries of i's offspring list below as_first[i] are read as side 0 (gpo1), the rest as
      // side 1; with as_first 2 and three entries, entries 0 and 1 read gpo1 and entry 2 reads
      // gpo2. This holds only while the list puts first-parent offspring first.
      const int h = e - off.begin(i) < kids.as_first[sz(i)] ? 0 : 1;
      if (!has_marker_data(run, o)) {
        // An untyped offspring of an inbred parent is listed by name with no indicators.
        if (inbred) t += strfmt("\n %-20s", run.obs[sz(o)].name.c_str());
        continue;
      }
      t += strfmt("\n %-20s", run.obs[sz(o)].name.c_str());
      for (int k : markers) {
        const char c = indicator_char(run, k, o, h);
        // Digits print as numbers and "_" or "s" as text, all right-aligned in width 4; here "s"
        // hides the digit.
        t += c == '_' || c == 's' ? strfmt(" %4s", std::string(1, c).c_str()) : strfmt(" %4d", c - '0');
      }
    }
    log.put(t);
  }

  // One line per homologue and individual; an inbred population shows the
  // homologue from the first parent only.
  log.put("\nSEGREGATION INDICATORS PATTERN\n");
  for (int i = 0; i < n; ++i) {
    // Founders (no first parent) have no indicators and are left out.
    if (mk::first_parent(run, i) < 0) continue;
    for (int h = 0; h < (inbred ? 1 : 2); ++h) {
      t.assign(1, '\n');
      for (int g : groups) {
        const ChromRecord& c = run.chr[sz(g)];
        t += "|";
        for (int k = c.first_marker; k <= c.last_marker; ++k) t += indicator_char(run, k, i, h);
      }
      t += " ; " + run.obs[sz(i)].name;
      log.put(t);
    }
  }

  // writeSIP is an offspring threshold; zero or below writes no per-parent files.
  if (run.par.writeSIP <= 0) return;
  for (int i = 0; i < n; ++i) {
    // Only parents with at least writeSIP distinct offspring get a file.
    if (kids.total[sz(i)] < run.par.writeSIP || (!inbred && !has_marker_data(run, i))) continue;
    CheckedOutFile out;
    mk::open_report(out, run.work_path("SIP_" + run.obs[sz(i)].name + ".csv"));
    header_rows(out, run, markers, "");
    // Two rows give the parent's own phase1 and phase2 alleles before its offspring's indicators.
    for (int side = 0; side < 2; ++side) {
      out << strfmt("\n%s", run.obs[sz(i)].name.c_str());
      for (int k : markers) {
        const MarkerLocus& L = run.mrkrlcs[sz(k)];
        out << strfmt(",%s", StringMarkerAllele(run, k, side == 0 ? L.phase1[sz(i)] : L.phase2[sz(i)]).c_str());
      }
    }
    for (int e = off.begin(i); e < off.end(i); ++e) {
      const int o = off.child[sz(e)];
      if (!has_marker_data(run, o)) continue;
      const int h = e - off.begin(i) < kids.as_first[sz(i)] ? 0 : 1;
      out << strfmt("\n%s", run.obs[sz(o)].name.c_str());
      for (int k : markers) out << "," << indicator(run, k, o, h);
    }
  }
}

void PrintProbMarkerHaplotypes2FILE(Run& run) {
  if (run.REDprint == 1) return;
  mk::MarkerLog log(run);
  log.put(mk::banner("MOST PROBABLE MARKER HAPLOTYPES (pairwise)") + "\n" + mk::kDash79 + "\n");
  log.printf("\n; date    :   %s", GetTimeDateString().c_str());
  log.printf("\n; length  :   %d", run.par.iteration + 1);
  for (const GeneRecord& g : run.gene)
    if (g.status == 2) log.printf("\n; QTLpos  :   %.3lf", g.pos);

  const int n = static_cast<int>(run.obs.size());
  const std::vector<int> groups = included_groups(run);
  // phase_count is used only when it has one entry per individual; otherwise every probability
  // prints as 0.
  const bool have_counts = !run.mrkrlcs.empty() && run.mrkrlcs[0].phase_count.size() == run.obs.size();
  // The share of counted samples (not of sweeps: with skipSampleMarkers the
  // chain counts only every few sweeps).
  const double samples = std::max(1, run.par.n_phase_samples);
  std::vector<double> p(run.mrkrlcs.size());
  std::vector<int> la(run.mrkrlcs.size()), lb(run.mrkrlcs.size());
  std::vector<int> ca(run.mrkrlcs.size()), cb(run.mrkrlcs.size());
  std::vector<char> later(run.mrkrlcs.size());
  std::string t;
  for (int i = 0; i < n; ++i) {
    if (!has_marker_data(run, i)) continue;
    t = strfmt("\n\n%-20s", run.obs[sz(i)].name.c_str());
    const int p1 = mk::first_parent(run, i);
    if (p1 >= 0) {
      t += strfmt("\n  %-20s", run.obs[sz(p1)].name.c_str());
      t += strfmt("\n  %-20s", name_or_dash(run, mk::second_parent(run, i)));
    }
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      // Swapped is reset at the start of each group, so flips never carry across groups.
      bool swapped = false;
      for (int k = c.first_marker; k <= c.last_marker; ++k) {
        const MarkerLocus& L = run.mrkrlcs[sz(k)];
        const int x = L.phase1[sz(i)], y = L.phase2[sz(i)];
        // The two phase codes are sorted, so ca/cb and the labels do not depend on the stored
        // order.
        const int lo = std::min(x, y), hi = std::max(x, y);
        // Maps a code to its allele label: 99 gives 0, codes above n_alleles are clipped to
        // n_alleles, and an index outside allele_labels gives 0.
        auto label = [&](int code) {
          if (code == 99) return 0;
          const int c2 = std::min(code, L.n_alleles);
          return c2 >= 1 && sz(c2 - 1) < L.allele_labels.size() ? L.allele_labels[sz(c2 - 1)] : 0;
        };
        ca[sz(k)] = lo;
        cb[sz(k)] = hi;
        la[sz(k)] = label(lo);
        lb[sz(k)] = label(hi);
        // The swap is applied before this marker's own check, so a marker's flip affects only the
        // markers after it.
        if (swapped) std::swap(la[sz(k)], lb[sz(k)]);
        p[sz(k)] = have_counts ? L.phase_count[sz(i)] / samples : 0.0;
        // At a heterozygous marker p is reported as at least 0.5 by taking the other phase; e.g.
        // 30 counted of 100 samples gives 0.3, reported as 0.7, and swapped toggles for the rest
        // of the group.
        if (L.heho[sz(i)] == 1 && p[sz(k)] < 0.5) {
          p[sz(k)] = 1.0 - p[sz(k)];
          swapped = !swapped;
        }
      }
    }
    for (int line = 0; line < 2; ++line) {
      t += "\n";
      for (int g : groups) {
        const ChromRecord& c = run.chr[sz(g)];
        t += " | ";
        for (int k = c.first_marker; k <= c.last_marker; ++k) {
          const bool larger = (lb[sz(k)] < la[sz(k)]) == (line == 0);
          t += strfmt("%6s", StringMarkerAllele(run, k, larger ? cb[sz(k)] : ca[sz(k)]).c_str());
        }
      }
    }
    t += "\n";
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      t += " |       ";
      // later[k]: a heterozygous marker follows k in the group.
      bool seen = false;
      // Walks the group backwards so that later[k] is true exactly when some marker after k is
      // heterozygous for i.
      for (int k = c.last_marker; k >= c.first_marker; --k) {
        later[sz(k)] = seen;
        if (run.mrkrlcs[sz(k)].heho[sz(i)] == 1) seen = true;
      }
      // One value per interval between k and k + 1, so the last marker of a group has none; a
      // probability is shown only when k is heterozygous and another heterozygous marker follows.
      for (int k = c.first_marker; k < c.last_marker; ++k) {
        if (run.mrkrlcs[sz(k)].heho[sz(i)] == 1 && later[sz(k)])
          t += strfmt("%5.3lf ", p[sz(k)]);
        else
          t += "_.___ ";
      }
    }
    log.put(t);
  }
}

void SampleMarkerAlleleFreq(Run& run) {
  const int n = static_cast<int>(run.obs.size());
  // Coded alleles stay below 100 (99 is the missing code).
  std::array<int, 100> count;
  std::array<double, 100> x;
  for (int k = 0; k < static_cast<int>(run.mrkrlcs.size()); ++k) {
    MarkerLocus& L = run.mrkrlcs[sz(k)];
    // Alleles beyond 100 or beyond allele_freq are neither counted nor redrawn.
    const int na = std::min(static_cast<int>(L.allele_freq.size()), static_cast<int>(count.size()));
    std::fill_n(count.begin(), na, 0);
    // An allele traces to a founder when the parent that passed it is unknown
    // or has no genotype at the marker; each allele counts once.
    for (int i = 0; i < n; ++i) {
      for (int h = 0; h < 2; ++h) {
        const int a = h == 0 ? L.phase1[sz(i)] : L.phase2[sz(i)];
        // Missing (99) and out-of-range codes are not counted.
        if (a < 1 || a > na) continue;
        // A known origin means the allele was copied from a parent's phase, so it is not a founder
        // allele.
        if (origin(run, k, i, h) < 9) continue;
        const int p = h == 0 ? mk::first_parent(run, i) : mk::second_parent(run, i);
        // A parent missing either phase (99) counts as untyped at this marker.
        if (p < 0 || L.phase1[sz(p)] == 99 || L.phase2[sz(p)] == 99) ++count[sz(a - 1)];
      }
    }
    std::fill_n(x.begin(), na, 0.0);
    double s = 0.0;
    for (int c = 0; c < na; ++c)
      if (count[sz(c)] > 0) {
        // Each allele with founder copies gets a gamdev draw with its count; an allele with no
        // founder copy gets frequency 0 after the normalization below.
        x[sz(c)] = gamdev(count[sz(c)], run.rng);
        s += x[sz(c)];
      }
    // A marker without any founder allele keeps its frequencies.
    if (s == 0.0) continue;
    // The draws are normalized to sum to 1; entries of allele_freq past na keep their values.
    for (int c = 0; c < na; ++c) L.allele_freq[sz(c)] = x[sz(c)] / s;
  }
}

}  // namespace morvane
