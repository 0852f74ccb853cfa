// Locked marker phases: phases read as known from "lockedphases.dat", the
// orientation counters of the chain, and the most probable haplotypes of
// every individual at the end of the chain ("lockedphases.new",
// "mhaplotypes.csv" and a "marker.log" section).
//
// Orientation of a heterozygous marker in one sample: whether phase2 <
// phase1. Each heterozygous marker of an individual is linked to the next
// heterozygous marker of its linkage group (phase_index); the counters hold
// in how many samples the marker agreed in orientation with the first to
// fifth marker along that chain of links.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"

namespace morvane {

namespace {

inline size_t sz(int i) { return static_cast<size_t>(i); }

constexpr const char* kLockedInput = "lockedphases.dat";
// Links followed from each heterozygous marker.
constexpr int kLinks = 5;
// A link is decided when the markers agree (or disagree) in orientation in
// more than this share of the samples.
constexpr double kDecideHigh = 0.555;
constexpr double kDecideLow = 0.445;

bool heterozygous(const MarkerLocus& L, int i) { return L.heho[sz(i)] == 1; }

using mk::included_groups;

// The counters exist only while the chain counts; they are created on first
// use with every link still unknown.
// Returns true when they were created now.
bool ensure_counters(Run& run) {
  const size_t n = run.obs.size();
  bool created = false;
  for (MarkerLocus& L : run.mrkrlcs) {
    if (L.phase_count.size() == n && L.phase_index.size() == n && L.haplo_counts.size() == sz(kLinks)) continue;
    L.phase_count.assign(n, 0);
    L.phase_index.assign(n, -1);
    L.haplo_counts.assign(sz(kLinks), ivector(n, 0));
    created = true;
  }
  return created;
}

bool counted(const Run& run) {
  return !run.mrkrlcs.empty() && run.mrkrlcs[0].phase_index.size() == run.obs.size();
}

// Coded allele of a token of the locked-phase file; false when the locus has
// no such allele.
bool locked_allele(const MarkerLocus& L, const std::string& t, int& code) {
  if (t == "*" || t == "-") {
    code = 99;
    return true;
  }
  if (t == "null") {
    code = L.n_alleles + 1;
    return true;
  }
  if (L.excluded && t == "E") {
    code = 1;
    return true;
  }
  int label = 0;
  static const std::string kLetters = "ACGTB";
  const size_t letter = t.size() == 1 ? kLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))))
                                      : std::string::npos;
  if (L.is_snp && letter != std::string::npos) {
    label = static_cast<int>(letter) + 1;
  } else {
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, label);
    if (r.ec != std::errc() || r.ptr != end) return false;
  }
  for (int a = 0; a < L.n_alleles && a < static_cast<int>(L.allele_labels.size()); ++a)
    if (L.allele_labels[sz(a)] == label) {
      code = a + 1;
      return true;
    }
  return false;
}

}  // namespace

