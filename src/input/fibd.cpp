// Founder relationship files: identity-by-descent structure of the founders
// at given genome positions, and the founders' prior relationship matrix.

#include <algorithm>
#include <unordered_map>

#include "input/input.h"
#include "input/input_text.h"
#include "numlib/format.h"
#include "numlib/matrix.h"
#include "numlib/text.h"

namespace morvane {

namespace {

// Sequential reader over the cleaned lines of one file; every error names
// the file and ends the run.
struct FileCursor {
  // Named in every error message.
  std::string path;
  TextLines text;
  // Index of the next unread line. items holds the fields of the line most recently split.
  size_t li = 0;
  std::vector<std::string_view> items;

  // Every failure becomes a FatalError with the file path in front. what starts with its own
  // newline.
  [[noreturn]] void fail(const std::string& what) const {
    throw FatalError("\nERROR in interpretation of file " + path + what + "\nNow exiting Morvane");
  }
  bool at_end() const { return li >= text.lines.size(); }
  // Splits the next line, which must hold `count` items.
  void take(int count, const char* expected, const char* what) {
    if (at_end()) fail(strfmt("\nfile ends after line %d, expected %s", static_cast<int>(li), what));
    const int n = split_items(text.lines[li], items);
    if (n != count) fail(strfmt("\nline %d:%s", static_cast<int>(li) + 1, str(text.lines[li]).c_str()) + expected);
    ++li;
  }
  // "keyword value" line; returns the value.
  int keyword_line(const char* keyword, const char* count_message) {
    // The value is read with lead_int after the first item is checked against the keyword.
    take(2, count_message, keyword);
    if (items[0] != keyword)
      fail(strfmt("\nLocation of keyword '%s' improper\n\tInstead keyword was: %s", keyword, str(items[0]).c_str()));
    return lead_int(items[1]);
  }
  // Called after take has advanced li, so li equals the 1-based number of the line just read.
  double number(std::string_view item) const {
    double v = 0.0;
    if (!parse_double(item, v))
      fail(strfmt("\nvalue %s on row %d is not a number", str(item).c_str(), static_cast<int>(li)));
    return v;
  }
};

// Matches founder names of a file (in file order) to the pedigree founders.
// Returns the 0-based position in par.founder_list of each file row. Prints
// the warnings; a founder that cannot be placed ends the run.
ivector match_founders(Run& run, const std::vector<std::string>& names, const std::string& file) {
  const RunParams& par = run.par;
  std::ostream& con = run.con();
  // Maps each founder's pedigree name to its position in founder_list, whose entries are 1-based
  // indices into run.obs.
  std::unordered_map<std::string, int> founder_of;
  for (size_t f = 0; f < par.founder_list.size(); ++f)
    founder_of.emplace(run.obs[static_cast<size_t>(par.founder_list[f] - 1)].name, static_cast<int>(f));
  ivector match(names.size(), -1);
  std::vector<char> taken(par.founder_list.size(), 0);
  bool unmatched = false;
  int previous = -1;
  for (size_t r = 0; r < names.size(); ++r) {
    auto it = founder_of.find(names[r]);
    // A name that matches no founder, or a founder already matched, leaves match[r] at -1. The run
    // stops once all warnings have been printed.
    if (it == founder_of.end() || taken[static_cast<size_t>(it->second)]) {
      oprintf(con, "\nWARNING - FIBD file:");
      oprintf(con, " FIBD ind %s (%d) not in pedigree", names[r].c_str(), static_cast<int>(r) + 1);
      unmatched = true;
      continue;
    }
    match[r] = it->second;
    taken[static_cast<size_t>(it->second)] = 1;
    // A different order only warns, since match carries the mapping. File order B,A against
    // pedigree A,B gives match {1,0} and a warning on A.
    if (it->second < previous) {
      oprintf(con, "\nWARNING - FIBD file:");
      oprintf(con, " Different orders FIBD file <> pedigree!");
      oprintf(con, " ind %s (%d)", names[r].c_str(), static_cast<int>(r) + 1);
    }
    previous = it->second;
  }
  // Founders never named in the file are also reported before the run stops.
  for (size_t f = 0; f < par.founder_list.size(); ++f)
    if (!taken[f]) {
      oprintf(con, "\nWARNING - FIBD file:");
      oprintf(con, " founder %s (%d) not in FIBD file",
              run.obs[static_cast<size_t>(par.founder_list[f] - 1)].name.c_str(), static_cast<int>(f) + 1);
      unmatched = true;
    }
  if (unmatched)
    fatal(
        "\nERROR in reading FIBD information\n the founders of the pedigree and of file %s do not match by name"
        "\nnow exiting Morvane",
        file.c_str());
  return match;
}

// Header lines 2 to 4 (and 1 in P-matrix mode): the founders. Returns their
// names in file order.
std::vector<std::string> read_founder_lines(FileCursor& in, int nind) {
  // A header line, then nind "number name" lines. Only the name is kept; the number is not
  // checked.
  in.take(2, "\nTwo strings were expected! (header on individuals)", "the header on individuals");
  std::vector<std::string> names;
  for (int i = 0; i < nind; ++i) {
    in.take(2, "\nTwo strings were expected! (indnr\tindname)", "a founder line");
    names.push_back(str(in.items[1]));
  }
  return names;
}

// The inbred line may be absent. The next line is split only to look at its first item;
// keyword_line then consumes it and its value must equal the run's inbred.
void read_optional_inbred(FileCursor& in, int inbred) {
  if (in.at_end()) return;
  std::vector<std::string_view> items;
  split_items(in.text.lines[in.li], items);
  if (items[0] != "inbred") return;
  const int v = in.keyword_line("inbred", "\nOnly 2 strings were expected! (inbred & its value)");
  if (v != inbred) in.fail(strfmt("\nvalue of 'inbred' not consistent: %d %d", v, inbred));
}

void print_matrix(std::ostream& con, const dmatrix& M, int m, const std::vector<std::string>& names) {
  // At most the top-left 10 by 10 block is printed, each row followed by the founder name at that
  // index.
  const int shown = std::min(m, 10);
  for (int i = 0; i < shown; ++i) {
    for (int k = 0; k < shown; ++k) oprintf(con, " %5.2lf", M[static_cast<size_t>(i)][static_cast<size_t>(k)]);
    oprintf(con, "  ; %s\n", i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)].c_str() : "");
  }
  if (m > 10) oprintf(con, "- truncated printing!\n");
}

}  // namespace

