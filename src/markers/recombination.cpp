// Recombination checks on the grandparental origins of marker alleles:
// observed against expected recombinants per marker, double recombinants
// (a marker whose origin differs from both informative neighbours), double
// crossovers over four loci, informative meioses and their chart data, and
// the deletion of double-recombinant genotypes.
#include <algorithm>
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

// Neighbours further apart than this (in Morgan) are not neighbours: the
// origins of markers that far apart are close to independent.
constexpr double kNeighbourReach = 1.0;
// Generations of selfing behind the fractions of an inbred population.
constexpr int kSelfingGenerations = 20;

const std::string kStar79(79, '*');

int origin(const Run& run, int k, int i, int h) {
  const MarkerOrigins& o = run.mrkrlcs2[sz(k)];
  return h == 0 ? o.gpo1[sz(i)] : o.gpo2[sz(i)];
}

// Scored at the marker with a known origin on side h.
bool informative(const Run& run, int k, int i, int h) {
  return run.mrkrlcs[sz(k)].heho[sz(i)] != 2 && origin(run, k, i, h) < 9;
}

double pos(const Run& run, int k) { return run.mrkrlcs[sz(k)].genome_pos; }

// Recombination fraction between two markers as the map predicts it for
// this population.
double map_fraction(const Run& run, int a, int b) {
  const double r = haldane(pos(run, a), pos(run, b));
  return run.par.inbred_population == 1 ? r_selfing(kSelfingGenerations, r) : r;
}

// Position of a marker within its linkage group, in centiMorgan.
double group_cm(const MarkerLocus& L) { return (L.genome_pos - 100.0 * (L.group + 1)) * 100.0; }

using mk::included_groups;

// Parent that passed side h of individual i (-1 unknown).
int side_parent(const Run& run, int i, int h) {
  return h == 0 ? mk::first_parent(run, i) : mk::second_parent(run, i);
}

const char* name_or_dash(const Run& run, int i) { return i >= 0 ? run.obs[sz(i)].name.c_str() : "-"; }

// Marks of one individual on one side while the double recombinants are
// collected: not informative, informative, or the recorded origin (0, 1) of
// a marker that belongs to a double-recombinant triplet.
constexpr std::int8_t kNotInformative = -1;
constexpr std::int8_t kInformative = 2;

}  // namespace

