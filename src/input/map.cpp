// Map file: linkage groups, marker positions and weights, prior masses of QTL
// positions, and the proposal window table of the QTL position sampler.

#include <fstream>
#include <string>
#include <unordered_map>

#include "input/input.h"
#include "input/input_text.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"

namespace morvane {

namespace {


// A group keyword is any non-empty prefix of "chrom" or "group", or a word
// whose first five letters spell one of them.
bool group_keyword(const std::string& lower) {
  // Compares the first min(length, 5) letters: "chr" and "chromosome" match "chrom", "gr" matches
  // "group", and "grp" matches neither.
  size_t n = lower.size() < 5 ? lower.size() : 5;
  if (n == 0) return false;
  return lower.compare(0, n, std::string("chrom"), 0, n) == 0 || lower.compare(0, n, std::string("group"), 0, n) == 0;
}

// Names seen so far with their line, for the duplicate check.
void require_unique(std::unordered_map<std::string, int>& seen, std::string_view name, int line, const char* what,
                    const std::string& file) {
  // emplace keeps the first line seen, so on a repeat at->second gives the earlier line for the
  // message.
  auto [at, added] = seen.emplace(str(name), line);
  if (!added)
    fatal("\nERROR: %s name '%s' appears twice in map file %s: lines %d and %d"
          "\n give each %s its own name aborting\n",
          what, str(name).c_str(), file.c_str(), at->second, line, what);
}

// "M1 15,5": a position with a decimal comma splits into a position and a
// weight. Caught when a single comma separates them while the name and the
// position are not comma-separated (a comma-separated map uses commas
// throughout).
bool decimal_comma(const std::vector<std::string_view>& items) {
  // gap returns the raw text between item k and item k + 1, relying on both being views into the
  // same line.
  auto gap = [&](size_t k) {
    const char* from = items[k].data() + items[k].size();
    return std::string_view(from, static_cast<size_t>(items[k + 1].data() - from));
  };
  // "M1 15,5": the gaps are " " and ",", so this is true. "M1,15,5" has "," as its first gap and
  // is taken as a comma-separated map; "M1 15, 5" has ", " as its second gap and is not caught.
  return items.size() == 3 && gap(1) == "," && gap(0) != ",";
}

}  // namespace

// One pass over the cleaned lines reads each group's header and then exactly c.n_loci marker
// lines. The counts come from the run records, not from the file. Markers of excluded groups are
// checked but not stored. Ranges, exclusions and prior masses are derived afterwards from the
// stored markers.
void ReadMap(Run& run, double map_summary[2]) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  fprintdash(con, 1, 79, 1);
  oprintf(con, "READING MAP\n");
  const std::string path = run.work_path(par.mapfile);
  TextLines text;
  load_clean_lines_or_fail(path, text);
  const auto& lines = text.lines;
  oprintf(con, "\n%s\n", path.c_str());
  oprintf(con, "first_line\n%s\n", lines.empty() ? "" : str(lines.front()).c_str());
  oprintf(con, "last_line\n%s\n", lines.empty() ? "" : str(lines.back()).c_str());

  // chr is indexed directly by group number below, so it needs at least nchrom records.
  if (run.chr.size() < static_cast<size_t>(par.nchrom))
    fatal("\nERROR: %d linkage groups expected but only %d group records exist\n", par.nchrom,
          static_cast<int>(run.chr.size()));