void ReadLockedMarkerPhases(Run& run) {
  mk::console_banner(run, "READ LOCKED MARKER PHASES\n");
  const std::string path = run.work_path(kLockedInput);
  std::ifstream in(path);
  if (!in)
    fatal("\nERROR in function ReadLockedMarkerPhases()\n file %s was not found\n abortion of Morvane%s ", path.c_str(),
          kVersion);
  // Cleaned lines with their 1-based line numbers in the file.
  std::vector<std::pair<int, std::string>> lines;
  std::string raw, clean;
  for (int number = 1; std::getline(in, raw); ++number)
    if (cleanstring(raw, clean) > 0) lines.emplace_back(number, clean);
  oprintf(run.con(), "%s\n", path.c_str());
  if (!lines.empty()) {
    oprintf(run.con(), "FirstLine:%.68s\n", lines.front().second.c_str());
    oprintf(run.con(), "Last Line:%.68s\n", lines.back().second.c_str());
  }

  const int nm = static_cast<int>(run.mrkrlcs.size());
  const int expected = 2 * nm + 1;
  std::unordered_map<std::string, int> index;
  index.reserve(run.obs.size());
  for (size_t i = 0; i < run.obs.size(); ++i) index.emplace(run.obs[i].name, static_cast<int>(i));
  std::vector<std::string> items;
  for (const auto& [number, text] : lines) {
    const int count = linetostrings(text, items, static_cast<int>(text.size()) + 1, static_cast<int>(text.size()) + 1);
    const int columns = count < 0 ? static_cast<int>(items.size()) + 1 : count;
    if (columns != expected)
      fatal("\nerror number of columns in 'lockedphases.dat': %d, line %d contains %d columns\nAborting Morvane (%s,%s)",
            expected, number, columns, kVersion, kVersionDate);
    const auto found = index.find(items[0]);
    if (found == index.end())
      fatal("\nERROR in function ReadLockedMarkerPhases()\n individual %s not found in pedigree\n file '%s', line %d"
            "\n abortion of Morvane%s",
            items[0].c_str(), kLockedInput, number, kVersion);
    const int i = found->second;
    for (int k = 0; k < nm; ++k) {
      MarkerLocus& L = run.mrkrlcs[sz(k)];
      int code[2];
      for (int s = 0; s < 2; ++s) {
        const std::string& t = items[sz(1 + 2 * k + s)];
        if (!locked_allele(L, t, code[s]))
          fatal("\nERROR in function ReadLockedMarkerPhases()\n individual [%d] %s, locus [%d] %s\n allele %s not found"
                "\n file '%s', line %d\n abortion of Morvane%s",
                i + 1, run.obs[sz(i)].name.c_str(), k + 1, L.name.c_str(), t.c_str(), kLockedInput, number, kVersion);
      }
      // A genotype is known whole or not at all.
      if (code[0] == 99 || code[1] == 99) code[0] = code[1] = 99;
      // Locked phases order the plant's alleles; they never change its
      // genotype. A known genotype that differs (the data were edited since
      // the phases were written) stops the run. Missing genotypes on either
      // side and null alleles (scored as homozygotes) are not compared.
      const int a1 = L.allele1[sz(i)], a2 = L.allele2[sz(i)];
      const int null_code = L.n_alleles + 1;
      const bool comparable = code[0] != 99 && a1 != 99 && a2 != 99 && code[0] != null_code &&
                              code[1] != null_code && a1 != null_code && a2 != null_code;
      if (comparable && !((code[0] == a1 && code[1] == a2) || (code[0] == a2 && code[1] == a1)))
        fatal("\nERROR in function ReadLockedMarkerPhases()\n individual [%d] %s, locus [%d] %s\n alleles %s %s are not"
              " the plant's genotype %s/%s (write the phases again from a run on these data, or correct the line)"
              "\n file '%s', line %d\n abortion of Morvane%s",
              i + 1, run.obs[sz(i)].name.c_str(), k + 1, L.name.c_str(), StringMarkerAllele(run, k, code[0]).c_str(),
              StringMarkerAllele(run, k, code[1]).c_str(), StringMarkerAllele(run, k, a1).c_str(),
              StringMarkerAllele(run, k, a2).c_str(), kLockedInput, number, kVersion);
      L.allele1[sz(i)] = static_cast<std::int16_t>(code[0]);
      L.allele2[sz(i)] = static_cast<std::int16_t>(code[1]);
      L.locked[sz(i)] = 2;
    }
  }
  oprintf(run.con(), "\nFinished reading locked phases on %d individuals & %d loci", static_cast<int>(lines.size()), nm);
}

namespace {

// Links every heterozygous marker of a plant to the next heterozygous marker
// of its group; the last one of a group keeps -1. Heterozygosity does not
// change while the chain counts, so this runs when counting starts (or starts
// again after the counters were reset).
void link_markers(Run& run) {
  const size_t n = run.obs.size();
  std::vector<int> next(n);
  for (const ChromRecord& c : run.chr) {
    if (!c.included || c.first_marker < 0) continue;
    std::fill(next.begin(), next.end(), -1);
    for (int k = c.last_marker; k >= c.first_marker; --k) {
      MarkerLocus& L = run.mrkrlcs[sz(k)];
      for (size_t i = 0; i < n; ++i) {
        if (L.heho[i] != 1) continue;
        if (L.phase_index[i] == -1) L.phase_index[i] = next[i];
        next[i] = k;
      }
    }
  }
}

}  // namespace