// Fills the per-marker counters of informative meioses and of observed and expected left, right
// and double recombinants, and lists the double-recombinant cases in dr. For each side h and each
// individual it takes the informative markers of every included group in order. It tests each
// marker against its nearest informative neighbours within kNeighbourReach and records in mark the
// origins of each marker that differs from both. A second walk over mark forms triplets from these
// records and writes them to the CSV file and to dr.
void ObsExpRecombinants(Run& run, DoubleRecombinants& dr) {
  const int n = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  const std::vector<int> groups = included_groups(run);
  const bool inbred = run.par.inbred_population == 1;
  mk::MarkerLog log(run);
  // Only the cases of this call are listed, so DeleteDoubleRecombinants sees no entries from an
  // earlier iteration.
  dr.individual.clear();
  dr.marker.clear();
  // The counters below are accumulated with += and ++, so they are reset here; otherwise a second
  // call would add to the first.
  for (MarkerLocus& L : run.mrkrlcs) {
    L.rec_n = {};
    L.rec_obs_double = L.rec_obs_left = L.rec_obs_right = {};
    L.rec_exp_double = L.rec_exp_left = L.rec_exp_right = {};
  }

  log.put("\n\n\n" + mk::kDash79 + "\nRECOMBINANT MARKER GENOTYPES" + strfmt("  (%d)", run.par.iteration + 1) + "\n" +
          mk::kDash79 + "\n" + kStar79);
  log.put(
      "\nExplanation DOUBLE RECOMBINANT CASES:"
      "\n IND   : name of individual"
      "\n H     : homologue (0=1st, 1=2nd)"
      "\n Mx1   : id of 1st marker locus within triplet"
      "\n Mx2   : id of 2nd marker locus within triplet"
      "\n Mx3   : id of 3rd marker locus within triplet"
      "\n SI1   : segregation indicator at 1st locus"
      "\n SI2   : segregation indicator at 2nd locus"
      "\n SI3   : segregation indicator at 3rd locus"
      "\n E(dr) : E(Double Recombinant|linkage map)"
      "\nFormat:");
  log.printf("\n%21s,H (Mx1  Mx2  Mx3  [SI1SI2SI3]   E(dr)", "IND");
  log.put("\n" + kStar79 + "\n");

  CheckedOutFile csv;
  mk::open_report(csv, run.work_path("DoubleRecomb.csv"));
  csv << "prevSI,currSI,nextSI,prevlcs,currlcs,nextlcs"
      << ",prevName,currName,nextName,ID,HOM,PAR\n";

  // One mark per marker, refilled with kNotInformative for every individual and side, so marks
  // never carry over between individuals.
  std::vector<std::int8_t> mark(sz(nm));
  std::vector<int> seq;  // informative markers of one group, in map order
  seq.reserve(sz(nm));
  std::string pattern;
  int dr_lines = 0;
  // The outer loop runs over the sides, so the pattern text collects every individual of side 0
  // and is logged before side 1 starts.
  for (int h = 0; h < 2; ++h) {
    pattern.clear();
    for (int i = 0; i < n; ++i) {
      std::fill(mark.begin(), mark.end(), kNotInformative);
      for (int g : groups) {
        const ChromRecord& c = run.chr[sz(g)];
        seq.clear();
        for (int k = c.first_marker; k <= c.last_marker; ++k)
          if (informative(run, k, i, h)) seq.push_back(k);
        const int ns = static_cast<int>(seq.size());
        for (int j = 0; j < ns; ++j) {
          const int k = seq[sz(j)];
          MarkerLocus& L = run.mrkrlcs[sz(k)];
          const int s = origin(run, k, i, h);
          // Each informative marker counts one meiosis on side h, whether or not it has
          // neighbours.
          ++L.rec_n[sz(h)];
          if (mark[sz(k)] == kNotInformative) mark[sz(k)] = kInformative;
          int left = -1, right = -1;
          // A neighbour is the adjacent informative marker, and only if it lies within reach. With
          // positions 100.2 and 101.5 the gap is 1.3 Morgan, so there is no right neighbour: it
          // adds 0 to the expected counts and no observed recombinant.
          if (j + 1 < ns && pos(run, seq[sz(j + 1)]) - pos(run, k) <= kNeighbourReach) right = seq[sz(j + 1)];
          if (j > 0 && pos(run, k) - pos(run, seq[sz(j - 1)]) <= kNeighbourReach) left = seq[sz(j - 1)];
          // A missing neighbour gives a fraction of 0, so the expected sums add nothing for that
          // side.
          const double rr = right >= 0 ? map_fraction(run, k, right) : 0.0;
          const double rl = left >= 0 ? map_fraction(run, left, k) : 0.0;
          L.rec_exp_right[sz(h)] += rr;
          L.rec_exp_left[sz(h)] += rl;
          const int e = right >= 0 ? origin(run, right, i, h) : -1;
          const int f = left >= 0 ? origin(run, left, i, h) : -1;
          if (left >= 0 && right >= 0) {
            // The expected double count adds the product of the two flanking fractions, as for two
            // independent intervals. For example, 0.1 * 0.2 adds 0.02.
            L.rec_exp_double[sz(h)] += rl * rr;
            if (s != f && s != e) {
              ++L.rec_obs_double[sz(h)];
              log.printf("\n %20s,%d (%-5d%-5d%-5d(%d%d%d) %8.3lf)", run.obs[sz(i)].name.c_str(), h, left + 1, k + 1,
                         right + 1, f, s, e, rl * rr);
              // Adds a blank line after every tenth case to break up the log.
              if (++dr_lines % 10 == 0) log.put("\n");
              // The origin of each marker of the triplet replaces its kInformative mark. A marker
              // shared by two triplets gets the same value twice, because its origin is fixed.
              mark[sz(left)] = static_cast<std::int8_t>(f);
              mark[sz(k)] = static_cast<std::int8_t>(s);
              mark[sz(right)] = static_cast<std::int8_t>(e);
            }
          }
          // Left and right recombinants are counted at every marker with that neighbour,
          // independently of the double test above.
          if (right >= 0 && s != e) ++L.rec_obs_right[sz(h)];
          if (left >= 0 && s != f) ++L.rec_obs_left[sz(h)];
        }
      }

      // Triplets of consecutive recorded markers. An informative marker
      // without a recorded origin breaks the run, and so does a gap beyond
      // the neighbour reach: markers that far apart never form a triplet.
      const int parent = side_parent(run, i, h);
      // Individuals without a first parent get neither triplets nor a pattern line.
      if (mk::first_parent(run, i) < 0) continue;
      if (log.on()) pattern += "\n";
      for (int g : groups) {
        const ChromRecord& c = run.chr[sz(g)];
        seq.clear();
        for (int k = c.first_marker; k <= c.last_marker; ++k) {
          const std::int8_t m = mark[sz(k)];
          if (m == kNotInformative) continue;
          // A run holds only consecutive recorded markers. Any plain informative marker between
          // them, or a gap beyond the reach, starts a new run.
          if (m == kInformative || (!seq.empty() && pos(run, k) - pos(run, seq.back()) > kNeighbourReach)) seq.clear();
          if (m == kInformative) continue;
          seq.push_back(k);
          const size_t q = seq.size();
          if (q < 3) continue;
          // The last three markers of the run form the triplet, so a run of five recorded marks is
          // tested three times.
          const int a = seq[q - 3], b = seq[q - 2], d = seq[q - 1];
          const int oa = mark[sz(a)], ob = mark[sz(b)], od = mark[sz(d)];
          // With marks 0,1,0,1,0 all three windows qualify: (0,1,0), (1,0,1) and (0,1,0). Each
          // window writes a CSV line and adds its middle marker to dr.
          if (ob == oa || ob == od) continue;
          csv << strfmt("%d,%d,%d", oa, ob, od) << strfmt(",%d,%d,%d", a + 1, b + 1, d + 1)
              << strfmt(",%s,%s,%s", run.mrkrlcs[sz(a)].name.c_str(), run.mrkrlcs[sz(b)].name.c_str(),
                        run.mrkrlcs[sz(d)].name.c_str())
              << strfmt(",%s,%d,%s\n", run.obs[sz(i)].name.c_str(), h, name_or_dash(run, parent));
          // Individual and marker are stored 1-based; DeleteDoubleRecombinants subtracts 1 again
          // and treats a non-positive entry as the end of the list.
          dr.individual.push_back(i + 1);
          dr.marker.push_back(b + 1);
        }
        if (log.on()) {
          pattern += "|";
          for (int k = c.first_marker; k <= c.last_marker; ++k) {
            const std::int8_t m = mark[sz(k)];
            // One character per marker of the group: '-' not informative, '.' informative without
            // a recorded triplet, or the recorded origin digit.
            pattern += m == kNotInformative ? '-' : (m == kInformative ? '.' : static_cast<char>('0' + m));
          }
        }
      }
      if (log.on()) pattern += " ; " + run.obs[sz(i)].name;
    }
    log.put("\nDOUBLE RECOMBINANT PATTERN\n");
    log.put(pattern);
  }
  csv.commit();
  // The tables below only go to the log, so there is nothing to do when it is off.
  if (!log.on()) return;

  log.put("\n" + kStar79);
  log.put(
      "\nExplanation OBSERVED vs. EXPECTED RECOMBINANTS:"
      "\nObs_COUNTS  : number of observed meiosis events"
      "\nObs_DOUBLE  : number of observed double recombinant events"
      "\nExp_DOUBLE  : number of expected double recombinant events"
      "\nObs_RIGHT   : number of observed right-sided recombinant events"
      "\nExp_RIGHT   : number of observed right-sided recombinant events"
      "\nObs_LEFT    : number of observed left-sided recombinant events"
      "\nExp_LEFT    : number of observed left-sided recombinant events");
  log.put("\n" + kStar79);
  // Each table row is a title and an accessor. All seven tables share the same loop over sides,
  // groups and markers.
  struct Block {
    const char* title;
    int (*value)(const MarkerLocus&, int);
  };
  const Block blocks[] = {
      {"\n\nObs_COUNTS", [](const MarkerLocus& L, int h) { return L.rec_n[sz(h)]; }},
      {"\n\nObs_DOUBLE", [](const MarkerLocus& L, int h) { return L.rec_obs_double[sz(h)]; }},
      {"\nExp_DOUBLE", [](const MarkerLocus& L, int h) { return static_cast<int>(L.rec_exp_double[sz(h)] + 0.499); }},
      {"\nObs_RIGHT", [](const MarkerLocus& L, int h) { return L.rec_obs_right[sz(h)]; }},
      {"\nExp_RIGHT", [](const MarkerLocus& L, int h) { return static_cast<int>(L.rec_exp_right[sz(h)] + 0.499); }},
      {"\nObs_LEFT", [](const MarkerLocus& L, int h) { return L.rec_obs_left[sz(h)]; }},
      {"\nExp_LEFT", [](const MarkerLocus& L, int h) { return static_cast<int>(L.rec_exp_left[sz(h)] + 0.499); }},
  };
  for (const Block& b : blocks) {
    std::string t = b.title;
    // An inbred population prints only the first homologue.
    for (int h = 0; h < (inbred ? 1 : 2); ++h) {
      t += "\n";
      for (int g : groups) {
        t += " | ";
        const ChromRecord& c = run.chr[sz(g)];
        for (int k = c.first_marker; k <= c.last_marker; ++k) t += strfmt(" %4d", b.value(run.mrkrlcs[sz(k)], h));
      }
    }
    log.put(t);
  }

  log.put(
      "\nN    : number of observed meiosis events"
      "\noDR  : number of observed double recombinant events"
      "\neDR  : number of expected double recombinant events"
      "\noLR  : number of observed left-sided recombinant events"
      "\neLR  : number of observed left-sided recombinant events"
      "\noRR  : number of observed right-sided recombinant events"
      "\neRR  : number of observed right-sided recombinant events"
      "\n1,2  : 1st or 2nd homologue"
      "\nsig  : significance, *** o>3*e, ** o>2*e, * o>1*e");
  std::string t = "\n\nMARKER RECOMBINANTS SUMMARY (LOCI)\n";
  for (int h = 1; h <= 2; ++h)
    t += strfmt(" %7s%d %5s%d %5s%d%5s %5s%d %5s%d %5s%d %5s%d", "N", h, "oDR", h, "eDR", h, "sig", "oLR", h, "eLR", h,
                "oRR", h, "eRR", h);
  for (int k = 0; k < nm; ++k) {
    const MarkerLocus& L = run.mrkrlcs[sz(k)];
    t += "\n";
    for (size_t h = 0; h < 2; ++h) {
      const double o = L.rec_obs_double[h], e = L.rec_exp_double[h];
      // The marks compare observed with expected doubles. With o = 7 and e = 2.0, 7 > 6 gives
      // three stars. With e = 0 any observed double gives three stars.
      const char* sig = o > 3.0 * e ? "  ***" : o > 2.0 * e ? "   **" : o > e ? "    *" : "     ";
      t += strfmt(" %8d", L.rec_n[h]) + strfmt(" %6d", L.rec_obs_double[h]) + strfmt(" %6.1lf", e) + sig +
           strfmt(" %6d", L.rec_obs_left[h]) + strfmt(" %6.1lf", L.rec_exp_left[h]) +
           strfmt(" %6d", L.rec_obs_right[h]) + strfmt(" %6.1lf", L.rec_exp_right[h]);
    }
    t += strfmt("    ; %12.4lf   %s", L.genome_pos, L.name.c_str());
  }
  log.put(t);
}

