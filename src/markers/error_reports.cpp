// Reports of the consistency codes and the cleaned data file.
#include <fstream>
#include <sstream>

#include "markers/marker_common.h"
#include "markers/markers.h"
#include "numlib/format.h"
#include "numlib/outfile.h"

namespace morvane {

namespace {

// Converts a non-negative int index to size_t for vector indexing.
size_t sz(int i) { return static_cast<size_t>(i); }

// Each row of kCodes describes one consistency code. The row's index is the code value stored in
// MarkerLocus::error_code, so the order of kCodes must match those values.
struct CodeInfo {
  const char* symbol;
  const char* short_name;
  const char* meaning;      // legend text
  const char* csv_meaning;  // description in "mconsistency.csv"
};

const CodeInfo kCodes[10] = {
    {".", "OC", "observed & consistent", "observed & consistent"},
    {"&", "MA", "missing & augmented", "missing & augmented"},
    {"}", "OEA", "observed & error & augmented", "observed & deleted error & augmented"},
    {"]", "pnuA", "putative null-allele & augmented", "putative null-allele & augmented"},
    {"~", "pnuM", "putative null-allele & missing", "putative null-allele & missing"},
    {"-", "IM", "incomplete or fully missing", "incomplete & missing"},
    {"/", "OpE", "observed & putative error", "observed & putative error"},
    {"{", "OE", "observed & error", "observed & deleted error"},
    {"[", "pnuE", "putative null-allele & error", "putative null-allele & error"},
    {"#", "ME", "missing & error", "missing & error"},
};

// The eight summaries of "mconsistency.csv": which codes each one counts.
struct Summary {
  const char* name;
  // Holds up to three code values. Unused slots hold -9, which equals none of the codes 0 to 9, so
  // it never counts.
  int codes[3];
};
// For example, "SUM(}/)" counts codes 2 and 6, while "{" counts only code 7. The order of these
// entries fixes the order of the summary columns in the csv.
const Summary kSummaries[8] = {
    {"SUM({[#)", {7, 8, 9}}, {"{", {7, -9, -9}}, {"[", {8, -9, -9}},      {"#", {9, -9, -9}},
    {"}", {2, -9, -9}},      {"/", {6, -9, -9}}, {"SUM(}/)", {2, 6, -9}}, {"~", {4, -9, -9}},
};

bool counts_in(const Summary& s, int code) { return code == s.codes[0] || code == s.codes[1] || code == s.codes[2]; }

std::string summary_header() {
  return strfmt("\n\n%6s%6s%6s%6s  %6s%6s %6s  %6s%6s%6s", "OC", "MA", "OEA", "pnuA", "pnuM", "IM", "OpE", "OE", "pnuE",
                "ME");
}

// The widths 8, 7 and 8 at codes 4, 6 and 7 account for the extra spaces before pnuM, OpE and OE
// in summary_header, so each count sits under its label.
std::string summary_counts(const int counts[10]) {
  std::string t;
  for (int k = 0; k < 10; ++k) {
    if (k == 4 || k == 7)
      t += strfmt("%8d", counts[k]);
    else if (k == 6)
      t += strfmt("%7d", counts[k]);
    else
      t += strfmt("%6d", counts[k]);
  }
  return t;
}

}  // namespace

// Any value outside 0..9, for example -1, prints as 'E'.
char MarkerCodeSymbol(int code) { return code >= 0 && code <= 9 ? kCodes[code].symbol[0] : 'E'; }

// With flag 0 this writes the plain legend used in marker.log. Any other flag writes a version
// with every line prefixed by ';' that also lists codes 11 and 12.
void PrintMarkerErrorsExplanation(std::ostream& os, int flag) {
  if (flag == 0) {
    os << "\n" << std::string(60, '*') << "\n Indicator : Morvane-code : Explanation";
    for (int k = 0; k < 10; ++k)
      os << strfmt("\n %-9s : %-12d : %6s %s", kCodes[k].symbol, k, strfmt("(%s)", kCodes[k].short_name).c_str(),
                   kCodes[k].meaning);
    os << "\n"
       << "\n|         :              : next linkage group"
       << "\n"
       << "\n"
       << std::string(60, '*') << "\n";
    return;
  }
  os << "\n\n;" << std::string(75, '*') << "\n; 20100531: similar to Morvane information"
     << "\n; in file    'marker.log'"
     << "\n; in section 'MARKER GENOTYPE ERRORS'"
     << "\n; Allele indicator : Explanation";
  for (int k = 0; k < 10; ++k)
    os << strfmt("\n; %2d            : %6s %s", k, strfmt("(%s)", kCodes[k].short_name).c_str(), kCodes[k].meaning);
  os << "\n;" << std::string(25, '*') << "\n; 11            : (OPhE) observed & consistent, phasing error"
     << "\n; 12            :(MAPhE) missing & augmented, phasing error"
     << "\n;" << std::string(75, '*') << "\n\n";
}

void PrintMarkerErrorsExplanation2FILE(const std::string& path, int flag) {
  CheckedOutFile out;
  // Opens in append mode, so the legend is added after whatever the file already holds.
  mk::open_report(out, path, std::ios::app);
  PrintMarkerErrorsExplanation(out, flag);
}

// Column layout: the name sits in column 0, the eight summaries in columns 1 to 8, and the loci
// from column 9 on. Every error_code must hold one entry per individual.
void WriteMarkerConsistency(const Run& run, std::ostream& os) {
  const int ni = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  os << ";,MARKER CONSISTENCY OVERVIEW\n;"
     << "\n;,Code_Sibgram,Symbol,ShortName,Description";
  for (int k = 0; k < 10; ++k)
    os << strfmt("\n;,%d,%s,%5s, %s", k, kCodes[k].symbol, kCodes[k].short_name, kCodes[k].csv_meaning);
  os << "\n";
  os << "\nmarker,,,,,,,,";
  for (const MarkerLocus& L : run.mrkrlcs) os << "," << L.name;
  os << "\nposition,,,,,,,,";
  for (const MarkerLocus& L : run.mrkrlcs) os << strfmt(",%.5lf", L.genome_pos);
  os << "\n";
  // The leading comma leaves column 0 empty so the summary names land in columns 1 to 8.
  for (const Summary& s : kSummaries) os << "," << s.name;

  for (int k = 0; k < 8; ++k) {
    const Summary& s = kSummaries[k];
    // Number of individuals at locus m whose code belongs to this summary.
    std::vector<int> per_locus(sz(nm), 0);
    int total = 0;
    for (int m = 0; m < nm; ++m) {
      for (int c : run.mrkrlcs[sz(m)].error_code)
        if (counts_in(s, c)) ++per_locus[sz(m)];
      total += per_locus[sz(m)];
    }
    // Puts the total on a diagonal under its own summary header. For k=2 ("["), two commas follow
    // the name, the total lands in column 3, and five more commas reach column 8 before the
    // per-locus values.
    os << "\n" << s.name << std::string(sz(k), ',') << strfmt(",%d", total) << std::string(sz(7 - k), ',');
    for (int v : per_locus) os << strfmt(",%d", v);
  }
  for (int i = 0; i < ni; ++i) {
    os << "\n" << run.obs[sz(i)].name;
    for (const Summary& s : kSummaries) {
      int count = 0;
      for (const MarkerLocus& L : run.mrkrlcs)
        if (counts_in(s, L.error_code[sz(i)])) ++count;
      os << strfmt(",%d", count);
    }
    for (const MarkerLocus& L : run.mrkrlcs) os << "," << MarkerCodeSymbol(L.error_code[sz(i)]);
  }
}

void PrintMarkerErrors2FILE(Run& run) {
  // A REDprint value of 1 suppresses every report written here.
  if (run.REDprint == 1) return;
  const int ni = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  std::ostringstream log;
  log << mk::banner("MARKER GENOTYPE ERRORS") << "\n" << mk::kDash79;
  PrintMarkerErrorsExplanation(log, 0);

  log << "\n\nMARKER GENOTYPE PATTERN\n";
  for (int i = 0; i < ni; ++i) {
    for (int m = 0; m < nm; ++m) {
      const MarkerLocus& L = run.mrkrlcs[sz(m)];
      // A '|' starts the row and marks each change of linkage group, matching the "next linkage
      // group" line of the legend.
      if (m == 0 || L.group != run.mrkrlcs[sz(m - 1)].group) log << "|";
      const int cd = L.error_code[sz(i)];
      // Code -1 is reported on the console and skipped. That row then has one symbol fewer than
      // the others.
      if (cd == -1) {
        oprintf(run.con(), "ERROR in function PrintMarkerErrors2FILE()\nIND %s\nLCS %s", run.obs[sz(i)].name.c_str(),
                L.name.c_str());
        continue;
      }
      log << MarkerCodeSymbol(cd);
    }
    log << strfmt(" ; %s\n", run.obs[sz(i)].name.c_str());
  }

  // Codes outside 0..9 are left out of every tally.
  auto tally = [](int counts[10], int cd) {
    if (cd >= 0 && cd <= 9) ++counts[cd];
  };
  log << "\n\nMARKER GENOTYPE SUMMARY ( INDIVIDUALS )\n" << summary_header();
  for (int i = 0; i < ni; ++i) {
    int counts[10] = {};
    for (const MarkerLocus& L : run.mrkrlcs) tally(counts, L.error_code[sz(i)]);
    log << "\n" << summary_counts(counts) << strfmt("    ; %s", run.obs[sz(i)].name.c_str());
  }
  log << "\n\nMARKER GENOTYPE SUMMARY ( LOCI )\n" << summary_header();
  for (const MarkerLocus& L : run.mrkrlcs) {
    int counts[10] = {};
    for (int cd : L.error_code) tally(counts, cd);
    log << "\n" << summary_counts(counts) << strfmt("    ; %s", L.name.c_str());
  }
  // The whole section is assembled in memory and handed to the marker log in one call.
  mk::MarkerLog(run).put(log.str());

  CheckedOutFile csv;
  mk::open_report(csv, run.work_path("mconsistency.csv"));
  WriteMarkerConsistency(run, csv);
}

// Takes the first ni lines of PNTstring in order, one per individual. Extra lines are ignored, and
// having fewer than ni lines is fatal.
void WriteScrutinizedData(const Run& run, std::ostream& os) {
  const int ni = static_cast<int>(run.obs.size());
  // One pedigree, nuisance and trait line per individual, in sorted order.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < run.PNTstring.size() && static_cast<int>(lines.size()) < ni) {
    size_t end = run.PNTstring.find('\n', pos);
    if (end == std::string::npos) end = run.PNTstring.size();
    lines.emplace_back(run.PNTstring, pos, end - pos);
    // After the last line pos passes the string size, which ends the loop.
    pos = end + 1;
  }
  if (static_cast<int>(lines.size()) < ni)
    fatal(
        "\nERROR in function WriteScrutinizedDatafile(): pedigree text holds %d of %d individuals\nAborting Morvane "
        "(%s,%s)",
        static_cast<int>(lines.size()), ni, kVersion, kVersionDate);

