// One pass over the data file before any record is sized: number of
// individuals, founders, cohorts and base families, and the largest number of
// alleles at a marker locus. Lines are streamed one at a time, so memory stays
// proportional to one line plus the distinct allele codes per locus.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "driver/parameters.h"
#include "input/input.h"
#include "input/input_text.h"
#include "numlib/format.h"
#include "numlib/text.h"

namespace morvane {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ',';
}

// Splits a cleaned line into items the way the line splitter of the text
// utilities does: runs of separators count as one, leading ones are skipped,
// a trailing separator adds one empty item.
void SplitItems(std::string_view text, std::vector<std::string_view>& items) {
  items.clear();
  size_t start = 0;
  bool in_item = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsSeparator(text[i])) {
      if (in_item) {
        items.push_back(text.substr(start, i - start));
        in_item = false;
      }
    } else if (!in_item) {
      start = i;
      in_item = true;
    }
  }
  if (in_item)
    items.push_back(text.substr(start));
  else if (!text.empty() && !items.empty())
    items.push_back(std::string_view());
}

int LeadingInt(std::string_view s) {
  std::string text(s);
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

void AddDistinct(ivector& set, int code) {
  if (std::find(set.begin(), set.end(), code) == set.end()) set.push_back(code);
}

}  // namespace

int PrescanAlleleCode(const std::string& score, const std::string& nullalleleP, const std::string& nullalleleC) {
  if (score == "-" || score == "*" || score == "NA") return 0;
  if (score == nullalleleC || score == nullalleleP) return -1;
  if (score.size() == 1) {
    switch (score[0]) {
      case 'A': case 'a': return 1;
      case 'C': case 'c': return 2;
      case 'G': case 'g': return 3;
      case 'T': case 't': return 4;
      case 'B': case 'b': return 5;
      case 'N': case 'n': return 0;
      default: break;
    }
  }
  return LeadingInt(score);
}

DataPrescan PrescanDataFile(Run& run, const ParameterInput& in) {
  const RunParams& par = run.par;
  const std::string& name = par.datafile;
  const std::string path = run.work_path(name);

  long long marker_columns = 0;
  for (int m : in.mrkrC) marker_columns += 2LL * m;
  const long long width = static_cast<long long>(par.ncolT) + in.ncolN + marker_columns + 4;
  if (width >= kMaxItems)
    fatal("\nERROR: too many items at single line in datafile '%s'\nncolT = %d, ncolN = %d, 2*ncolM = %lld | maxitem = %d"
          "\nAborting Morvane (%s,%s)",
          name.c_str(), par.ncolT, in.ncolN, marker_columns, kMaxItems, kVersion, kVersionDate);
  const auto W = static_cast<size_t>(width);

  DataPrescan scan;
  std::string raw, clean;
  {
    std::ifstream f(path);
    while (getline_text(f, raw))
      if (cleanstring(raw, clean) > 0) ++scan.n_lines;
  }
  oprintf(run.con(), "\n%d lines in datafile %s\n", scan.n_lines, name.c_str());
  if (scan.n_lines == 0)
    fatal("\nERROR: no individuals in datafile %s\nAborting Morvane (%s,%s)", name.c_str(), kVersion, kVersionDate);

  const size_t n_loci = static_cast<size_t>(marker_columns / 2);
  const size_t first_marker = 4 + static_cast<size_t>(in.ncolN) + static_cast<size_t>(par.ncolT);
  std::vector<ivector> codes(n_loci);
  ivector cohorts, founder_cohorts;
  std::vector<std::string_view> items;
  std::string score;

  std::ifstream f(path);
  int line_number = 0;
  bool first_data_line = true;
  while (getline_text(f, raw)) {
    ++line_number;
    if (cleanstring(raw, clean) == 0) continue;
    SplitItems(clean, items);
    if (items.size() != W)
      fatal("\nERROR: wrong number of columns in file %s, line %d, nstrings(observed) = %d, nstrings(expected) = %d%s"
            "\nAborting Morvane (%s,%s)",
            name.c_str(), line_number, static_cast<int>(items.size()), static_cast<int>(W),
            ColumnCountHint(clean, static_cast<int>(items.size()), static_cast<int>(W), in.ncolN, par.ncolT,
                            static_cast<int>(n_loci), first_data_line)
                .c_str(),
            kVersion, kVersionDate);
    // Names in literal quotes (a table written from R with quote = TRUE) and
    // a header row would otherwise be read as names that match nothing.
    for (size_t c = 1; c < 4; ++c)
      if (items[c].size() >= 2 && (items[c].front() == '"' || items[c].front() == '\'') &&
          items[c].back() == items[c].front())
        fatal("\nERROR: line %d of %s: %s is written in quotes\n names and scores are written without quotes: remove"
              " them (from R: write.table(..., quote = FALSE))\nAborting Morvane (%s,%s)",
              line_number, name.c_str(), std::string(items[c]).c_str(), kVersion, kVersionDate);
    if (int cohort_code = 0; !parse_int(items[0], cohort_code))
      fatal("\nERROR: line %d of %s: the cohort code '%s' is not a whole number%s\nAborting Morvane (%s,%s)", line_number,
            name.c_str(), std::string(items[0]).c_str(),
            first_data_line ? "\n is it a header row? Comment it out with ';' at the start of the line" : "", kVersion,
            kVersionDate);
    first_data_line = false;

    const int cohort = LeadingInt(items[0]);
    const bool founder = items[2] == "*" || items[2] == "-" || items[2] == "0";
    if (founder) {
      ++scan.n_founders;
      if (cohort != 0) AddDistinct(founder_cohorts, cohort);
    }
    if (cohort != 0 && cohort != -1) AddDistinct(cohorts, cohort);

    for (size_t l = 0; l < n_loci; ++l) {
      for (size_t a = 0; a < 2; ++a) {
        score.assign(items[first_marker + 2 * l + a]);
        const int code = PrescanAlleleCode(score, par.nullalleleP, par.nullalleleC);
        if (code != 0) AddDistinct(codes[l], code);
      }
    }
  }

  // Allele slots of a locus: its distinct codes, plus one for a possible null
  // allele when none was scored.
  for (const ivector& set : codes) {
    const bool has_null = std::find(set.begin(), set.end(), -1) != set.end();
    scan.max_alleles = std::max(scan.max_alleles, static_cast<int>(set.size()) + (has_null ? 0 : 1));
  }
  if (par.model.indicQTL > 0 && scan.max_alleles < 1)
    fatal("\nERROR: max number of alleles / marker locus =%d\nNo QTL or IBD analysis possible\nAborting Morvane (%s,%s)",
          scan.max_alleles, kVersion, kVersionDate);
  scan.n_base_families = static_cast<int>(founder_cohorts.size());
  scan.n_cohorts = static_cast<int>(cohorts.size());
  return scan;
}