namespace {

// Finds two crossovers over four loci on each side of each individual with a known parent on that
// side. It walks all markers in index order as a small state machine: a run of origin a, then a
// run of origin b, then a marker whose origin is not b. For each hit it writes one CSV line with
// 0-based marker indices, origins, names and three Haldane fractions.
void four_loci(Run& run, const char* file, bool with_ambiguous) {
  CheckedOutFile out;
  mk::open_report(out, run.work_path(file));
  static const char* const kComments[] = {";R1.m0,RecEvent1-mrkrLeft",
                                          ";R1.m1,RecEvent1-mrkrRight",
                                          ";R2.m0,RecEvent2-mrkrLeft",
                                          ";R2.m1,RecEvent2-mrkrRight",
                                          ";R1.m0.si,RecEvent1-mrkrLeft-SegIndic",
                                          ";R1.m1.si,RecEvent1-mrkrRight-SegIndic",
                                          ";R2.m0.si,RecEvent2-mrkrLeft-SegIndic",
                                          ";R2.m1.si,RecEvent2-mrkrRight-SegIndic",
                                          ";R1.m0.name,RecEvent1-mrkrLeft-Name",
                                          ";R1.m1.name,RecEvent1-mrkrRight-Name",
                                          ";R2.m0.name,RecEvent2-mrkrLeft-Name",
                                          ";R2.m1.name,RecEvent2-mrkrRight-Name",
                                          ";ID,Individual-Name",
                                          ";HOM,Homologue",
                                          ";PAR,Parent-Name",
                                          ";R1.m0-R2.m0,Distance-LeftLeft",
                                          ";R1.m1-R2.m0,Length-DoubleRecInterval",
                                          ";R1.m1-R2.m1,Distance-RightRight"};
  // Each field description is written as a ';' line padded to 40 characters, ahead of the header
  // row.
  for (const char* c : kComments) out << strfmt("%-40s\n", c);
  out << "R1.m0,R1.m1,R2.m0,R2.m1,R1.m0.si,R1.m1.si,R2.m0.si,R2.m1.si"
      << ",R1.m0.name,R1.m1.name,R2.m0.name,R2.m1.name,ID,HOM,PAR,R1.m0-R2.m0,R1.m1-R2.m0,R1.m1-R2.m1";

  const int n = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < n; ++i) {
      const int P = side_parent(run, i, h);
      // Without a parent on side h there is no PAR name, so the individual is skipped.
      if (P < 0) continue;
      // 0: nothing yet; 1: first run (origin a, last marker m0); 2: second
      // run (origin b, markers m1..m2).
      int state = 0, a = -1, b = -1, m0 = -1, m1 = -1, m2 = -1, prev = -1;
      for (int k = 0; k < nm; ++k) {
        const int o = origin(run, k, i, h);
        if (o >= 9) continue;
        // When with_ambiguous is false, markers with oric 2 are passed over as if unscored.
        if (!with_ambiguous && run.mrkrlcs[sz(k)].oric[sz(i)] == 2) continue;
        // A gap beyond the reach, or a change of linkage group, restarts the search at this
        // marker; prev still moves on to it.
        if (prev >= 0 && (pos(run, k) - pos(run, prev) > kNeighbourReach ||
                          run.mrkrlcs[sz(k)].group != run.mrkrlcs[sz(prev)].group))
          state = 0;
        prev = k;
        if (state == 0) {
          a = o;
          m0 = k;
          state = 1;
        } else if (state == 1) {
          if (o == a) {
            m0 = k;
          } else {
            b = o;
            m1 = m2 = k;
            state = 2;
          }
        } else if (o == b) {
          m2 = k;
        } else {
          // Example: origins 0,0,1,1,0 at markers 0..4 give a=0, m0=1, b=1, m1=2, m2=3 and k=4.
          // The first crossover lies between markers 1 and 2, the second between markers 3 and 4.
          const MarkerLocus* M[4] = {&run.mrkrlcs[sz(m0)], &run.mrkrlcs[sz(m1)], &run.mrkrlcs[sz(m2)],
                                     &run.mrkrlcs[sz(k)]};
          out << strfmt("\n%d,%d,%d,%d,%d,%d,%d,%d", m0, m1, m2, k, a, b, b, o)
              << strfmt(",%s,%s,%s,%s", M[0]->name.c_str(), M[1]->name.c_str(), M[2]->name.c_str(), M[3]->name.c_str())
              << strfmt(",%s,%d,%s", run.obs[sz(i)].name.c_str(), h, run.obs[sz(P)].name.c_str())
              << strfmt(",%.3lf,%.3lf,%.3lf", haldane(M[0]->genome_pos, M[2]->genome_pos),
                        haldane(M[2]->genome_pos, M[1]->genome_pos), haldane(M[1]->genome_pos, M[3]->genome_pos));
          // After a hit the next marker starts a new first run, so k itself is never reused as the
          // start of a run.
          state = 0;
        }
      }
    }
}

}  // namespace