// Sets up one FIBDRecord per position, with labels -1 in P-matrix mode and 0 otherwise, and
// n_alleles by nanc zero probabilities. It also sets n_alleles-square relationship matrices filled
// with -1 until read. Negative sizes are clamped to zero.
void InitFIBD(Run& run, int npos, int n_alleles, int nanc, int pmatrix_mode) {
  const auto na = static_cast<size_t>(std::max(0, n_alleles));
  FIBDRecord proto;
  proto.ibd_label.assign(na, pmatrix_mode ? -1 : 0);
  proto.ibd_prob.assign(na, dvector(static_cast<size_t>(std::max(0, nanc)), 0.0));
  run.FIBD.assign(static_cast<size_t>(std::max(0, npos)), proto);
  run.FIBDNRM.assign(na, dvector(na, -1.0));
  run.FIBDNRMi.assign(na, dvector(na, -1.0));
}

void FreeFIBD(Run& run) {
  run.FIBD.clear();
  run.FIBDNRM.clear();
  run.FIBDNRMi.clear();
}

// Reads the prior relationship file: nind and founder lines, npos which must be 1, one position,
// an optional inbred line, then nind rows of nind values. File entry (j,k) is stored doubled at
// FIBDNRM[match[j]][match[k]], e.g. 0.5 between file rows 1 and 2 becomes 1.0 between their
// founders.
void ReadFIBD_PED(Run& run, const std::string& path) {
  const RunParams& par = run.par;
  std::ostream& con = run.con();
  fprintdash(con, 1, 79, 1);
  oprintf(con, "READING FIBD_PED\n");
  FileCursor in;
  in.path = path;
  load_clean_lines_or_fail(path, in.text);
  oprintf(con, "%s\n", path.c_str());

  const int nind = in.keyword_line("nind", "\nOnly 2 strings were expected! (nind & its value)");
  if (nind != par.nind) in.fail(strfmt("\nvalue of 'nind' not consistent: %d %d", nind, par.nind));
  if (nind > par.n_founders)
    fatal(
        "\nERROR in reading FIBD information\n no. of individuals in FIBD file more than no. of founders in pedigree"
        "\nnow exiting Morvane");
  const std::vector<std::string> names = read_founder_lines(in, nind);
  const int npos = in.keyword_line("npos", "\nTwo strings were expected! (npos & its value)");
  if (npos != 1) in.fail(strfmt("\nvalue of npos not consistent: %d %d", npos, 1));
  in.take(3, "\nThree strings were expected! (header on positions)", "the header on positions");
  in.take(3, "\nThree strings were expected! (posnr\tchr\tposmap)", "a position line");
  read_optional_inbred(in, par.inbred);
  const ivector match = match_founders(run, names, path);

  // match values lie in 0..nind-1, inside FIBDNRM, which has 2*nind rows.
  for (int j = 0; j < nind; ++j) {
    const size_t row = in.li;
    if (in.at_end()) in.fail(strfmt("\nfile ends before row %d of the relationship matrix", j + 1));
    const int n = split_items(in.text.lines[row], in.items);
    if (n != nind)
      in.fail(strfmt("\nnumber of strings not consistent on row %d\nObserved no. %d\nExpected no. %d",
                     static_cast<int>(row) + 1, n, nind));
    ++in.li;
    for (int k = 0; k < nind; ++k) {
      const double v = in.number(in.items[static_cast<size_t>(k)]);
      run.FIBDNRM[static_cast<size_t>(match[static_cast<size_t>(j)])]
                 [static_cast<size_t>(match[static_cast<size_t>(k)])] = 2.0 * v;
    }
  }
}