void CountMarkerHaplotypes(Run& run) {
  if (run.mrkrlcs.empty()) return;
  if (ensure_counters(run) || run.par.n_phase_samples == 0) link_markers(run);
  ++run.par.n_phase_samples;
  const size_t n = run.obs.size();
  const i8vector& first = run.mrkrlcs[0].oric;  // 4: the plant has no marker data
  // Marker by marker, plants in order: every array is read front to back.
  for (const ChromRecord& c : run.chr) {
    if (!c.included || c.first_marker < 0) continue;
    for (int k = c.first_marker; k <= c.last_marker; ++k) {
      MarkerLocus& L = run.mrkrlcs[sz(k)];
      for (size_t i = 0; i < n; ++i) {
        int next = L.phase_index[i];
        if (next < 0 || L.heho[i] != 1 || first[i] == 4) continue;
        const bool o = L.phase2[i] < L.phase1[i];
        const MarkerLocus* N = &run.mrkrlcs[sz(next)];
        if ((N->phase2[i] < N->phase1[i]) == o) ++L.phase_count[i];
        for (size_t m = 0; m < sz(kLinks); ++m) {
          if ((N->phase2[i] < N->phase1[i]) == o) ++L.haplo_counts[m][i];
          next = N->phase_index[i];
          if (next < 0) break;
          N = &run.mrkrlcs[sz(next)];
        }
      }
    }
  }
}