void DoubleRecombinantsFourLoci(Run& run) { four_loci(run, "DoubleRecombFour.csv", false); }

void DoubleAmbiguousRecombinantsFourLoci(Run& run) { four_loci(run, "DoubleAmbiguousRecombFour.csv", true); }

// Sets each listed genotype to missing, unless the user supplied its phase as known (locked 2).
// Its alleles and phases become 99 and heho becomes 2. The error code becomes 9 if the original
// genotype had a missing allele, otherwise 7. Both origins become 9. It does nothing unless
// run.par.DeleteDR is positive.
void DeleteDoubleRecombinants(Run& run, const DoubleRecombinants& dr) {
  if (run.par.DeleteDR <= 0 || dr.individual.empty()) return;
  int deleted = 0;
  // The two lists are read in step, up to the length of the shorter one.
  for (size_t e = 0; e < dr.individual.size() && e < dr.marker.size(); ++e) {
    const int i = dr.individual[e] - 1, k = dr.marker[e] - 1;
    if (i < 0 || k < 0) break;
    MarkerLocus& L = run.mrkrlcs[sz(k)];
    // Listed on both homologues, or already missing: one deletion. Phases
    // the user supplied as known stay.
    if (L.heho[sz(i)] == 2 || L.locked[sz(i)] == 2) continue;
    L.allele1[sz(i)] = L.allele2[sz(i)] = 99;
    L.phase1[sz(i)] = L.phase2[sz(i)] = 99;
    L.heho[sz(i)] = 2;
    L.error_code[sz(i)] = static_cast<std::int8_t>(L.orig_allele1[sz(i)] == 99 || L.orig_allele2[sz(i)] == 99 ? 9 : 7);
    set_origins(run, k, i, 9, 9);
    ++deleted;
  }
  if (deleted == 0) return;
  oprintf(run.con(), "\n\n\tDeletion of genotypes due to DOUBLE RECOMBINANTS (n=%d)", deleted);
  oprintf(run.con(), "\n\t\t(see CSV file '%s' for details)", "DoubleRecomb.csv");
}