  map_summary[0] = 0.0;
  map_summary[1] = 0.0;
  // Indexed by stored marker; a marker line without a third column keeps weight 1.
  std::vector<double> weight(run.mrkrlcs.size(), 1.0);
  std::vector<std::string_view> items;
  // li is one cursor shared by all groups: a group with too few marker lines makes the next header
  // be read as a marker line.
  size_t li = 0;  // next cleaned line
  size_t m = 0;   // next stored marker
  int dots = 0;
  int groups_with_markers = 0;
  std::unordered_map<std::string, int> group_names, marker_names;
  for (int g = 0; g < par.nchrom; ++g) {
    ChromRecord& c = run.chr[static_cast<size_t>(g)];
    // Header line.
    if (li >= lines.size())
      fatal(
          "\nERROR: map file %s ends before linkage group %d of %d"
          "\n expected a header line (chrom <name>) followed by %d marker lines aborting\n",
          par.mapfile.c_str(), g + 1, par.nchrom, c.n_loci);
    // A header must be exactly two items: the keyword and the group name.
    int n = split_items(lines[li], items);
    if (n != 2) {
      std::string msg = strfmt("\nL%d %s", text.line_no[li], str(lines[li]).c_str());
      for (int k = 0; k < n; ++k) msg += strfmt("[%d]%s", k, str(items[static_cast<size_t>(k)]).c_str());
      msg += strfmt("\nerror number of columns in %s: %d vs. %d", par.mapfile.c_str(), n, 2);
      // A marker line where a group header belongs: say what the header is.
      bool header_like = false;
      if (n > 0) {
        std::string first;
        lowercasestring(first, str(items[0]));
        // The hint about the header form is added only when the first item is not a keyword;
        // "group" alone, for instance, gets just the column count.
        header_like = group_keyword(first);
      }
      if (!header_like)
        msg += strfmt("\n line %d of %s: a linkage group starts with a line 'group <name>' (or 'chrom <name>')",
                      text.line_no[li], par.mapfile.c_str());
      msg += " aborting\n";
      throw FatalError(msg);
    }
    std::string lower;
    // changed is only echoed in the error message.
    int changed = lowercasestring(lower, str(items[0]));
    if (!group_keyword(lower))
      fatal("\nincorrect name in mapfile: %s(%d)\n line %d of %s: a linkage group starts with a line"
            " 'group <name>' (or 'chrom <name>') aborting\n",
            str(items[0]).c_str(), changed, text.line_no[li], par.mapfile.c_str());
    // The group name is checked for UTF-8 and length, then for uniqueness; a duplicate reports
    // both line numbers.
    CheckName(items[1], "linkage group name", par.mapfile, text.line_no[li]);
    require_unique(group_names, items[1], text.line_no[li], "linkage group", par.mapfile);
    c.name = str(items[1]);
    ++li;

    // Marker lines.
    bool first = true;
    double previous_cm = 0.0;
    std::string previous_name;
    for (int k = 0; k < c.n_loci; ++k, ++li) {
      if (li >= lines.size())
        fatal(
            "\nERROR: map file %s ends early in linkage group %d (%s)"
            "\n %d of %d marker lines found aborting\n",
            par.mapfile.c_str(), g + 1, c.name.c_str(), k, c.n_loci);
      // Progress dots: a space after every 5th, two after every 10th and a line feed after every
      // 50th.
      ++dots;
      if (dots % 50 == 0)
        oprintf(con, ".\n");
      else if (dots % 10 == 0)
        oprintf(con, ".  ");
      else if (dots % 5 == 0)
        oprintf(con, ". ");
      else
        oprintf(con, ".");
      n = split_items(lines[li], items);
      // A marker line is a name, a position in cM and an optional weight.
      if (n < 2 || n > 3)
        fatal("\nerror number of columns in %s: %d\n%s aborting\n", par.mapfile.c_str(), n, str(lines[li]).c_str());
      if (decimal_comma(items))
        fatal("\nERROR: line %d of %s: position '%s,%s' has a decimal comma"
              "\n write %s.%s (a weight follows the position after a blank) aborting\n",
              text.line_no[li], par.mapfile.c_str(), str(items[1]).c_str(), str(items[2]).c_str(),
              str(items[1]).c_str(), str(items[2]).c_str());
      double pos_cm = 0.0;
      if (!parse_double(items[1], pos_cm)) {
        std::string lower_name;
        lowercasestring(lower_name, str(items[0]));
        // A two-item line starting with a group keyword where a marker belongs means this group
        // has fewer marker lines than n_loci, which the message says.
        if (n == 2 && group_keyword(lower_name))
          fatal(
              "\nERROR: linkage group %d (%s) in %s has %d marker lines, %d expected (mrkrC)"
              "\n line L%d looks like the header of the next group: %s aborting\n",
              g + 1, c.name.c_str(), par.mapfile.c_str(), k, c.n_loci, text.line_no[li],
              str(lines[li]).c_str());
        fatal(
            "\nError: map position is not a number\n check file %s\n linkage group %d\n marker locus %d"
            "\n map position %s aborting\n",
            par.mapfile.c_str(), g + 1, k + 1, str(items[1]).c_str());
      }
      if (pos_cm < 0.0)
        fatal(
            "\nError: negative map position NOT allowed\n check file %s\n linkage group %d\n marker locus %d"
            "\n map position %s aborting\n",
            par.mapfile.c_str(), g + 1, k + 1, str(items[1]).c_str());
      if (pos_cm >= kMaxMapPositionCM)
        fatal(
            "\nError: map position beyond %.0f cM NOT allowed\n check file %s\n linkage group %d\n marker locus %d"
            "\n map position %s aborting\n",
            kMaxMapPositionCM, par.mapfile.c_str(), g + 1, k + 1, str(items[1]).c_str());
      double w = 1.0;
      // The weight must be finite and at least 0; weight 0 marks an inner marker for exclusion
      // further down.
      if (n == 3 && (!parse_double(items[2], w) || w < 0.0))
        fatal(
            "\nError: marker weight must be a number >= 0\n check file %s\n linkage group %d\n marker locus %d"
            "\n weight %s aborting\n",
            par.mapfile.c_str(), g + 1, k + 1, str(items[2]).c_str());
      CheckName(items[0], "marker name", par.mapfile, text.line_no[li]);
      require_unique(marker_names, items[0], text.line_no[li], "marker", par.mapfile);
      // Markers must be listed in map order: a position below the previous
      // one would give the interval between them a negative length and prior
      // mass.
      if (k > 0 && pos_cm < previous_cm)
        fatal(
            "\nError: map positions must not decrease within a linkage group\n check file %s\n linkage group %d"
            "\n marker locus %d\n map position %s"
            "\n marker %s at %s cM (line %d of %s) comes after marker %s at %g cM:"
            "\n list the markers of a linkage group in increasing map position aborting\n",
            par.mapfile.c_str(), g + 1, k + 1, str(items[1]).c_str(), str(items[0]).c_str(), str(items[1]).c_str(),
            text.line_no[li], par.mapfile.c_str(), previous_name.c_str(), previous_cm);
      // The order check also covers groups that are excluded and not stored.
      previous_cm = pos_cm;
      previous_name = str(items[0]);
      // m and weight advance only for included groups, so the stored markers of each included
      // group are contiguous.
      if (!c.included) continue;
      if (m >= run.mrkrlcs.size())
        fatal("\nERROR: more marker loci on included groups than the %d marker records\n",
              static_cast<int>(run.mrkrlcs.size()));
      MarkerLocus& mk = run.mrkrlcs[m];
      mk.name = str(items[0]);
      mk.group = g;
      // Group index g = 1 with a marker at 35 cM gives 200 + 0.35 = 200.35; the fraction part is
      // in Morgan.
      mk.genome_pos = 100.0 * (g + 1) + pos_cm / 100.0;
      weight[m] = w;
      // first is reset for each group, so m - 1 in the else branch is always a marker of the same
      // group, and only distances inside a group enter the summary.
      if (first) {
        c.first_marker = static_cast<int>(m);
        ++groups_with_markers;
        first = false;
      } else {
        map_summary[0] += mk.genome_pos - run.mrkrlcs[m - 1].genome_pos;
        map_summary[1] += 1.0;
      }
      ++m;
    }
  }
  // Extra lines only raise a warning.
  if (li < lines.size())
    oprintf(con, "\nWARNING: %d lines after the last linkage group in %s are ignored",
            static_cast<int>(lines.size() - li), par.mapfile.c_str());