  // An empty null-allele text is written as "$$".
  const std::string null_text = run.par.nullalleleC.empty() ? "$$" : run.par.nullalleleC;
  auto score = [&](int m, int v) {
    std::string t = StringMarkerAllele(run, m, v);
    if (t == "null") return null_text;
    if (t == "*") return std::string("-");
    // An excluded marker is monomorphic: its scores read back as allele 1.
    if (t == "E") return std::string("1");
    return t;
  };
  for (int i = 0; i < ni; ++i) {
    os << lines[sz(i)];
    if (run.chr.empty()) {
      for (int m = 0; m < static_cast<int>(run.mrkrlcs.size()); ++m)
        os << " " << score(m, run.mrkrlcs[sz(m)].allele1[sz(i)]) << " " << score(m, run.mrkrlcs[sz(m)].allele2[sz(i)]);
    } else {
      // Every linkage group in map order; the columns of excluded groups are
      // kept (as missing scores) so that the file has the layout the
      // parameter file describes.
      for (const ChromRecord& g : run.chr) {
        // A group that is excluded or has no markers still gets n_loci pairs of "-" so the column
        // count stays fixed.
        if (g.included && g.first_marker >= 0) {
          for (int m = g.first_marker; m <= g.last_marker; ++m)
            os << " " << score(m, run.mrkrlcs[sz(m)].allele1[sz(i)]) << " "
               << score(m, run.mrkrlcs[sz(m)].allele2[sz(i)]);
        } else {
          for (int k = 0; k < g.n_loci; ++k) os << " - -";
        }
      }
    }
    os << "\n";
  }
}

void WriteScrutinizedDatafile(Run& run) {
  // The cleaned copy goes next to the data file, named with a "CM" prefix.
  const std::string path = run.work_path("CM" + run.par.datafile);
  std::ostringstream text;
  // The record a later run compares with the data file before it prefers
  // this copy.
  const DataFileStamp source = StampOfFile(run.work_path(run.par.datafile));
  // The stamp line is written only when the source data file could be stamped. Otherwise the copy
  // starts directly with the data.
  if (source.ok) text << StampLine(run.par.datafile, source) << "\n";
  WriteScrutinizedData(run, text);
  text << kCleanedEndLine << "\n";
  // The text is written in one atomic call, so a partial cleaned file is not produced by this
  // write.
  write_file_atomic(path, text.str());
  oprintf(run.con(), "\nCleaned Marker data written to file %s\n", path.c_str());
}

}  // namespace morvane