// Counts, for every marker, ungenotyped and genotyped individuals split into founders, individuals
// with offspring and individuals without offspring. It also counts known origins per side, split
// by whether the individual has offspring, among individuals with oric 0 or 3. It stores the
// founder counts and the meiosis counts on the marker for PrintIMgch. M counts the individuals
// with a first parent.
void PrintMarkerMeioses(Run& run) {
  mk::console_banner(run, "INFORMATIVE MEIOSES COUNT");
  const int n = static_cast<int>(run.obs.size());
  const bool show = run.REDprint != 1;
  std::ostream& con = run.con();
  if (show) {
    con << "\n"
        << "\nmarkers                 ungenotyped        genotyped"
        << "       INFORMATIVE MEIOSES"
        << "\nlocus                  F    P    NP     F    P    NP"
        << "    P  w/gpori    NP w/ gpori";
  }
  mk::OffspringLists off;
  off.build(run);
  for (int k = 0; k < static_cast<int>(run.mrkrlcs.size()); ++k) {
    MarkerLocus& L = run.mrkrlcs[sz(k)];
    // A founder is counted in slot 0 and also in slot 1 or 2, so slots 1 and 2 together count
    // every individual of the class.
    int u[3] = {0, 0, 0}, g[3] = {0, 0, 0};  // founders, with offspring, without offspring
    L.im_parents = {};
    L.im_nonparents = {};
    for (int i = 0; i < n; ++i) {
      const bool typed = L.heho[sz(i)] != 2;
      const bool parent = off.has_offspring(i);
      int* c = typed ? g : u;
      if (mk::first_parent(run, i) < 0) ++c[0];
      ++c[parent ? 1 : 2];
      const int oc = L.oric[sz(i)];
      // Only individuals with oric 0 or 3 add informative meioses; any other value skips both
      // sides.
      if (oc != 0 && oc != 3) continue;
      for (int h = 0; h < 2; ++h)
        if (origin(run, k, i, h) < 9) ++(parent ? L.im_parents : L.im_nonparents)[sz(h)];
    }
    L.n_ungenotyped_founders = u[0];
    L.n_genotyped_founders = g[0];
    if (show)
      con << strfmt("\n%-20s", L.name.c_str()) << strfmt("%5d%5d%5d", u[0], u[1], u[2])
          << strfmt("  %5d%5d%5d", g[0], g[1], g[2]) << strfmt("   %5d %5d ", L.im_parents[0], L.im_parents[1])
          << strfmt("   %5d %5d", L.im_nonparents[0], L.im_nonparents[1]);
  }
  int M = 0;
  for (int i = 0; i < n; ++i)
    if (mk::first_parent(run, i) >= 0) ++M;
  oprintf(con, "\nNumber of potential informative meioses = %d", M);
  PrintIMgch(run, M);
}

