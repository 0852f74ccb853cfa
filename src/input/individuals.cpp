// Data file: one line per individual with cohort, name, parents, nuisance
// codes, trait values and two allele scores per marker locus.

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "input/input.h"
#include "input/input_text.h"
#include "numlib/format.h"
#include "numlib/text.h"

namespace morvane {

namespace {

// Allele score as stored: 0 missing, -1 / -2 the two null-allele strings,
// 1..5 the nucleotide letters A C G T B, otherwise the integer. Returns false
// for a score that is none of these.
bool code_score(std::string_view s, const std::string& null_p, const std::string& null_c, int& code, bool& snp) {
  // Common case first: a one-digit allele, when no null-allele string is one.
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '9' && null_p != s && null_c != s) {
    // A single digit is its own allele label, so "0" is a missing score here. A null-allele string
    // that is itself one digit is kept out of this shortcut so that it still maps to -1 or -2
    // below.
    code = s[0] - '0';
    return true;
  }
  // "-", and "NA" as R writes a missing value, are missing scores.
  if (s == "-" || s == "NA") {
    code = 0;
    return true;
  }
  if (s == null_p) {
    code = -1;
    return true;
  }
  if (s == null_c) {
    code = -2;
    return true;
  }
  // A letter is matched without regard to case, so "g" becomes 'G' and code 3. snp is only ever
  // set to true and never cleared, so one flag can collect both allele columns of a locus.
  if (s.size() == 1) {
    switch (std::toupper(static_cast<unsigned char>(s[0]))) {
      case 'A':
        code = 1;
        snp = true;
        return true;
      case 'C':
        code = 2;
        snp = true;
        return true;
      case 'G':
        code = 3;
        snp = true;
        return true;
      case 'T':
        code = 4;
        snp = true;
        return true;
      case 'B':
        code = 5;
        snp = true;
        return true;
      // "N" and "*" are missing scores like "-", "NA" and "0", and they do not mark the locus as
      // SNP.
      case 'N':
      case '*':
        code = 0;
        return true;
      default:
        break;
    }
  }
  // Anything else must parse as an integer. That lets through values below -2 and labels above the
  // maximum, which ReadIndividuals rejects with its own messages.
  return parse_int(s, code);
}

// Missing-value codes of the trait columns.
struct MissingCodes {
  std::vector<std::string> text;
  std::vector<double> value;  // numeric codes only
  // Codes match by exact text, so a code listed as "-99" does not match "-99.0" by its text.
  bool is_code(std::string_view item) const {
    for (const auto& t : text)
      if (item == t) return true;
    return false;
  }
  // A value is missing when its text is a code or its value equals a numeric
  // code; a code that is not a number matches by its text only.
  bool missing(std::string_view item, double v) const {
    if (is_code(item)) return true;
    // Floating-point equality is exact. With misvalT "-99", both "-99" and "-99.0" parse to -99.0
    // and count as missing.
    for (double x : value)
      if (v == x) return true;
    return false;
  }
};

// Empty items left by the split are dropped before the count is checked, and more than nine codes
// aborts. "-" is not stored because the trait loop already treats it as missing.
MissingCodes missing_codes(const std::string& misvalT) {
  std::vector<std::string_view> items;
  split_items(misvalT, items);
  items.erase(std::remove(items.begin(), items.end(), std::string_view()), items.end());
  if (items.size() > 9) fatal("too many strings (>%d) for missing values, aborting\n", 10);
  MissingCodes codes;
  for (auto it : items) {
    if (it == "-") continue;
    codes.text.push_back(str(it));
    double v = 0.0;
    // A code that does not parse as a number is kept in text only, so it can match only by its
    // text.
    if (parse_double(it, v)) codes.value.push_back(v);
  }
  return codes;
}

void progress(std::ostream& con, int j) {
  // j counts from 0, so the first individual also opens a new block. For example, j=50 starts a
  // new line and j=55 writes " .".
  if (j % 100 == 0)
    oprintf(con, "\n\n.");
  else if (j % 50 == 0)
    oprintf(con, "\n.");
  else if (j % 5 == 0)
    oprintf(con, " .");
  else
    oprintf(con, ".");
}

}  // namespace