namespace {

// Working state of the most probable haplotypes of one individual, reused
// from individual to individual.
struct HaplotypeWork {
  std::vector<std::int8_t> saved1, saved2, hap1, hap2, chromphase;
  std::vector<double> mxprob;
  std::vector<float> link_t;  // [marker * kLinks + link], -1 without a value
  std::vector<int> link_to;   // [marker * kLinks + link], -1 without a link
  std::vector<int> flag;      // per group: 0-based marker of the first decided link, -1 none
  void size(size_t nm, size_t ng) {
    for (auto* v : {&saved1, &saved2, &hap1, &hap2, &chromphase}) v->assign(nm, 0);
    mxprob.assign(nm, 0.0);
    link_t.assign(nm * kLinks, -1.0f);
    link_to.assign(nm * kLinks, -1);
    flag.assign(ng, -1);
  }
};

struct HaplotypeFiles {
  CheckedOutFile lockednew, mhap;
  mk::MarkerLog* log = nullptr;
  bool first = true;
  std::string date;
};

std::string allele_text(const Run& run, int k, int code) { return StringMarkerAllele(run, k, code); }

// Origin text of the lockedphases.new origin line: digit, "s" (ambiguous)
// or "-" (unknown).
std::string origin_mark(const Run& run, int k, int i, int h) {
  const MarkerOrigins& o = run.mrkrlcs2[sz(k)];
  const int g = h == 0 ? o.gpo1[sz(i)] : o.gpo2[sz(i)];
  if (run.mrkrlcs[sz(k)].oric[sz(i)] == 2) return "s";
  if (g < 9) return strfmt("%d", g);
  return "-";
}

void PrintLockedPhases2FILE(Run& run, int i, const HaplotypeWork& w, HaplotypeFiles& f) {
  const std::vector<int> groups = included_groups(run);
  const int nm = static_cast<int>(run.mrkrlcs.size());
  const std::string& name = run.obs[sz(i)].name;
  const int length = run.par.iteration + 1;
  if (f.first) {
    f.first = false;
    std::ostream& o = f.lockednew;
    o << "\n;MOST PROBABLE MARKER HAPLOTYPES" << strfmt(" (blockwise max=%d)", kLinks)
      << strfmt("\n; date    :   %s", f.date.c_str()) << strfmt("\n; length  :   %d", length) << "\n;"
      << "\n; mxprob = max probability of linkage phase with any other locus"
      << "\n; gporig = grandparental origin (if known)"
      << "\n; 0 -> 1st grandparent\n; 1 -> 2nd grandparent\n"
      << "\n;";
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      for (int k = c.first_marker; k <= c.last_marker; ++k) o << strfmt("  %s", run.mrkrlcs[sz(k)].name.c_str());
      o << " | ";
    }
    std::ostream& h = f.mhap;
    h << ";MOST PROBABLE MARKER HAPLOTYPES" << strfmt(" (blockwise max=%d)", kLinks)
      << strfmt("\n; date    :   %s", f.date.c_str()) << strfmt("\n; length  :   %d", length) << "\n;"
      << "\n; hap1 = 1st haplotype; if parents known: from 1st parent; otherwise arbitrary!"
      << "\n; hap2 = 2nd haplotype; if parents known: from 2nd parent; otherwise arbitrary!"
      << "\n;   ,values for hap1 & hap2 are alleles;"
      << "\n;   ,value '-' indicates missing"
      << "\n; gpo1 = grandparental origin of 1st haplotype allele"
      << "\n; gpo2 = grandparental origin of 2nd haplotype allele"
      << "\n;  ,values for gpo1 & gpo2 are segregation indicators and include"
      << "\n;  ,value '0'= copy 1st haplotype of parent"
      << "\n;  ,value '1'= copy 2nd haplotype of parent"
      << "\n;  ,value 's'= ambiguous as parent(s) and offspring identical heterozygous gtp"
      << "\n;  ,value '-'= no information as parental gtp homozygous or missing"
      << "\n; prob = probability of haplotype for a marker"
      << "\n;  ,values may range from 0.5 to 1.0"
      << "\n;  ,value '-'= no information as gtp homozygous or missing";
    h << strfmt("\n%s,", "mchr");
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      for (int k = c.first_marker; k <= c.last_marker; ++k) h << strfmt(",%d", g + 1);
    }
    h << strfmt("\n%s,", "mpos");
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      for (int k = c.first_marker; k <= c.last_marker; ++k) {
        const MarkerLocus& L = run.mrkrlcs[sz(k)];
        h << strfmt(",%.3lf", (L.genome_pos - 100.0 * (L.group + 1)) * 100.0);
      }
    }
    h << strfmt("\n%s,%s", "ID", "VAR");
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      for (int k = c.first_marker; k <= c.last_marker; ++k) h << strfmt(",%s", run.mrkrlcs[sz(k)].name.c_str());
    }
    f.log->put("\n\n\n;MOST PROBABLE MARKER HAPLOTYPES" + strfmt(" (blockwise max=%d)", kLinks) +
               strfmt("\n; date    :   %s", f.date.c_str()) + strfmt("\n; length  :   %d", length) +
               "\n; Info per individual on 4 lines"
               "\n;   line 1: book-keeping"
               "\n;   line 2: phase probability "
               "\n;   line 3: haplotype 1"
               "\n;   line 4: haplotype 2"
               "\n; == File 'mhaplotypes.csv' more user-friendly on sorting & filtering! ==\n");
  }

  // lockedphases.new: the phases, then the phase probabilities and origins as
  // comment lines, so that the file reads back as lockedphases.dat.
  std::string a = strfmt("\n %-31s ", name.c_str());
  std::string b = strfmt("\n;%-31s", "mxprob");
  std::string c = strfmt("\n;%-31s", "gporig");
  for (int g : groups) {
    const ChromRecord& r = run.chr[sz(g)];
    a += "  ";
    b += "  ";
    c += "  ";
    for (int k = r.first_marker; k <= r.last_marker; ++k) {
      const MarkerLocus& L = run.mrkrlcs[sz(k)];
      a += strfmt("%3s", allele_text(run, k, L.phase1[sz(i)]).c_str()) +
           strfmt(" %-3s ", allele_text(run, k, L.phase2[sz(i)]).c_str());
      b += strfmt(" %6.2lf ", w.mxprob[sz(k)]);
      c += strfmt("   %s", origin_mark(run, k, i, 0).c_str()) + strfmt("/%s  ", origin_mark(run, k, i, 1).c_str());
    }
  }
  f.lockednew << a << b << c;

  // mhaplotypes.csv: five rows per individual.
  std::string rows[5];
  const char* labels[5] = {"hap1", "hap2", "gpo1", "gpo2", "prob"};
  for (int r = 0; r < 5; ++r) rows[r] = "\n" + name + "," + labels[r];
  for (int g : groups) {
    const ChromRecord& r = run.chr[sz(g)];
    for (int k = r.first_marker; k <= r.last_marker; ++k) {
      const MarkerLocus& L = run.mrkrlcs[sz(k)];
      const std::string texts[4] = {allele_text(run, k, L.phase1[sz(i)]), allele_text(run, k, L.phase2[sz(i)]),
                                    origin_mark(run, k, i, 0), origin_mark(run, k, i, 1)};
      for (int j = 0; j < 4; ++j) {
        rows[j] += ',';
        rows[j] += texts[j];
      }
      if (!heterozygous(L, i))
        rows[4] += ",-";
      else
        rows[4] += strfmt(",%.3lf", w.mxprob[sz(k)] < 0.0 ? 0.5 : 0.5 * (1.0 + w.mxprob[sz(k)]));
    }
  }
  for (const std::string& r : rows) f.mhap << r;

  // marker.log.
  std::string t = strfmt("\n\n%s\n", name.c_str());
  if (nm <= 4) {
    const IndivRecord& rec = run.obs[sz(i)];
    if (rec.parent1 > 0) {
      t += strfmt("\n  %-20s", run.obs[sz(rec.parent1 - 1)].name.c_str());
      t += strfmt("\n  %-20s", rec.inbred_source > 0 ? run.obs[sz(rec.inbred_source - 1)].name.c_str() : "-");
    }
    t += "\n";
    for (int side = 0; side < 2; ++side) {
      for (int g : groups) {
        const ChromRecord& r = run.chr[sz(g)];
        t += " | ";
        for (int k = r.first_marker; k <= r.last_marker; ++k) {
          const MarkerLocus& L = run.mrkrlcs[sz(k)];
          const int lo = std::min<int>(L.phase1[sz(i)], L.phase2[sz(i)]);
          const int hi = std::max<int>(L.phase1[sz(i)], L.phase2[sz(i)]);
          t += strfmt("%6s", allele_text(run, k, side == 0 ? lo : hi).c_str());
        }
      }
      t += "\n";
    }
    for (int g : groups) {
      const ChromRecord& r = run.chr[sz(g)];
      for (int k = r.first_marker; k <= r.last_marker; ++k) {
        t += strfmt("\n%9s", "");
        for (int e = r.first_marker; e < k; ++e) t += strfmt("%6s", " ");
        const int later = std::min(kLinks, r.last_marker - k);
        for (int j = 0; j < later; ++j) {
          const float p = w.link_t[sz(k * kLinks + j)];
          t += p >= 0.0f ? strfmt("%6.2f", static_cast<double>(p)) : strfmt("%6s", "-");
        }
      }
    }
    t += "\n";
  }
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const ChromRecord& r = run.chr[sz(groups[gi])];
    t += " | ";
    for (int k = r.first_marker; k <= r.last_marker; ++k) t += strfmt("%6d", w.chromphase[sz(k)]);
    const int fl = w.flag[sz(groups[gi])];
    t += fl >= 0 ? strfmt(" ; flaglocus [%d] %s", fl + 1, run.mrkrlcs[sz(fl)].name.c_str())
                 : std::string(" ; flaglocus N.A.");
  }
  t += "\n";
  for (int g : groups) {
    const ChromRecord& r = run.chr[sz(g)];
    t += " | ";
    for (int k = r.first_marker; k <= r.last_marker; ++k) t += strfmt("%6.2lf", w.mxprob[sz(k)]);
  }
  t += "\n";
  for (int side = 0; side < 2; ++side) {
    if (side == 1) t += "\n";
    for (int g : groups) {
      const ChromRecord& r = run.chr[sz(g)];
      t += " | ";
      for (int k = r.first_marker; k <= r.last_marker; ++k)
        t += strfmt("%6s", allele_text(run, k, side == 0 ? w.hap1[sz(k)] : w.hap2[sz(k)]).c_str());
    }
  }
  f.log->put(t);
}