// Writes genomeIM.csv with one row per marker of the included groups. The fractions and
// per-meiosis rates come from the rec_* counters of ObsExpRecombinants and the im_* counters and
// founder counts of PrintMarkerMeioses, so both must run first. Unless run.REDprint is 1, it also
// writes one .asc data file per group and the genomeIM.gch chart that reads them.
void PrintIMgch(Run& run, int M) {
  const bool inbred = run.par.inbred_population == 1;
  const int n = static_cast<int>(run.obs.size());
  const std::vector<int> groups = included_groups(run);
  // M is raised to at least 1, so the fractions stay finite when no individual has a first parent.
  const double meioses = std::max(1, M);

  // The six individual counts of every marker, as in the meioses table.
  mk::OffspringLists off;
  off.build(run);
  std::vector<std::array<int, 6>> counts(run.mrkrlcs.size());
  for (size_t k = 0; k < run.mrkrlcs.size(); ++k) {
    const MarkerLocus& L = run.mrkrlcs[k];
    std::array<int, 6>& c = counts[k];
    c.fill(0);
    for (int i = 0; i < n; ++i) {
      // Genotyped individuals use slots 3..5 and ungenotyped ones 0..2, in the order of the
      // uF..gFP columns.
      const int base = L.heho[sz(i)] != 2 ? 3 : 0;
      if (mk::first_parent(run, i) < 0) ++c[sz(base)];
      ++c[sz(base + (off.has_offspring(i) ? 1 : 2))];
    }
  }
  // For example, 30 meioses of parents plus 10 of non-parents with M = 80 gives 0.5.
  auto q_im = [&](const MarkerLocus& L, size_t h) { return (L.im_parents[h] + L.im_nonparents[h]) / meioses; };
  auto q_fa = [](const MarkerLocus& L) {
    const int all = L.n_genotyped_founders + L.n_ungenotyped_founders;
    // Without any founder the fraction is 0 instead of a division by zero.
    return all > 0 ? static_cast<double>(L.n_genotyped_founders) / all : 0.0;
  };
  // Rates per informative meiosis; a count of 0 divides by 1, so an empty marker prints its raw
  // value of 0.
  auto per_meiosis = [](double x, int count) { return x / std::max(1, count); };

  // Comment lines of the per-homologue columns: name stem and meaning.
  static const char* const kSide[][2] = {
      {"count", "number of informative meioses"},
      {"eDRp", "expected double recombinants per informative meiosis"},
      {"oDRp", "observed double recombinants per informative meiosis"},
      {"eLRp", "expected left-sided recombinants per informative meiosis"},
      {"oLRp", "observed left-sided recombinants per informative meiosis"},
      {"eRRp", "expected right-sided recombinants per informative meiosis"},
      {"oRRp", "observed right-sided recombinants per informative meiosis"}};
  CheckedOutFile csv;
  mk::open_report(csv, run.work_path("genomeIM.csv"));
  csv << "\n; comments can be inserted by using the semi-colon sign ';'"
      << "\n;\tshows fraction of Informative Meioses for each marker locus"
      << "\n;CHR,chromosome ID"
      << "\n;POS,linkage map in centiMorgan";
  if (inbred)
    csv << "\n;Q1_IM,fraction Informative Meioses";
  else
    csv << "\n;Q1_IMp1,fraction Informative Meioses 1st homologue"
        << "\n;Q1_IMp2,fraction Informative Meioses 2nd homologue";
  csv << "\n;Q1_FA,fraction known Founder Alleles"
      << "(from potential informative meioses)";
  for (int h = 1; h <= 2; ++h)
    for (const auto& line : kSide)
      csv << strfmt("\n;%s%d,%s %s homologue", line[0], h, line[1], h == 1 ? "1st" : "2nd");
  csv << "\n;oDR_T,observed double recombinants per informative meiosis, both homologues"
      << "\n;uF,ungenotyped founders"
      << "\n;uP,ungenotyped individuals with offspring"
      << "\n;uFP,ungenotyped individuals without offspring"
      << "\n;gF,genotyped founders"
      << "\n;gP,genotyped individuals with offspring"
      << "\n;gFP,genotyped individuals without offspring"
      << "\n;imP.p1,informative meioses of individuals with offspring 1st homologue"
      << "\n;imP.p2,informative meioses of individuals with offspring 2nd homologue"
      << "\n;imFP.p1,informative meioses of individuals without offspring 1st homologue"
      << "\n;imFP.p2,informative meioses of individuals without offspring 2nd homologue";
  csv << strfmt("\n%s", "LOCUS");
  const std::vector<std::string> head =
      inbred ? std::vector<std::string>{"CHR", "POS", "Q_IM", "Q_FA"}
             : std::vector<std::string>{"CHR", "POS", "Q_IMp1", "Q_IMp2", "Q_FA"};
  std::vector<std::string> cols = head;
  for (const char* c : {"cnt1", "eDRp1", "oDRp1", "eLRp1", "oLRp1", "eRRp1", "oRRp1", "cnt2", "eDRp2", "oDRp2",
                        "eLRp2", "oLRp2", "eRRp2", "oRRp2", "oDR_T", "uF", "uP", "uFP", "gF", "gP", "gFP", "imP.p1",
                        "imP.p2", "imFP.p1", "imFP.p2"})
    cols.emplace_back(c);
  for (const std::string& c : cols) csv << strfmt(",%s", c.c_str());
  for (int g : groups) {
    const ChromRecord& c = run.chr[sz(g)];
    for (int k = c.first_marker; k <= c.last_marker; ++k) {
      const MarkerLocus& L = run.mrkrlcs[sz(k)];
      // Writes POS as group_cm, which subtracts 100 Morgan per group index and converts to cM. For
      // example, group 0 at 100.25 gives 25 cM.
      csv << strfmt("\n%s", L.name.c_str()) << strfmt(",%s", c.name.c_str()) << strfmt(",%.5lf", group_cm(L))
          << strfmt(",%.2lf", q_im(L, 0));
      if (!inbred) csv << strfmt(",%.2lf", q_im(L, 1));
      csv << strfmt(",%.2lf", q_fa(L));
      for (size_t h = 0; h < 2; ++h) {
        const int cnt = L.rec_n[h];
        csv << strfmt(",%d", cnt);
        for (double x : {L.rec_exp_double[h], static_cast<double>(L.rec_obs_double[h]), L.rec_exp_left[h],
                         static_cast<double>(L.rec_obs_left[h]), L.rec_exp_right[h],
                         static_cast<double>(L.rec_obs_right[h])})
          csv << strfmt(",%.3lf", per_meiosis(x, cnt));
      }
      // oDR_T pools both homologues: 3 + 1 doubles over 40 + 40 meioses gives 0.050.
      csv << strfmt(",%.3lf", per_meiosis(L.rec_obs_double[0] + L.rec_obs_double[1], L.rec_n[0] + L.rec_n[1]));
      // The six counts follow in the order built above: uF, uP, uFP, gF, gP, gFP.
      for (int x : counts[sz(k)]) csv << strfmt(",%d", x);
      csv << strfmt(",%5d,%5d", L.im_parents[0], L.im_parents[1])
          << strfmt(",%5d,%5d", L.im_nonparents[0], L.im_nonparents[1]);
    }
  }
  csv.commit();
  // The chart files are left out when run.REDprint is 1; the CSV file is always written.
  if (run.REDprint == 1) return;

  // Chart data per linkage group and the chart definition that draws them.
  CheckedOutFile gch;
  mk::open_report(gch, run.work_path("genomeIM.gch"));
  gch << "\n; comments can be inserted by using the semi-colon sign ';'"
      << strfmt("\n; (Created by Morvane %s, %s)\n", kVersion, kVersionDate)
      << "\n; chart file to visualize the fraction of informative meioses per marker"
      << "\n; NOTE: Other files (with extension '.asc') are required\n"
      << "\n; format for linkage map specification "
      << "\n;\t- Group + name of Group      "
      << "\n;\t- markername + map position of marker "
      << "\n;\t\tstarting with 1st marker!!!            "
      << "\n;\t\t(distance = actual position!)";
  for (int g : groups) {
    const ChromRecord& c = run.chr[sz(g)];
    // Each group gets its own data file; the chart lines below refer to it by this name.
    const std::string data = "C" + c.name + "_IM.asc";
    std::string titles = strfmt("%8s", "MAP");
    // The titles skip CHR and POS and take the Q columns, Q_FA and the 14 per-homologue columns,
    // exactly the values each .asc row prints after MAP. For a non-inbred run that is cols[2] to
    // cols[18].
    for (size_t j = 2; j < head.size() + 14; ++j) titles += strfmt("%8s", cols[j].c_str());
    titles += strfmt("   %-20s", "LOCUS");
    CheckedOutFile asc;
    mk::open_report(asc, run.work_path(data));
    asc << "\n; MAP     = linkage map in centiMorgan";
    if (inbred)
      asc << "\n; Q_IM    = fraction informative meioses";
    else
      asc << "\n; Q_IMp1  = fraction informative meioses 1st homologue"
           << "\n; Q_IMp2  = fraction informative meioses 2nd homologue";
    asc << "\n; Q_FA    = fraction known founder alleles"
         << "\n; cnt1/2  = informative meioses of the 1st/2nd homologue"
         << "\n; eDRp, oDRp, eLRp, oLRp, eRRp, oRRp = expected and observed double, left-sided and right-sided"
         << "\n;           recombinants per informative meiosis (p1, p2: 1st and 2nd homologue)"
         << strfmt("\n;chromosome %s", c.name.c_str()) << "\n"
         << titles;
    for (int k = c.first_marker; k <= c.last_marker; ++k) {
      const MarkerLocus& L = run.mrkrlcs[sz(k)];
      // MAP is the same group position as POS in the CSV file, given with two decimals.
      asc << strfmt("\n%8.2lf", group_cm(L)) << strfmt(" %8.2lf", q_im(L, 0));
      if (!inbred) asc << strfmt(" %8.2lf", q_im(L, 1));
      asc << strfmt(" %8.2lf", q_fa(L));
      for (size_t h = 0; h < 2; ++h) {
        const int cnt = L.rec_n[h];
        asc << strfmt(" %8d", cnt);
        for (double x : {L.rec_exp_double[h], static_cast<double>(L.rec_obs_double[h]), L.rec_exp_left[h],
                         static_cast<double>(L.rec_obs_left[h]), L.rec_exp_right[h],
                         static_cast<double>(L.rec_obs_right[h])})
          asc << strfmt(" %8.2lf", per_meiosis(x, cnt));
      }
      asc << strfmt("   %-20s", L.name.c_str());
    }

    // Each group section lists its markers with their cM positions, followed by the graphs drawn
    // from the group's data file.
    gch << strfmt("\n\ngroup %s", c.name.c_str());
    for (int k = c.first_marker; k <= c.last_marker; ++k)
      gch << strfmt("\n%20s %6.1lf", run.mrkrlcs[sz(k)].name.c_str(), group_cm(run.mrkrlcs[sz(k)]));
    gch << "\ngraphs  H=1.0";
    if (inbred) {
      gch << strfmt("\n Q%sIM     %s  t=Q_IM   I C1 S2 L1 W", c.name.c_str(), data.c_str());
    } else {
      gch << strfmt("\n Q%sIMp1   %s  t=Q_IMp1 I C1 S2 L1 W", c.name.c_str(), data.c_str());
      gch << strfmt("\n Q%sIMp2   %s  t=Q_IMp2 I C3 S2 L1 W", c.name.c_str(), data.c_str());
    }
    gch << strfmt("\n Q%sFA     %s  t=Q_FA   I C2 S0 L1 W", c.name.c_str(), data.c_str());
    // The two double-recombinant graphs start with ';', so the chart reads them as comment lines.
    gch << strfmt("\n;Q%soDRp1  %s  t=oDRp1  I C4 S2 L1 W", c.name.c_str(), data.c_str());
    gch << strfmt("\n;Q%seDRp1  %s  t=eDRp1  I C5 S0 L3 W", c.name.c_str(), data.c_str());
  }
  // Fixed option sections close the chart file after all groups.
  gch << "\n\n[Chart Options]"
      << "\nVersion=22"
      << "\n\n[Page Setup]"
      << "\nPageOrientation=1"
      << "\n\n[QTLs&Graphs]"
      << "\nYaxisFontSize=5"
      << "\nYaxisLength=2500"
      << "\nShowLegend=1"
      << "\n\n[Loci]"
      << "\nLocusFontSize=5"
      << "\nDecimals=3";
}

}  // namespace morvane