void InitFounder(RunParams& par, int n_founders) {
  // A negative count is clamped to zero, so the list becomes empty instead of failing on a huge
  // size_t.
  par.founder_list.assign(static_cast<size_t>(std::max(0, n_founders)), 0);
}

void Initlwrtgtp(RunParams& par, int n_wrtgtp) {
  par.wrtgtp_list.assign(static_cast<size_t>(std::max(0, n_wrtgtp)), 0);
}

void Initlcohort(RunParams& par, int n_cohorts) {
  // Both cohort vectors get the same length, which Setlcohort relies on when it writes one slot of
  // each per cohort.
  par.cohort_codes.assign(static_cast<size_t>(std::max(0, n_cohorts)), 0);
  par.cohort_has_founders.assign(static_cast<size_t>(std::max(0, n_cohorts)), 0);
}

void InitPNTstring(Run& run, size_t size) {
  run.PNTstring.clear();
  run.PNTstring.reserve(size);
}

void AddPNTstring(Run& run, size_t position, std::string_view text) {
  // The string is padded with spaces up to the end of the new text, so writing at size() simply
  // appends.
  if (run.PNTstring.size() < position + text.size()) run.PNTstring.resize(position + text.size(), ' ');
  run.PNTstring.replace(position, text.size(), text);
}

void FreePNTstring(Run& run) {
  run.PNTstring.clear();
  run.PNTstring.shrink_to_fit();
}

// Makes two passes over the lines in pedigree order. The first finds each column's widest item,
// and the second right-aligns every item to that width. order holds 1-based line indices, hence
// the -1. A line with fewer items gets blank padding for the missing columns.
void StringPedNuisTrait(Run& run, const std::vector<std::string_view>& lines, const ivector& order, int columns) {
  const auto nc = static_cast<size_t>(columns);
  std::vector<int> width(nc, 0);
  std::vector<std::string_view> items;
  for (size_t h = 0; h < order.size(); ++h) {
    first_items(lines[static_cast<size_t>(order[h] - 1)], columns, items);
    for (size_t c = 0; c < items.size(); ++c) width[c] = std::max(width[c], static_cast<int>(items[c].size()));
  }
  size_t row = 0;
  // Each column takes its width plus a separator of two characters, and the extra character per
  // column and the final +1 only make the reserved size large enough.
  for (int w : width) row += static_cast<size_t>(w) + 3;
  InitPNTstring(run, order.size() * row + 1);
  std::string line;
  for (size_t h = 0; h < order.size(); ++h) {
    first_items(lines[static_cast<size_t>(order[h] - 1)], columns, items);
    line.clear();
    for (size_t c = 0; c < nc; ++c) {
      append_right(line, c < items.size() ? items[c] : std::string_view(), width[c]);
      line += c + 1 < nc ? " \t" : " \n";
    }
    AddPNTstring(run, run.PNTstring.size(), line);
  }
  run.par.pnt_ready = 1;
}