void CompleteParameters(Run& run, const ParameterInput& in, const DataPrescan& scan) {
  RunParams& par = run.par;
  par.n_individuals = scan.n_lines;
  par.n_phenotyped = -1;
  par.n_founders = scan.n_founders;
  par.n_founder_alleles = 0;
  par.n_base_families = scan.n_base_families;
  par.n_cohorts = scan.n_cohorts;
  par.max_alleles = scan.max_alleles;
  par.n_matings = 0;
  par.n_nuisance_levels = 0;
  par.inbred_population = 0;
  par.max_generation = 0.0;
  par.pnt_ready = 0;
  par.n_wrtgtp = 0;
  par.n_pos_ibd = -1;
  par.loglik = 0.0;
  par.deviance = 0.0;
  par.logdet_var_err = 0.0;

  // Marker loci on the included linkage groups (any nonzero indiC includes).
  par.n_markers = 0;
  for (size_t g = 0; g < in.indiC.size(); ++g)
    if (in.indiC[g] != 0) par.n_markers += in.mrkrC[g];
  par.n_nuisance = in.ncolN + 1;

  InitParArrays(par);
  par.indiT = in.indiT;
  par.namesT = in.namesT;
  par.namesN[0] = "FACTOR0";
  for (int k = 1; k < par.n_nuisance; ++k) {
    const auto ki = static_cast<size_t>(k);
    par.namesN[ki] = in.namesN[ki - 1];
    std::fill(par.indiN[ki].begin(), par.indiN[ki].end(), in.indiN[ki - 1]);
  }

  par.addFPM = par.addGENE;
  par.domFPM = par.domGENE;
  par.imp_effects = 0;
  par.n_fpm = 0;
  // Last decimal digit of the seed (with its sign) 5..9: start from the
  // maximum number of QTL, otherwise from none.
  const long long digit = in.seed % 10;
  par.n_qtl = (digit >= 5 || digit <= -5) ? par.maximQTL : 0;

  const auto nt = static_cast<size_t>(par.n_traits);
  if (par.addGENE == 3 && in.varPOA.size() == nt * nt)
    for (size_t i = 0; i < nt; ++i)
      for (size_t j = 0; j < nt; ++j) par.varPOA[i][j] = in.varPOA[i * nt + j];
  if (par.domGENE == 3 && in.varPOD.size() == nt * nt)
    for (size_t i = 0; i < nt; ++i)
      for (size_t j = 0; j < nt; ++j) par.varPOD[i][j] = in.varPOD[i * nt + j];

  InitChrom(run, in.indiC, in.mrkrC);

  if (!(in.freqmargin >= 0.0 && in.freqmargin <= 0.5))
    fatal("\nerror: allele freq. boundary: freqmargin = %f\nmargin needs to be between 0.0 and 0.5, now exiting program",
          in.freqmargin);
  run.boundary.freq_lower = in.freqmargin;
  run.boundary.freq_upper = 1.0 - in.freqmargin;
}

}  // namespace morvane