  // Group ranges and the genome length.
  par.genome_length = 0.0;
  for (int g = 0; g < par.nchrom; ++g) {
    ChromRecord& c = run.chr[static_cast<size_t>(g)];
    // Groups with no stored marker keep their range fields untouched and add nothing to the genome
    // length.
    if (!c.included || c.n_loci <= 0 || c.first_marker < 0) continue;
    // Valid because a group's stored markers are consecutive in mrkrlcs.
    c.last_marker = c.first_marker + c.n_loci - 1;
    c.first_pos = run.mrkrlcs[static_cast<size_t>(c.first_marker)].genome_pos;
    c.last_pos = run.mrkrlcs[static_cast<size_t>(c.last_marker)].genome_pos;
    // The group offset cancels, so the length is in Morgan: 200.05 to 200.85 gives 0.8.
    c.map_length = c.last_pos - c.first_pos;
    par.genome_length += c.map_length;
  }
  oprintf(con, "\n\nTotal genome length = %8.2lf Morgan", par.genome_length);
  // A QTL model needs a positive genome length.
  if (par.model.indicQTL != 0 && par.genome_length == 0.0)
    fatal("\n\nABORTION: No chromosomes available for QTL analysis");

  // Exclusion of markers by weight 0: an excluded inner marker keeps the
  // weight of the marker before it, so the prior density runs on over the gap.
  std::vector<int> excluded_list;
  for (int g = 0; g < par.nchrom; ++g) {
    const ChromRecord& c = run.chr[static_cast<size_t>(g)];
    if (!c.included || c.first_marker < 0) continue;
    const auto a = static_cast<size_t>(c.first_marker), b = static_cast<size_t>(c.last_marker);
    if (weight[a] == 0.0 || weight[b] == 0.0)
      fatal(
          "\n\nABORTION: Improper specification on Exclusion of Markers in map file"
          "\n Exclusion NOT allowed for first and last marker of a chromosome!%s",
          weight[a] == 0.0 ? strfmt("\n First marker on chromosome = %d", g + 1).c_str()
                           : strfmt("\n Last marker on chromosome = %d", g + 1).c_str());
    for (size_t i = a; i <= b; ++i) {
      MarkerLocus& mk = run.mrkrlcs[i];
      // The first and last markers are never excluded (checked above), so i - 1 always has its
      // map_weight set earlier in this loop. A run of excluded markers therefore all inherit the
      // weight of the last kept marker before them.
      if (i != a && i != b && weight[i] == 0.0) {
        mk.excluded = 1;
        mk.map_weight = run.mrkrlcs[i - 1].map_weight;
        excluded_list.push_back(static_cast<int>(i));
      } else {
        mk.excluded = 0;
        mk.map_weight = weight[i];
      }
    }
  }
  if (!excluded_list.empty()) {
    oprintf(con, "\n\nNEW option to exclude (few) markers in the analysis:");
    for (int i : excluded_list)
      oprintf(con, "\nExcluded: %d %s", i + 1, run.mrkrlcs[static_cast<size_t>(i)].name.c_str());
    oprintf(con, "\n NOTE:\nExclusion done by NON-informative marker scores\n=> monomorphic marker!");
  }