// Collects the distinct cohort codes, leaving out 0 and -1, and aborts unless there are exactly
// n_cohorts of them. Initlcohort must already have sized cohort_codes and cohort_has_founders to
// n_cohorts.
void Setlcohort(Run& run) {
  RunParams& par = run.par;
  std::vector<int> codes;
  for (const IndivRecord& o : run.obs)
    if (o.cohort != 0 && o.cohort != -1) codes.push_back(o.cohort);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  if (static_cast<int>(codes.size()) != par.n_cohorts)
    fatal("\nERROR in function Setlcohort() \nnow exiting Morvane\n");

  std::unordered_map<int, int> has_founder;
  for (const IndivRecord& o : run.obs)
    if (o.parent1 == 0) has_founder[o.cohort] = 1;
  // Cohorts that have a founder are moved to the front, and the stable partition keeps them in
  // ascending order. Example: codes {2,5,7} with founders only in 5 become {5,2,7} and are
  // numbered 5→1, 2→2, 7→3.
  std::stable_partition(codes.begin(), codes.end(), [&](int c) { return has_founder.count(c) != 0; });
  std::unordered_map<int, int> number;
  for (size_t c = 0; c < codes.size(); ++c) {
    par.cohort_codes[c] = codes[c];
    par.cohort_has_founders[c] = has_founder.count(codes[c]) ? 1 : 0;
    number[codes[c]] = static_cast<int>(c) + 1;
  }
  std::vector<int> n_ind(codes.size(), 0), n_fnd(codes.size(), 0);
  for (IndivRecord& o : run.obs) {
    auto it = number.find(o.cohort);
    // Individuals with cohort 0 or -1 have no number and keep their code unchanged.
    if (it == number.end()) continue;
    o.cohort = it->second;
    ++n_ind[static_cast<size_t>(o.cohort - 1)];
    if (o.parent1 == 0) ++n_fnd[static_cast<size_t>(o.cohort - 1)];
  }
  int with_founders = 0;
  for (int f : par.cohort_has_founders) with_founders += f;
  std::ostream& con = run.con();
  oprintf(con, "\nNumber of cohorts               %-6d ", static_cast<int>(codes.size()));
  oprintf(con, "\nNumber of cohorts with founders %-6d ", with_founders);
  // The per-cohort table is printed only when there are two or more cohorts.
  if (codes.size() >= 2) {
    oprintf(con, "\n%8s %8s %8s %8s", "id.coh", "w.fndr", "n.coh", "n.fndr");
    for (size_t c = 0; c < codes.size(); ++c)
      oprintf(con, "\n%8d %8d %8d %8d", codes[c], par.cohort_has_founders[c], n_ind[c], n_fnd[c]);
  }
}