// The most probable haplotypes of an individual agree with its parents in
// neither orientation: the phases the chain left are kept (and written), the
// origins that contradict a parent stay unknown. Genotyping errors or a wrong
// parent cause it; the run's results stand, so it is a warning.
void PrintWarningInconsistentPhase(Run& run, int i, int g, int order_a, int order_b) {
  oprintf(run.con(),
          "\nWARNING: the most probable haplotypes of individual [%d] %s on linkage group [%d] %s disagree with its"
          " parents either way round (at %d markers as sampled, at %d reversed)"
          "\n the phases the chain left are kept in lockedphases.new and mhaplotypes.csv; the origins that contradict"
          " a parent stay unknown. Scoring errors or a wrong parent cause this: with many such individuals check"
          " mconsistency.csv and the parents",
          i + 1, run.obs[sz(i)].name.c_str(), g + 1, run.chr[sz(g)].name.c_str(), order_a, order_b);
}

// Sets the phases of individual i on group g (order 0: phase1 = hap1,
// order 1: the reverse; order 2: the saved phases) and recomputes its
// origins there. Phases supplied as known keep their value. Returns the
// number of markers whose phases contradict the parents, counted where the
// phases are free to change.
int apply_order(Run& run, int i, const ChromRecord& c, const HaplotypeWork& w, int order, bool report) {
  int bad = 0;
  const bool parents = mk::first_parent(run, i) >= 0;
  for (int k = c.first_marker; k <= c.last_marker; ++k) {
    MarkerLocus& L = run.mrkrlcs[sz(k)];
    const bool fixed = L.locked[sz(i)] == 2;
    if (!fixed) {
      const size_t m = sz(k);
      L.phase1[sz(i)] = order == 0 ? w.hap1[m] : order == 1 ? w.hap2[m] : w.saved1[m];
      L.phase2[sz(i)] = order == 0 ? w.hap2[m] : order == 1 ? w.hap1[m] : w.saved2[m];
    }
    if (!parents) continue;
    const bool wrong = report ? (setgpori(run, k, i) ? (Errorsetgpori(run, k, i), true) : false) : setgpori(run, k, i);
    if (wrong && !fixed) ++bad;
  }
  return bad;
}

}  // namespace