// Mode comes from FIBDthreshold. At 2.0 each founder row gives a reference row and nanc ancestral
// probabilities; otherwise each row gives IBD values with every founder, which make_iQ clusters at
// the threshold. Afterwards the founder NRM is read from "PED"+fibdfile when that loads, else set
// to 2 times identity, and it is inverted.
void ReadFIBD(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  const bool pmode = par.FIBDthreshold == 2.0;
  fprintdash(con, 1, 79, 1);
  oprintf(con, "READING FIBD\n");
  FileCursor in;
  in.path = run.work_path(par.fibdfile);
  load_clean_lines_or_fail(in.path, in.text);
  oprintf(con, "%s (%d,%d)\n", in.path.c_str(), static_cast<int>(in.text.lines.size()), in.text.width());

  const std::string ped_path = run.work_path("PED" + par.fibdfile);
  TextLines probe;
  // The prior file counts as present when it loads. probe is only a test; ReadFIBD_PED loads the
  // file again.
  const bool have_ped = load_clean_lines(ped_path, probe);
  if (have_ped)
    oprintf(con, "\nPRIOR info on founder NRM, file: '%s'", ped_path.c_str());
  else
    oprintf(con, "\nINDEPENDENT founder NRM");

  const int nind = par.nind;
  // Founder f owns alleles 2f and 2f+1, and both get the same values below.
  const int n_alleles = 2 * nind;
  // The records are sized from the header values: a file too short for
  // npos blocks of nind rows, or too narrow for rows of nanc + 1 values,
  // stops here instead of asking for memory it could never fill.
  const long long lines = static_cast<long long>(in.text.lines.size());
  // Example: a file of 100 lines with npos 50 and nind 3 stops here, since 150 rows exceed 100
  // lines.
  if (par.npos < 0 || nind < 0 || nind > lines || static_cast<long long>(par.npos) * nind > lines)
    in.fail(strfmt("\nthe file has %lld lines, too few for npos = %d positions of nind = %d founders", lines,
                   par.npos, nind));
  // Each row needs nanc+1 items, so nanc must be below the widest line's item count.
  if (pmode && (par.nanc < 0 || par.nanc >= in.text.width()))
    in.fail(strfmt("\nnanc = %d ancestral alleles: no line of the file is long enough for their values", par.nanc));
  InitFIBD(run, par.npos, n_alleles, par.nanc, pmode ? 1 : 0);

  // Header.
  if (pmode) {
    // In P-matrix mode the file begins with a nanc line.
    const int nanc = in.keyword_line("nanc", "\nOnly 2 strings were expected! (nanc & its value)");
    if (nanc != par.nanc) in.fail(strfmt("\nvalue of 'nanc' not consistent: %d %d", nanc, par.nanc));
  }
  const int file_nind = in.keyword_line("nind", "\nOnly 2 strings were expected! (nind & its value)");
  if (file_nind != nind) in.fail(strfmt("\nvalue of 'nind' not consistent: %d %d", file_nind, nind));
  const std::vector<std::string> names = read_founder_lines(in, nind);
  const int npos = in.keyword_line("npos", "\nTwo strings were expected! (npos & its value)");
  if (npos != par.npos) in.fail(strfmt("\nvalue of npos not consistent: %d %d", npos, par.npos));
  in.take(3, "\nThree strings were expected! (header on positions)", "the header on positions");
  // Each position line holds a number, a group and a map position. The number is not checked.
  for (int q = 0; q < npos; ++q) {
    in.take(3, "\nThree strings were expected! (posnr\tchr\tposmap)", "a position line");
    // The group indexes the linkage groups of the map: a text or a number
    // outside 1..nchrom would place the position on no group.
    int group = 0;
    if (!parse_int(in.items[1], group) || group < 1 || group > par.nchrom)
      in.fail(strfmt("\nline %d: linkage group %s of position %d is not a group number 1..%d",
                     static_cast<int>(in.li), str(in.items[1]).c_str(), q + 1, par.nchrom));
    // Stored 0-based.
    run.FIBD[static_cast<size_t>(q)].ibd_chrom = group - 1;
    run.FIBD[static_cast<size_t>(q)].ibd_position = in.number(in.items[2]);
  }
  read_optional_inbred(in, par.inbred);

  if (par.n_founders != nind)
    fatal(
        "\nERROR in reading FIBD information\n no. of individuals in FIBD file more than no. of founders in pedigree"
        "\nnow exiting Morvane");
  const ivector match = match_founders(run, names, in.path);
  // Only the inbred case continues from here.
  if (par.inbred == 0) fatal("\noutbred case not yet implemented\n");

  // One block of nind rows per position.
  const int expected = pmode ? par.nanc + 1 : nind;
  dmatrix ibd(static_cast<size_t>(n_alleles), dvector(static_cast<size_t>(n_alleles), 0.0));
  ivector refs(static_cast<size_t>(nind)), rep, active, cls;
  for (int q = 0; q < npos; ++q) {
    FIBDRecord& rec = run.FIBD[static_cast<size_t>(q)];
    for (int j = 0; j < nind; ++j) {
      const size_t row = in.li;
      if (in.at_end()) in.fail(strfmt("\nfile ends before row %d of position %d", j + 1, q + 1));
      const int n = split_items(in.text.lines[row], in.items);
      if (n != expected) {
        std::string msg = strfmt("\nnumber of strings not consistent on row %d\nObserved no. %d\nExpected no. %d",
                                 static_cast<int>(row) + 1, n, expected);
        msg += "\nNow exiting Morvane";
        // The message appends up to 49 lines before the bad row and 13 after it, each with its
        // 0-based index.
        const size_t from = row >= 49 ? row - 49 : 0;
        const size_t to = std::min(in.text.lines.size(), row + 14);
        for (size_t k = from; k < to; ++k)
          msg += strfmt("\n\n k,buffer[k]: %d,%s", static_cast<int>(k), str(in.text.lines[k]).c_str());
        throw FatalError("\nERROR in interpretation of file " + in.path + msg);
      }
      ++in.li;
      // f is the pedigree position of file row j. Both of its alleles receive the row's values.
      const auto f = static_cast<size_t>(match[static_cast<size_t>(j)]);
      if (pmode) {
        int r = 0;
        // The reference must be a 1-based file row number.
        if (!parse_int(in.items[0], r) || r < 1 || r > nind)
          in.fail(strfmt("\nreference %s on row %d is not a row number 1..%d", str(in.items[0]).c_str(),
                         static_cast<int>(row) + 1, nind));
        refs[static_cast<size_t>(j)] = r;
        for (int k = 0; k < par.nanc; ++k) {
          const double v = in.number(in.items[static_cast<size_t>(k) + 1]);
          rec.ibd_prob[2 * f][static_cast<size_t>(k)] = v;
          rec.ibd_prob[2 * f + 1][static_cast<size_t>(k)] = v;
        }
      } else {
        // Each value fills the 2 by 2 block of the alleles of founders f and g, so ibd becomes an
        // allele-level matrix in pedigree order.
        for (int k = 0; k < nind; ++k) {
          const double v = in.number(in.items[static_cast<size_t>(k)]);
          const auto g = static_cast<size_t>(match[static_cast<size_t>(k)]);
          for (size_t a = 0; a < 2; ++a)
            for (size_t b = 0; b < 2; ++b) ibd[2 * f + a][2 * g + b] = v;
        }
      }
    }

    if (pmode) {
      // The reference names a file row; stored as the pedigree founder of
      // that row (1-based), which is the founder's own number when the row
      // carries its own probabilities.
      for (int j = 0; j < nind; ++j) {
        const int r = refs[static_cast<size_t>(j)];
        // Warns when a row refers to a row that itself refers elsewhere, e.g. row 3 referring to
        // row 2 while row 2 refers to row 1.
        if (r != j + 1 && refs[static_cast<size_t>(r - 1)] != r) {
          oprintf(con, "\nWARNING:");
          oprintf(con, " wrong.ref cIBD, Pmat %-4d:", q + 1);
          oprintf(con, "cI %3d, rI %3d", j + 1, r);
          oprintf(con, ", oI %3d", refs[static_cast<size_t>(r - 1)]);
        }
        const auto f = static_cast<size_t>(match[static_cast<size_t>(j)]);
        // Reference row r is stored as the pedigree founder number of that row, 1-based.
        rec.ibd_label[2 * f] = rec.ibd_label[2 * f + 1] = match[static_cast<size_t>(r - 1)] + 1;
      }
      // Sums each ancestral allele's probability over the founders' first alleles. Groups are the
      // alleles with a positive sum, and diversity is the sum of their squared shares: sums 1,1,0
      // give 2 groups and diversity 0.5.
      dvector sums(static_cast<size_t>(par.nanc), 0.0);
      for (int f = 0; f < nind; ++f)
        for (int k = 0; k < par.nanc; ++k)
          sums[static_cast<size_t>(k)] += rec.ibd_prob[2 * static_cast<size_t>(f)][static_cast<size_t>(k)];
      double total = 0.0;
      rec.ibd_n_groups = 0;
      for (double s : sums)
        if (s > 0.0) {
          ++rec.ibd_n_groups;
          total += s;
        }
      rec.ibd_diversity = 0.0;
      if (total > 0.0)
        for (double s : sums) rec.ibd_diversity += (s / total) * (s / total);
    } else {
      int count = 0;
      // cls gives each allele's 0-based cluster, and the labels store it 1-based.
      make_iQ(n_alleles, ibd, rep, count, active, cls, par.FIBDthreshold);
      for (int a = 0; a < n_alleles; ++a) rec.ibd_label[static_cast<size_t>(a)] = cls[static_cast<size_t>(a)] + 1;
      // Founders per cluster, by the cluster of each founder's first allele.
      ivector size(static_cast<size_t>(n_alleles), 0);
      // Each founder counts once, by the cluster of its first allele. Four founders in clusters of
      // 3 and 1 give 2 groups and diversity 0.5625 + 0.0625 = 0.625.
      for (int f = 0; f < nind; ++f) ++size[static_cast<size_t>(cls[2 * static_cast<size_t>(f)])];
      rec.ibd_n_groups = 0;
      rec.ibd_diversity = 0.0;
      for (int s : size)
        if (s > 0) {
          ++rec.ibd_n_groups;
          rec.ibd_diversity += (static_cast<double>(s) / nind) * (static_cast<double>(s) / nind);
        }
    }
  }

  // Founder relationship matrix over (2 - inbred) * nind rows and its inverse.
  const int m = (2 - par.inbred) * nind;
  if (have_ped) {
    ReadFIBD_PED(run, ped_path);
  } else {
    // Without a prior file, the founder NRM has 2 on the diagonal and 0 elsewhere.
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < m; ++k) run.FIBDNRM[static_cast<size_t>(i)][static_cast<size_t>(k)] = i == k ? 2.0 : 0.0;
  }
  // The m by m block is copied into inv, which is handed to matinvert and then read back as the
  // inverse.
  dmatrix inv(static_cast<size_t>(m), dvector(static_cast<size_t>(m)));
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < m; ++k)
      inv[static_cast<size_t>(i)][static_cast<size_t>(k)] = run.FIBDNRM[static_cast<size_t>(i)][static_cast<size_t>(k)];
  // A non-zero code ends the run, naming the prior file when one was read.
  if (const int code = matinvert(inv, m); code != 0)
    fatal("\nERROR: the founder relationship matrix%s is singular (code %d)\nNow exiting Morvane",
          have_ped ? strfmt(" of file %s", ped_path.c_str()).c_str() : "", code);
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < m; ++k)
      run.FIBDNRMi[static_cast<size_t>(i)][static_cast<size_t>(k)] =
          inv[static_cast<size_t>(i)][static_cast<size_t>(k)];

  // Names in founder_list order, which is the row order of FIBDNRM after the match reordering.
  std::vector<std::string> founder_names;
  for (int f : par.founder_list) founder_names.push_back(run.obs[static_cast<size_t>(f - 1)].name);
  oprintf(con, "\nfounder NRM\n");
  print_matrix(con, run.FIBDNRM, m, founder_names);
  oprintf(con, "\nfounder NRM - INVERSE\n");
  print_matrix(con, run.FIBDNRMi, m, founder_names);
}

}  // namespace morvane