// Reads the data file, then copies each line into run.obs at its position in the sorted order. A
// parent is looked up among names already read, so the order must list each parent before its
// offspring. After the loop it builds the founder, genotype-output and cohort lists.
void ReadIndividuals(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  fprintdash(con, 1, 79, 1);
  oprintf(con, "READING DATA");
  const std::string path = run.work_path(par.datafile);
  oprintf(con, "\n%s\n", path.c_str());
  TextLines text;
  load_clean_lines_or_fail(path, text);
  const auto& lines = text.lines;
  if (run.REDprint != 1 && !lines.empty()) {
    oprintf(con, "first_line\n%s\n", str(lines.front()).c_str());
    oprintf(con, "last_line\n%s\n", str(lines.back()).c_str());
  }
  const int n = static_cast<int>(lines.size());
  // The line count must match both the declared number of individuals and the size of run.obs,
  // because obs is indexed by sorted position.
  if (n != par.n_individuals || run.obs.size() != static_cast<size_t>(n))
    fatal("\nERROR: %d lines in datafile %s, %d individuals expected\nNow exiting Morvane", n, par.datafile.c_str(),
          par.n_individuals);

  ivector order;
  BufferSortPedigree(run, lines, n, order, &text.line_no);
  // Nuisance slot 0 is the constant column set to 1 below, so the file holds n_nuisance-1 nuisance
  // columns. The 4 in the next line covers cohort, name and the two parents.
  const int ncolN = par.n_nuisance > 0 ? par.n_nuisance - 1 : 0;
  StringPedNuisTrait(run, lines, order, 4 + ncolN + par.ncolT);
  const MissingCodes misval = missing_codes(par.misvalT);
  const int expected = data_columns(run);
  const bool nuisance_output = par.writeGTP == "NUISANCE";
  // The indiN value of nuisance column k (the same in every trait column).
  auto indiN_value = [&](int k) {
    // Only the first entry of a nuisance row is read, and an empty row counts as -1.
    const auto& row = par.indiN[static_cast<size_t>(k)];
    return row.empty() ? -1 : row[0];
  };

  // The keys are views into text.lines, which outlives the map inside this function.
  std::unordered_map<std::string_view, int> position;  // 1-based position of every name read so far
  position.reserve(static_cast<size_t>(n) * 2);
  std::vector<std::string_view> items;
  std::vector<char> snp(run.mrkrlcs.size(), 0);
  int n_founders = 0;
  int stored_markers = 0;
  std::string message;
  for (int j = 0; j < n; ++j) {
    // j is the output position in sorted order and source is the file line. Parent numbers and
    // allele arrays use j+1 and j, not the file order.
    const size_t source = static_cast<size_t>(order[static_cast<size_t>(j)] - 1);
    const std::string_view line = lines[source];
    const int line_no = text.line_no[source];  // as the file (and an editor) counts lines
    const int found = split_items(line, items);
    if (found != expected)
      fatal("\nerror number of columns in %s: %d, line %d contains %d columns aborting%s", par.datafile.c_str(), expected,
            line_no, found, ColumnCountHint(run, line, found, expected, source == 0).c_str());
    if (run.REDprint != 1) progress(con, j);
    IndivRecord& o = run.obs[static_cast<size_t>(j)];

    if (!parse_int(items[0], o.cohort))
      fatal("\nERROR: cohort code %s of individual %s is not an integer (line %d of %s)%s\nNow exiting Morvane",
            str(items[0]).c_str(), str(items[1]).c_str(), line_no, par.datafile.c_str(),
            QuoteOrHeaderHint(line, source == 0).c_str());
    CheckName(items[1], "name of an individual", par.datafile, line_no);
    CheckName(items[2], "name of a first parent", par.datafile, line_no);
    CheckName(items[3], "name of a second parent", par.datafile, line_no);
    o.name = str(items[1]);
    if (auto it = position.find(items[1]); it != position.end()) {
      std::string msg = "\nERROR: duplication of individual found!";
      msg += strfmt("\nName: %s", o.name.c_str());
      // The earlier occurrence is stored as a sorted position, so it is mapped back through order
      // to its file line number.
      msg += strfmt("\nLine %-4d ", text.line_no[static_cast<size_t>(order[static_cast<size_t>(it->second - 1)] - 1)]);
      msg += strfmt("\nLine %-4d ", line_no);
      for (size_t c = 0; c < 5 && c < items.size(); ++c) msg += strfmt(" %s ", str(items[c]).c_str());
      msg += "\nNow exiting Morvane";
      throw FatalError(msg);
    }

    // Parents.
    const std::string_view t1 = parent_text(items[2]), t2 = parent_text(items[3]);
    if (VerifySingleParentKnown(line_no, items[1], t1, t2, message) != 0) throw FatalError(message);
    if (parent_designation(t1) != 0)
      fatal("\nError in parent identification %d %s parents: %s %s", line_no, o.name.c_str(), str(t1).c_str(),
            str(t2).c_str());
    auto lookup = [&](std::string_view parent) {
      auto it = position.find(parent);
      if (it == position.end())
        fatal(
            "\nNewfounder: %d %10s\n This individual needs to be listed itself in the pedigree!"
            "\n  PS. CHECK #columns for (a)traits, (b)nuisances, (c)markers"
            "\n  (parent of plant %s, line %d of %s)",
            line_no, str(parent).c_str(), o.name.c_str(), line_no, par.datafile.c_str());
      return it->second;
    };
    const int d2 = parent_designation(t2);
    // A first parent of "0" makes the individual a founder. Any other name must already be in
    // position, or the lookup aborts, and that includes an individual naming itself, since it is
    // added only afterwards.
    o.parent1 = t1 == "0" ? 0 : lookup(t1);
    if (d2 != 0) par.inbred_population = 1;
    // A founder keeps kInbred as its second parent only when it was designated so. A non-founder
    // with a designation gets kSelfed for kInbred, or the designation code otherwise, and inherits
    // from parent1.
    if (o.parent1 == 0) {
      o.parent2 = d2 == kInbred ? kInbred : 0;
      o.inbred_source = 0;
    } else if (d2 == 0) {
      o.parent2 = lookup(t2);
      o.inbred_source = o.parent2;
    } else {
      o.parent2 = d2 == kInbred ? kSelfed : d2;
      o.inbred_source = o.parent1;
    }
    position.emplace(items[1], j + 1);

    // Generation coefficient.
    if (o.parent1 == 0) {
      o.generation = 0.0;
      ++n_founders;
    } else if (o.parent2 < 0) {
      o.generation = run.obs[static_cast<size_t>(o.parent1 - 1)].generation + 1.0;
    } else {
      o.generation = (run.obs[static_cast<size_t>(o.parent1 - 1)].generation +
                      run.obs[static_cast<size_t>(o.parent2 - 1)].generation) /
                         2.0 +
                     1.0;
    }
    par.max_generation = std::max(par.max_generation, o.generation);

    // Nuisance class codes.
    size_t col = 4;
    if (!o.X_nuis.empty()) o.X_nuis[0] = 1;
    for (int k = 1; k <= ncolN; ++k, ++col) {
      int v = 0;
      // "-" in a nuisance column leaves class code 0.
      if (items[col] != "-" && !parse_int(items[col], v))
        fatal(
            "\nERROR: nuisance class code %s of individual %s (nuisance column %d) is not an integer"
            " (line %d of %s)\nNow exiting Morvane",
            str(items[col]).c_str(), o.name.c_str(), k, line_no, par.datafile.c_str());
      o.X_nuis[static_cast<size_t>(k)] = v;
    }
    o.first_nuisance = ncolN > 0 ? o.X_nuis[1] : 1;

    // Traits.
    int t = 0, n_missing = 0;
    // col moves over every trait column, but only columns with indiT 1 are stored, and t counts
    // those.
    for (int c = 0; c < par.ncolT; ++c, ++col) {
      if (par.indiT[static_cast<size_t>(c)] != 1) continue;
      const std::string_view item = items[col];
      double v = 0.0;
      bool missing = item == "-";
      if (!missing) {
        // A value is accepted either as a number or as a listed code. missing() then decides, so
        // "NA" listed in misvalT is accepted and missing.
        if (!parse_double(item, v) && !misval.is_code(item))
          fatal(
              "\nERROR: trait value %s of individual %s (trait column %d, line %d of %s) is not a number"
              "\n missing values are \"-\" or a code listed with the keyword misvalT"
              "\nNow exiting Morvane",
              str(item).c_str(), o.name.c_str(), c + 1, line_no, par.datafile.c_str());
        missing = misval.missing(item, v);
      }
      const auto ut = static_cast<size_t>(t);
      o.y_status[ut] = missing ? 0 : 1;
      o.y[ut] = missing ? 0.0 : v;
      n_missing += missing ? 1 : 0;
      ++t;
    }
    // When all traits are missing, the record gets status 9. When some are missing and there are
    // more than two traits, the whole record is dropped with status 9 and zeros. With one or two
    // traits, a missing value only gets status 0.
    if (par.n_traits > 0 && n_missing == par.n_traits) {
      std::fill(o.y_status.begin(), o.y_status.end(), 9);
    } else if (n_missing > 0 && par.n_traits > 2) {
      if (run.REDprint != 1) {
        oprintf(con, "\nWARNING: deleting PARTIAL phenotypes: %s", o.name.c_str());
        for (int u = 0; u < par.n_traits; ++u) oprintf(con, " %10.4lf", o.y[static_cast<size_t>(u)]);
      }
      std::fill(o.y_status.begin(), o.y_status.end(), 9);
      std::fill(o.y.begin(), o.y.end(), 0.0);
    }
    // y_obs is copied after the dropping above, so it holds zeros for a dropped record.
    for (int u = 0; u < par.n_traits; ++u) o.y_obs[static_cast<size_t>(u)] = o.y[static_cast<size_t>(u)];

    // Genotype-output flag from the nuisance column(s) with indiN value 3.
    o.wrtgtp = 0;
    // The output flag is raised when any nuisance column with indiN value 3 has class code 1 for
    // this individual.
    if (nuisance_output)
      for (int k = 1; k <= ncolN; ++k)
        if (indiN_value(k) == 3 && o.X_nuis[static_cast<size_t>(k)] == 1) o.wrtgtp = 1;
    if (o.wrtgtp) ++par.n_wrtgtp;

    // For individuals with phenotypes, a class code of 0 in a nuisance column whose indiN is at
    // least 0 and not 3 is reported by name.
    if (!o.y_status.empty() && o.y_status[0] != 9)
      for (int k = 1; k <= ncolN; ++k) {
        const int ind = indiN_value(k);
        if (o.X_nuis[static_cast<size_t>(k)] == 0 && ind >= 0 && ind != 3)
          oprintf(con, "\n %32s Incidence nuisance %d", o.name.c_str(), k + 1);
      }

    // Marker scores, two columns per locus of every group; only loci of
    // included groups are stored.
    size_t m = 0;
    // col moves over the two columns of each locus in excluded groups too, while m counts only
    // stored loci, so mrkrlcs is indexed by included loci.
    for (const ChromRecord& c : run.chr) {
      if (!c.included) {
        col += 2 * static_cast<size_t>(c.n_loci);
        continue;
      }
      for (int k = 0; k < c.n_loci; ++k, ++m) {
        MarkerLocus& mk = run.mrkrlcs[m];
        bool is_snp = false;
        for (int a = 0; a < 2; ++a, ++col) {
          int code = 0;
          if (!code_score(items[col], par.nullalleleP, par.nullalleleC, code, is_snp))
            fatal("\nERROR: marker score %s of individual %s (marker %s) is not an allele code"
                  "\n line %d of %s, column %d. A score is an integer allele label, one of the letters A C G T B,"
                  "\n a missing score (- 0 * N NA), or a null allele (nullalleleP %s, nullalleleC %s)%s"
                  "\nNow exiting Morvane",
                  str(items[col]).c_str(), o.name.c_str(), mk.name.c_str(), line_no, par.datafile.c_str(),
                  static_cast<int>(col) + 1, par.nullalleleP.c_str(), par.nullalleleC.c_str(),
                  QuoteOrHeaderHint(line, false).c_str());
          if (code < -2)
            fatal("\nERROR: marker score %s of individual %s (marker %s) is negative\n line %d of %s, column %d."
                  " Allele labels are whole numbers from 1 to %d; write a missing score as 0 or -, and null"
                  " alleles as %s (nullalleleP) or %s (nullalleleC)\nNow exiting Morvane",
                  str(items[col]).c_str(), o.name.c_str(), mk.name.c_str(), line_no, par.datafile.c_str(),
                  static_cast<int>(col) + 1, kMaxAlleleLabel, par.nullalleleP.c_str(), par.nullalleleC.c_str());
          if (code > kMaxAlleleLabel)
            fatal("\nERROR: marker score %s of individual %s (marker %s) is larger than %d; renumber the alleles "
                  "of this marker\n line %d of %s, column %d\nNow exiting Morvane",
                  str(items[col]).c_str(), o.name.c_str(), mk.name.c_str(), kMaxAlleleLabel, line_no,
                  par.datafile.c_str(), static_cast<int>(col) + 1);
          (a == 0 ? mk.allele1 : mk.allele2)[static_cast<size_t>(j)] = static_cast<std::int16_t>(code);
        }
        // snp collects the flag over all individuals. It is copied into the loci only after the
        // loop, so one SNP score anywhere marks the locus.
        if (is_snp) snp[m] = 1;
      }
    }
    // m is the same for every individual, so this is the number of stored loci that is checked
    // against n_markers below.
    stored_markers = static_cast<int>(m);
  }
  for (size_t m = 0; m < snp.size(); ++m)
    if (snp[m]) run.mrkrlcs[m].is_snp = 1;

  oprintf(con, par.inbred_population == 1 ? "\n\nINBRED population" : "\n\nOUTBRED population");
  oprintf(con, "\nNumber of individuals     %6d ", n);
  oprintf(con, "\nNumber of founders        %6d ", n_founders);
  oprintf(con, "\nNumber of base families   %6d ", par.n_base_families);
  oprintf(con, "\nMax generation coeff.     %6.2f", par.max_generation);
  if (n > 0 && stored_markers != par.n_markers) oprintf(con, "\nError number of markers (%d)", par.n_markers);

  par.n_founders = n_founders;
  if (par.nind > 0 && par.n_founders != par.nind)
    fatal("\nError in number of founders\n different in pedigree & FIBD files\nNow exiting Morvane");
  par.n_founder_alleles = 2 * n_founders;
  InitFounder(par, n_founders);
  // founder_list holds 1-based sorted positions in ascending order. Its length matches because
  // n_founders counted the same parent1 == 0 records.
  for (int j = 0, f = 0; j < n; ++j)
    if (run.obs[static_cast<size_t>(j)].parent1 == 0) par.founder_list[static_cast<size_t>(f++)] = j + 1;
  if (par.n_wrtgtp > 0) {
    Initlwrtgtp(par, par.n_wrtgtp);
    for (int j = 0, w = 0; j < n; ++j)
      if (run.obs[static_cast<size_t>(j)].wrtgtp) par.wrtgtp_list[static_cast<size_t>(w++)] = j + 1;
  }
  Initlcohort(par, par.n_cohorts);
  Setlcohort(run);
  // Values of 3 are reset only after every genotype-output flag was taken from them, and slot 0 is
  // left as it is.
  for (size_t k = 1; k < par.indiN.size(); ++k)
    for (int& v : par.indiN[k])
      if (v == 3) v = -1;
  WarnHeterozygousInbreds(run);
}