  // Prior mass of QTL positions: density over each interval proportional to
  // the weight of its left marker.
  double total = 0.0;
  // total is the sum over intervals of length times left-marker weight. For markers at 100.0,
  // 100.2 and 100.5 with weights 1, 1 and 1, it is 0.2 + 0.3 = 0.5.
  for (const ChromRecord& c : run.chr) {
    if (!c.included || c.first_marker < 0) continue;
    for (int i = c.first_marker; i < c.last_marker; ++i)
      total += (run.mrkrlcs[static_cast<size_t>(i) + 1].genome_pos - run.mrkrlcs[static_cast<size_t>(i)].genome_pos) *
               run.mrkrlcs[static_cast<size_t>(i)].map_weight;
  }
  oprintf(con, "\n\nTotal unnormalized prior mass QTL locations %.5lf", total);
  oprintf(con, "\nNormalized prior mass QTL location");
  for (ChromRecord& c : run.chr) {
    c.prior_mass = 0.0;
    if (!c.included || c.first_marker < 0) continue;
    // The last marker of a group starts no interval, so its map_weight is left undivided.
    for (int i = c.first_marker; i < c.last_marker; ++i) {
      MarkerLocus& mk = run.mrkrlcs[static_cast<size_t>(i)];
      // With total 0 (for example every group has a single marker) the weights stay as read, and
      // every prior_mass stays 0.
      if (total > 0.0) mk.map_weight /= total;
      // Continuing the example: 0.2 / 0.5 = 0.4 and 0.3 / 0.5 = 0.6, so when total > 0 the prior
      // masses of all groups sum to 1.
      c.prior_mass += (run.mrkrlcs[static_cast<size_t>(i) + 1].genome_pos - mk.genome_pos) * mk.map_weight;
    }
  }

  // The mean distance in Morgan; with no pairs it stays 0.
  if (map_summary[1] > 0.0) map_summary[0] /= map_summary[1];
  oprintf(con, "\n");
  oprintf(con, groups_with_markers == 1 ? "  %-3d chromosome " : "  %-3d chromosomes", groups_with_markers);
  oprintf(con, ", average distance %6.2f cM\n", 100.0 * map_summary[0]);
  for (int g = 0; g < par.nchrom; ++g) {
    const ChromRecord& c = run.chr[static_cast<size_t>(g)];
    oprintf(con, "chrom %-15s ", c.name.c_str());
    oprintf(con, c.included ? "%4d loci,  INcluded" : "%4d loci,  EXcluded", c.n_loci);
    oprintf(con, "   prior mass = %.3lf\n", c.prior_mass);
  }
}

// twinv[0..6] holds the probabilities of choosing each window, and twinv[7..13] holds the window
// widths as multiples of the mean marker distance d. The five used probabilities sum to 1, and the
// last two slots are 0. With d = 0.05 M the widths are 0.01, 0.015, 0.025, 0.05 and 0.1.
void WindowSamplingMap(Run& run, const double map_summary[2]) {
  const double d = map_summary[0];
  const double prob[7] = {0.3, 0.3, 0.2, 0.1, 0.1, 0.0, 0.0};
  const double win[7] = {0.2 * d, 0.3 * d, 0.5 * d, d, 2.0 * d, 0.0, 0.0};
  for (int k = 0; k < 7; ++k) {
    run.twinv[k] = prob[k];
    run.twinv[7 + k] = win[k];
  }
  if (run.par.maximQTL > 0) {
    // The table is appended to the check.log begun elsewhere.
    CheckedOutFile log(run.work_path("check.log"), true);
    log << "\n\nWINDOWS SAMPLING QTL MAP POSITION";
    for (int k = 0; k < 7; ++k) log << strfmt("\nP(twin)%8.2f\ttwin%10.4f", run.twinv[k], run.twinv[7 + k]);
  }
}

}  // namespace morvane