void LockedPhases(Run& run) {
  const int n = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  const std::vector<int> groups = included_groups(run);
  const double samples = run.par.n_phase_samples > 0 ? run.par.n_phase_samples : 1.0;
  const bool have_counts = counted(run);
  const bool warn = run.par.lockMPhase != 0 && run.REDprint == 0;
  mk::MarkerLog log(run);
  HaplotypeWork w;
  w.size(sz(nm), run.chr.size());
  HaplotypeFiles files;
  files.log = &log;
  const bool print = run.REDprint != 1;
  if (print) {
    mk::open_report(files.lockednew, run.work_path("lockedphases.new"));
    mk::open_report(files.mhap, run.work_path("mhaplotypes.csv"));
    files.date = GetTimeDateString();
  }

  for (int i = 0; i < n; ++i) {
    const IndivRecord& rec = run.obs[sz(i)];
    // 1. Links and their probabilities.
    for (int k = 0; k < nm; ++k) {
      const MarkerLocus& L = run.mrkrlcs[sz(k)];
      w.saved1[sz(k)] = L.phase1[sz(i)];
      w.saved2[sz(k)] = L.phase2[sz(i)];
      w.chromphase[sz(k)] = 0;
      w.mxprob[sz(k)] = heterozygous(L, i) ? -1.0 : 0.0;
      std::fill_n(w.link_t.begin() + static_cast<long>(k) * kLinks, kLinks, -1.0f);
      std::fill_n(w.link_to.begin() + static_cast<long>(k) * kLinks, kLinks, -1);
    }
    if (have_counts)
      for (int k = 0; k < nm; ++k) {
        const MarkerLocus& L = run.mrkrlcs[sz(k)];
        if (!heterozygous(L, i)) continue;
        int o = L.phase_index[sz(i)];
        for (int j = 0; j < kLinks && o >= 0; ++j) {
          const double t = L.haplo_counts[sz(j)][sz(i)] / samples;
          w.link_t[sz(k * kLinks + j)] = static_cast<float>(t);
          w.link_to[sz(k * kLinks + j)] = o;
          if (t <= kDecideHigh && t >= kDecideLow && warn)
            log.printf("\nWARNING Ind [%d] %s, Lcs [%d] %s, Lcs [%d] %s, Ambiguous Prob %.5lf", i + 1, rec.name.c_str(),
                       k + 1, L.name.c_str(), o + 1, run.mrkrlcs[sz(o)].name.c_str(), t);
          const double d = std::fabs(2.0 * t - 1.0);
          w.mxprob[sz(k)] = std::max(w.mxprob[sz(k)], d);
          w.mxprob[sz(o)] = std::max(w.mxprob[sz(o)], d);
          o = run.mrkrlcs[sz(o)].phase_index[sz(i)];
        }
      }

    // 2. Chromosome phase per linkage group.
    for (int g : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      int& flag = w.flag[sz(g)];
      flag = -1;
      for (int k = c.first_marker; k <= c.last_marker; ++k)
        for (int j = 0; j < kLinks; ++j) {
          const int o = w.link_to[sz(k * kLinks + j)];
          if (o < 0) break;
          const double t = w.link_t[sz(k * kLinks + j)];
          const int rel = t > kDecideHigh ? 1 : (t < kDecideLow ? -1 : 0);
          if (rel == 0) continue;
          std::int8_t& pk = w.chromphase[sz(k)];
          if (pk == 0) {
            if (flag < 0) {
              flag = k;
            } else {
              log.printf("\nWARNING : additional flaglocus (unlinked to previous)\n Individual [%d]  %s", i + 1,
                         rec.name.c_str());
              log.printf("\n original flaglcs lcs nxtlcs %d %d %d", flag + 1, k + 1, o + 1);
            }
            pk = 1;
          }
          std::int8_t& po = w.chromphase[sz(o)];
          const int want = pk * rel;
          if (po == 0) {
            po = static_cast<std::int8_t>(want);
          } else if (po != want) {
            log.printf("\nWARNING\n Individual [%d]  %s\n flaglcs lcs nxtlcs %d %d %d", i + 1, rec.name.c_str(),
                       flag + 1, k + 1, o + 1);
            log.printf("\n phase[lcs][ic]=%d\n chromphase[flaglcs]=%d\n chromphase[lcs]=%d\n chromphase[nxtlcs]=%d",
                       rel, w.chromphase[sz(flag)], pk, po);
          }
        }
    }

    // 3. Locking.
    const int p1 = mk::first_parent(run, i), p2 = mk::second_parent(run, i);
    // In the IBD mode later positions go on sampling every phase: the step
    // reports the most probable haplotypes but neither locks nor re-orients.
    const bool report_only = run.par.model.indicQTL == 2;
    if (run.par.lockMPhase != 0 && !report_only)
      for (int k = 0; k < nm; ++k) {
        MarkerLocus& L = run.mrkrlcs[sz(k)];
        if (L.locked[sz(i)] != 0) continue;
        if (p1 < 0 || L.oric[sz(p1)] == 4 || (p2 >= 0 && L.oric[sz(p2)] == 4)) L.locked[sz(i)] = 1;
      }

    // 4. Haplotypes.
    for (int k = 0; k < nm; ++k) {
      const int a = w.saved1[sz(k)], b = w.saved2[sz(k)];
      const auto lo = static_cast<std::int8_t>(std::min(a, b)), hi = static_cast<std::int8_t>(std::max(a, b));
      const bool larger_first = w.chromphase[sz(k)] == -1;
      w.hap1[sz(k)] = larger_first ? hi : lo;
      w.hap2[sz(k)] = larger_first ? lo : hi;
    }

    // 5. Orientation per group against the parents.
    for (int g : report_only ? std::vector<int>{} : groups) {
      const ChromRecord& c = run.chr[sz(g)];
      if (p1 < 0) {
        apply_order(run, i, c, w, 0, false);
        continue;
      }
      const int bad_a = apply_order(run, i, c, w, 0, false);
      const int bad_b = apply_order(run, i, c, w, 1, false);
      if (bad_b == 0) continue;
      if (bad_a == 0) {
        apply_order(run, i, c, w, 0, false);
        continue;
      }
      PrintWarningInconsistentPhase(run, i, g, bad_a, bad_b);
      // The phases the chain left may contradict the parents as well: they
      // are kept, and the contradicting origins stay unknown.
      if (const int kept_bad = apply_order(run, i, c, w, 2, true); kept_bad > 0)
        oprintf(run.con(), "\n (the phases the chain left contradict the parents too, at %d markers)", kept_bad);
    }

    // 6. Reports.
    if (print) PrintLockedPhases2FILE(run, i, w, files);
  }
}

}  // namespace morvane