// Warns about each individual coded as inbred, selfed or a doubled haploid that is heterozygous at
// more than 5% of its scored loci and at no fewer than two of them. Example: 3 of 40 gives 60 > 40
// and warns, while 2 of 40 gives 40 <= 40 and is skipped. Returns the number of warnings.
int WarnHeterozygousInbreds(Run& run) {
  std::ostream& con = run.con();
  int warned = 0;
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const IndivRecord& o = run.obs[i];
    if (o.parent2 != -777 && o.parent2 != -555 && o.parent2 != -1000) continue;
    int scored = 0, heterozygous = 0;
    for (const MarkerLocus& mk : run.mrkrlcs) {
      // A locus with no entry for this individual is skipped along with excluded loci.
      if (mk.excluded || i >= mk.allele1.size()) continue;
      const int a = mk.allele1[i], b = mk.allele2[i];
      // Scores of 0 and below are skipped because they are missing scores or the null allele codes
      // -1 and -2.
      if (a <= 0 || b <= 0) continue;  // missing or null allele
      ++scored;
      if (a != b) ++heterozygous;
    }
    // A genotyping error or two is no sign of a wrong code; a plant of one
    // selfing generation is heterozygous at about half of its markers.
    if (heterozygous < 2 || heterozygous * 20 <= scored) continue;
    ++warned;
    const std::string parent =
        o.parent1 > 0 && static_cast<size_t>(o.parent1) <= run.obs.size() ? run.obs[static_cast<size_t>(o.parent1) - 1].name : "";
    const char* code = o.parent2 == -555 ? "DBHPLD" : o.parent1 == 0 ? "INBRED" : "SELFED";
    const char* meaning = o.parent2 == -555 ? "a doubled haploid, homozygous at every locus"
                          : o.parent1 == 0  ? "an inbred line, homozygous at every locus"
                                            : "a line selfed to homozygosity";
    oprintf(con, "\nWARNING: plant %s is coded %s (%s) but is heterozygous at %d of its %d scored markers (%.0f%%).",
            o.name.c_str(), code, meaning, heterozygous, scored, 100.0 * heterozygous / scored);
    if (o.parent1 == 0)
      oprintf(con, "\n  If it is not an inbred line, code it as a founder with unknown parents: %s 0 0", o.name.c_str());
    else
      oprintf(con, "\n  If it is one generation of selfing of %s (an F2 or S1 plant), write %s in both parent columns:"
                   " %s %s %s",
              parent.c_str(), parent.c_str(), o.name.c_str(), parent.c_str(), parent.c_str());
  }
  return warned;
}

}  // namespace morvane
