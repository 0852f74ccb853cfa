// Readers of the sample files of a chain. Each file holds one sample per
// non-empty line (comments from ';' or "##" on); every line must have the item
// count of the first one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "postproc/internal.h"

namespace morvane {

using postproc::InDir;
using postproc::Section;

namespace {

size_t Z(int i) { return static_cast<size_t>(i); }

// The longest line a sample file may hold. A chain writes lines of a few
// kilobytes even at thousands of plants (gqtl.out: a few characters per
// plant); a longer one is no sample line (a file cut without line ends, or
// another file under the sample file's name) and would otherwise be read
// into memory without bound.
constexpr size_t kMaxSampleLine = size_t{64} << 20;

// Reads one line into line (without its end). Returns false at the end of
// the input; stops with the file and line number past kMaxSampleLine.
bool ReadSampleLine(std::istream& in, std::string& line, const std::string& path, int line_no) {
  line.clear();
  char buf[1 << 16];
  for (;;) {
    in.getline(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    const bool ended = !in.fail();           // the line end was read
    const bool at_end = in.fail() && in.eof();  // the input ended
    line.append(buf, static_cast<size_t>(ended && !in.eof() ? got - 1 : got));
    if (line.size() > kMaxSampleLine)
      fatal("\nERROR in reading file %s\nline %d is longer than %d MB: no sample file holds such a line (is the file cut "
            "without line ends, or another file under this name?)\n\nAborting Tallyra",
            path.c_str(), line_no, static_cast<int>(kMaxSampleLine >> 20));
    if (ended) return true;
    if (at_end) {
      if (line.empty()) return false;
      in.clear(std::ios::eofbit);
      return true;
    }
    if (in.bad()) return false;
    // The buffer filled before the line ended: go on with the same line.
    in.clear();
  }
}

// What a sample item holds.
enum class Item { Number, NotANumber, NotFinite };

// A real sample value. nan, inf and values beyond the double range (1e400)
// are numbers to strtod but no sample: a chain never writes them, and one of
// them would silently spoil every summary of its column.
Item ParseItem(const std::string& s, double& out) {
  const char* b = s.c_str();
  char* e = nullptr;
  errno = 0;
  out = std::strtod(b, &e);
  if (e == b || *e != '\0') return Item::NotANumber;
  if (!std::isfinite(out)) return Item::NotFinite;
  return Item::Number;
}

Item ParseItem(const std::string& s, int& out) {
  const char* b = s.c_str();
  char* e = nullptr;
  errno = 0;
  long v = std::strtol(b, &e, 10);
  if (e == b || *e != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return Item::NotANumber;
  out = static_cast<int>(v);
  return Item::Number;
}

}  // namespace

double postproc::SampleReal(const std::string& item, const std::string& path, int line, int column) {
  double v = 0.0;
  switch (ParseItem(item, v)) {
    case Item::Number:
      break;
    case Item::NotANumber:
      fatal("\nERROR in reading file %s\nitem '%s' at line %d, column %d is not a number\n\nAborting Tallyra",
            path.c_str(), item.c_str(), line, column);
    case Item::NotFinite:
      fatal("\nERROR in reading file %s\nitem '%s' at line %d, column %d is not a finite number\n\nAborting Tallyra",
            path.c_str(), item.c_str(), line, column);
  }
  return v;
}

int postproc::SampleInt(const std::string& item, const std::string& path, int line, int column) {
  int v = 0;
  if (ParseItem(item, v) != Item::Number)
    fatal("\nERROR in reading file %s\nitem '%s' at line %d, column %d is not an integer\n\nAborting Tallyra",
          path.c_str(), item.c_str(), line, column);
  return v;
}

namespace {

// A number of a sample file that counts something (an iteration, a
// genotype code): a whole number from 0 to INT_MAX, else the file is
// damaged. (Differences of two such numbers fit an int too.)
int WholeNumber(double v, const std::string& path, const char* what, int row) {
  if (!(v >= 0.0 && v <= static_cast<double>(INT_MAX)) || v != std::floor(v))
    fatal("\nERROR in reading file %s\n%s %.17g at row %d is not a whole number from 0 to %d\n\nAborting Tallyra",
          path.c_str(), what, v, row, INT_MAX);
  return static_cast<int>(v);
}

enum class Missing { Fatal, Optional };

// Reads every sample line of dir/name into rows, checking the item counts.
// Prints the section title, the file name and its size. Returns false when an
// optional file is missing.
template <class V>
bool ReadSampleFile(TallyraContext& T, const char* name, const char* title, std::vector<std::vector<V>>& rows,
                    int& nrows, int& ncols, bool need_min_rows, Missing missing = Missing::Fatal) {
  std::ostream& con = T.out();
  const std::string path = InDir(T.project_dirP, name);
  Section(T, title);
  rows.clear();
  nrows = ncols = 0;
  std::ifstream in;
  if (!postproc::OpenInput(in, path)) {
    if (missing == Missing::Optional) return false;
    postproc::FileNotAvailable(path);
  }
  oprintf(con, "\nFile '%s': ", path.c_str());
  std::string line, cleaned;
  std::vector<std::string> items;
  int line_no = 0;
  while (ReadSampleLine(in, line, path, line_no + 1)) {
    ++line_no;
    if (cleanstring(line, cleaned) == 0) continue;
    int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
    if (n <= 0) continue;
    if (nrows == 0) {
      ncols = n;
    } else if (n != ncols) {
      fatal(
          "\nERROR in reading file %s\ninconsistent no. of columns (%d)at row %d\nexpected no. of columns = "
          "%d\n\nAborting Tallyra",
          path.c_str(), n, nrows + 1, ncols);
    }
    std::vector<V> row(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      const std::string& item = items[static_cast<size_t>(k)];
      switch (ParseItem(item, row[static_cast<size_t>(k)])) {
        case Item::Number:
          break;
        case Item::NotANumber:
          fatal("\nERROR in reading file %s\nitem '%s' at line %d, column %d is not a number\n\nAborting Tallyra",
                path.c_str(), clip_text(item).c_str(), line_no, k + 1);
        case Item::NotFinite:
          fatal(
              "\nERROR in reading file %s\nitem '%s' at line %d, column %d is not a finite number\n\nAborting "
              "Tallyra",
              path.c_str(), clip_text(item).c_str(), line_no, k + 1);
      }
    }
    rows.push_back(std::move(row));
    ++nrows;
  }
  postproc::CheckReadFully(in, path);
  oprintf(con, "%d * %d rows and columns", nrows, ncols);
  if (need_min_rows && nrows < kMinSamples)
    fatal("\nInsufficient number of samples to allow statistical inferences\nEarly termination of program%s",
          FewSamplesText(nrows, T.length, T.thinning_par).c_str());
  return true;
}

// Drops the first `lead` items of every row.
template <class V>
void DropLeading(std::vector<std::vector<V>>& rows, int lead) {
  for (auto& r : rows) r.erase(r.begin(), r.begin() + lead);
}

void CheckSlots(const std::string& file, int columns, int slots, const char* slot_key) {
  if (slots <= 0)
    fatal("\nERROR in reading file %s\n%s equals %d with the model switched on\n\nAborting Tallyra", file.c_str(),
          slot_key, slots);
  if (columns <= 0 || columns % slots != 0)
    fatal("\nERROR in reading file %s\n%d columns do not divide into %s = %d slots\n\nAborting Tallyra", file.c_str(),
          columns, slot_key, slots);
}

void CheckMaxim(const std::string& file, int slots, const char* slot_key) {
  if (slots <= 0)
    fatal("\nERROR in reading file %s\n%s equals %d with the model switched on\n\nAborting Tallyra", file.c_str(),
          slot_key, slots);
}

void CheckRows(int rows, int expected, const char* a, const char* b) {
  if (rows != expected) fatal("\nnumber of rows inconsistent for '%s' and '%s'", a, b);
}

// Columns of the full layout rebuilt from a concise file: maximQTL slots of
// `per_slot` values, counted in 64 bits so that long lines cannot overflow.
int FullLayoutColumns(const std::string& file, int slots, int per_slot) {
  const long long columns = static_cast<long long>(slots) * per_slot;
  if (columns > INT_MAX)
    fatal("\nERROR in reading file %s\n%d slots of %d values are too many columns\n\nAborting Tallyra", file.c_str(),
          slots, per_slot);
  return static_cast<int>(columns);
}

// Row of the full layout that a concise line with iteration `it` belongs to.
int ConciseRow(const TallyraContext& T, const std::string& file, int it, int line) {
  if (T.thinning <= 0)
    fatal(
        "\nERROR in reading file %s\niteration numbers of genpar.out do not increase (thinning = %d)\n\nAborting "
        "Tallyra",
        file.c_str(), T.thinning);
  int row = it / T.thinning - 1;
  if (row < 0 || row >= T.genparR)
    fatal(
        "\nERROR in reading file %s\niteration %d at row %d lies outside the %d samples of genpar.out\n\nAborting "
        "Tallyra",
        file.c_str(), it, line, T.genparR);
  return row;
}

// Slot of a concise line: consecutive lines of one sample fill slots 0, 1, ...
int ConciseSlot(const TallyraContext& T, const std::string& file, int row, int& prev_row, int& slot, int line) {
  // The lines of one sample follow each other, and samples come in the order
  // of their iterations: a line whose sample lies before the line above it
  // (shuffled or repeated rows) would be filed under the wrong sample.
  if (row < prev_row)
    fatal("\nERROR in reading file %s\nline %d belongs to an earlier sample than the line before it (iterations must "
          "not decrease)\n\nAborting Tallyra",
          file.c_str(), line);
  slot = row == prev_row ? slot + 1 : 0;
  prev_row = row;
  if (slot >= T.maximQTL)
    fatal("\nERROR in reading file %s\nmore than maximQTL = %d QTL in one sample at row %d\n\nAborting Tallyra",
          file.c_str(), T.maximQTL, line);
  return slot;
}

// Cohort count of a cohort file, compared with the count already known.
void SetCohorts(TallyraContext& T, int count, const char* source) {
  if (T.ncohorts_source.empty()) {
    T.ncohorts = count;
    T.ncohorts_source = source;
    return;
  }
  if (count != T.ncohorts) {
    oprintf(T.out(), "\n\nERROR: different number of cohorts for");
    oprintf(T.out(), " %s (n=%d)", source, count);
    oprintf(T.out(), " and %s (n=%d)", T.ncohorts_source.c_str(), T.ncohorts);
    oprintf(T.out(), "\nNow excluding cohorts from further inferences");
    oprintf(T.out(), "\nsetting ncohorts equal to '0' ");
    T.ncohorts = 0;
  }
}

}  // namespace

int CountSampleRows(const std::string& path) {
  std::ifstream in(path);
  std::string line, cleaned;
  int rows = 0;
  while (std::getline(in, line)) {
    if (cleanstring(line, cleaned) == 0) continue;
    if (cleaned.find_first_not_of(" \t,\r") != std::string::npos) ++rows;
  }
  return rows;
}

std::string FewSamplesText(int kept, int length, int thinning) {
  std::string t = strfmt("\nThe chain kept %d samples; the post-processing needs at least %d.", kept, kMinSamples);
  t += "\nFor more samples raise 'length' or lower 'thinning' in the parameter file";
  if (length > 0 && thinning > 0)
    t += strfmt(" (now length %d and thinning %d keep %d samples)", length, thinning, length / thinning);
  t += ".";
  return t;
}

void ReadGenpar(TallyraContext& T, bool need_min_rows) {
  dmatrix raw;
  int items = 0;
  ReadSampleFile(T, "genpar.out", "READ SAMPLES OF GENETIC PARAMETERS", raw, T.genparR, items, need_min_rows);
  const int N = T.ntraits;
  const int c = N * (N + 1) / 2;
  const int minimum = N + 4 * c + 2;  // means, residual, TIM, nQTL, QTL, nFPM, FPM
  // An empty file (the running chain before its first sample) has no columns
  // to check; the row count decides what happens to it.
  if (T.genparR > 0 && items - 2 < minimum)
    fatal("\nERROR in reading file %s\n%d columns of samples, at least %d expected for %d trait(s)\n\nAborting Tallyra",
          InDir(T.project_dirP, "genpar.out").c_str(), items - 2, minimum, N);
  T.genparC = T.genparR > 0 ? items - 2 : 0;
  T.iter.assign(static_cast<size_t>(T.genparR), 0);
  T.logL.assign(static_cast<size_t>(T.genparR), 0.0);
  for (int r = 0; r < T.genparR; ++r) {
    auto& row = raw[static_cast<size_t>(r)];
    T.iter[static_cast<size_t>(r)] = WholeNumber(row[0], InDir(T.project_dirP, "genpar.out"), "iteration", r + 1);
    T.logL[static_cast<size_t>(r)] = row[1];
  }
  DropLeading(raw, 2);
  T.genpar = std::move(raw);
  T.thinning = T.genparR > 1 ? T.iter[1] - T.iter[0] : 1;
}

void CheckIterationOrder(const TallyraContext& T) {
  // Samples are written in the order of the chain: an iteration that does not
  // exceed the one before it (rows reversed, repeated or shuffled) would
  // change the burn-in and every summary. (An IBD run writes the samples of
  // each position in turn, so its iterations start again.)
  if (T.ibd_run) return;
  for (int r = 1; r < T.genparR; ++r)
    if (T.iter[static_cast<size_t>(r)] <= T.iter[static_cast<size_t>(r) - 1])
      fatal("\nERROR in reading file %s\niteration %d at sample row %d does not exceed the iteration %d before it "
            "(rows must be in the order of the chain)\n\nAborting Tallyra",
            InDir(T.project_dirP, "genpar.out").c_str(), T.iter[static_cast<size_t>(r)], r + 1,
            T.iter[static_cast<size_t>(r) - 1]);
}

void ReadNuisance(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "nui2.out");
  auto early = [&](int code) {
    oprintf(T.out(), "\nEarly return (%d) in ReadNuisance() ", code);
    oprintf(T.out(), "\nVariable 'nnuisances' set to %d", 0);
    oprintf(T.out(), "\nNo Tallyra analysis of nuisance variables");
    T.nnuisances = 0;
    T.nuis.clear();
    T.nuisR = T.nuisC = 0;
  };
  dmatrix rows;
  int nr = 0, nc = 0;
  if (!ReadSampleFile(T, "nui2.out", "READ SAMPLES OF NUISANCE VARIABLES", rows, nr, nc, false, Missing::Optional)) {
    oprintf(T.out(), "\n\nWARNING:\nFile '%s' not available", path.c_str());
    early(0);
    return;
  }
  if (nr == 0) {
    // Not a fault: the level effects are written only for nuisance columns
    // with fewer levels than maxnwrtNUI.
    oprintf(T.out(), "\nNo nuisance level effects in '%s': they are written only for nuisance columns with", path.c_str());
    oprintf(T.out(), "\nfewer than maxnwrtNUI levels (maxnwrtNUI is %d in the parameter file); raise maxnwrtNUI", T.maxnwrtNUI);
    oprintf(T.out(), "\nto have them written and summarised");
    T.nnuisances = 0;
    T.nuis.clear();
    T.nuisR = T.nuisC = 0;
    return;
  }
  if (nr < kMinSamples)
    fatal("\nInsufficient number of samples to allow statistical inferences\nEarly termination of program%s",
          FewSamplesText(nr, T.length, T.thinning_par).c_str());
  T.nuis = std::move(rows);
  T.nuisR = nr;
  T.nuisC = nc;
}

void ReadiQTL(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "iqtl.out");
  int items = 0;
  ReadSampleFile(T, "iqtl.out", "READ SAMPLES ON QTL VARIABLES", T.iqtl, T.iqtlR, items, true);
  T.iqtlC = items - 2;
  CheckSlots(path, T.iqtlC, T.maximQTL, "maximQTL");
  DropLeading(T.iqtl, 2);
  T.nparQTL = T.iqtlC / T.maximQTL;
  T.nfamilies = T.nparQTL - 3 * T.ntraits - 1;
  if (T.nfamilies < 1)
    fatal("\nERROR in reading file %s\n%d values per QTL leave no allele frequency for %d trait(s)\n\nAborting Tallyra",
          path.c_str(), T.nparQTL, T.ntraits);
}

void ReadiQTL_nwfrmt(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "iqtl.out");
  dmatrix raw;
  int lines = 0, items = 0;
  ReadSampleFile(T, "iqtl.out", "READ SAMPLES ON QTL VARIABLES", raw, lines, items, false);
  CheckMaxim(path, T.maximQTL, "maximQTL");
  const int N = T.ntraits;
  const int on[3] = {T.printADD != 0, T.printDOM != 0, T.printIMP != 0};
  const int B = lines == 0 ? 1 : items - (on[0] + on[1] + on[2]) * N - 4;
  if (B < 1)
    fatal(
        "\nERROR in reading file %s\n%d columns leave no allele frequency for %d trait(s) and the effects of "
        "addGENE/domGENE/impGENE\n\nAborting Tallyra",
        path.c_str(), items, N);
  T.nparQTL = B + 3 * N + 1;
  T.nfamilies = B;
  T.iqtlR = T.genparR;
  T.iqtlC = FullLayoutColumns(path, T.maximQTL, T.nparQTL);
  T.iqtl = allocmatrix(T.iqtlR, T.iqtlC);
  int prev_row = -1, slot = 0;
  for (int l = 0; l < lines; ++l) {
    const dvector& in = raw[static_cast<size_t>(l)];
    int row = ConciseRow(T, path, WholeNumber(in[0], path, "iteration", l + 1), l + 1);
    ConciseSlot(T, path, row, prev_row, slot, l + 1);
    double* out = T.iqtl[static_cast<size_t>(row)].data() + static_cast<size_t>(slot) * static_cast<size_t>(T.nparQTL);
    size_t k = 4;
    for (int b = 0; b < B; ++b) out[b] = in[k++];
    for (int e = 0; e < 3; ++e) {
      if (!on[e]) continue;
      for (int t = 0; t < N; ++t) out[B + e * N + t] = in[k++];
    }
    out[T.nparQTL - 1] = 100.0 * in[2] + in[3] / 100.0;
  }
}

void ReadgQTL(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "gqtl.out");
  ReadSampleFile(T, "gqtl.out", "READ SAMPLES ON QTL GENOTYPES", T.gqtl, T.gqtlR, T.gqtlC, true);
  CheckRows(T.gqtlR, T.iqtlR, "iqtl.out", "gqtl.out");
  CheckSlots(path, T.gqtlC, T.maximQTL, "maximQTL");
  T.nindQTL = T.gqtlC / T.maximQTL;
}

void ReadgQTL_nwfrmt(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "gqtl.out");
  dmatrix raw;
  int lines = 0, items = 0;
  ReadSampleFile(T, "gqtl.out", "READ SAMPLES ON QTL GENOTYPES", raw, lines, items, false);
  CheckMaxim(path, T.maximQTL, "maximQTL");
  const int S = lines == 0 ? 0 : items - 4;
  T.nindQTL = S;
  T.gqtlR = T.genparR;
  T.gqtlC = FullLayoutColumns(path, T.maximQTL, S);
  CheckRows(T.gqtlR, T.iqtlR, "iqtl.out", "gqtl.out");
  // Slots without a QTL carry the code of an empty slot, as in the full layout.
  T.gqtl.assign(static_cast<size_t>(T.gqtlR), ivector(static_cast<size_t>(T.gqtlC), 9));
  int prev_row = -1, slot = 0;
  for (int l = 0; l < lines; ++l) {
    const dvector& in = raw[static_cast<size_t>(l)];
    int row = ConciseRow(T, path, WholeNumber(in[0], path, "iteration", l + 1), l + 1);
    ConciseSlot(T, path, row, prev_row, slot, l + 1);
    int* out = T.gqtl[static_cast<size_t>(row)].data() + static_cast<size_t>(slot) * static_cast<size_t>(S);
    for (int s = 0; s < S; ++s) out[s] = WholeNumber(in[static_cast<size_t>(s) + 4], path, "genotype code", l + 1);
  }
}

void ReadiFPM(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "ifpm.out");
  int items = 0;
  ReadSampleFile(T, "ifpm.out", "READ SAMPLES ON FPM VARIABLES", T.ifpm, T.ifpmR, items, true);
  T.ifpmC = items - 2;
  CheckSlots(path, T.ifpmC, T.maximFPM, "maximFPM");
  DropLeading(T.ifpm, 2);
  T.nparFPM = T.ifpmC / T.maximFPM;
  T.nfamilies = T.nparFPM - 3 * T.ntraits;
  if (T.nfamilies < 1)
    fatal(
        "\nERROR in reading file %s\n%d values per gene leave no allele frequency for %d trait(s)\n\nAborting Tallyra",
        path.c_str(), T.nparFPM, T.ntraits);
}

void ReadgFPM(TallyraContext& T) {
  // Streamed: each line turns at once into the summed genotypic values of
  // its individuals (brvfpm) and its number of genes, so that no samples x
  // genes x individuals table is held.
  const std::string path = InDir(T.project_dirP, "gfpm.out");
  Section(T, "READ SAMPLES ON FPM GENOTYPES");
  std::ifstream in;
  if (!postproc::OpenInput(in, path)) postproc::FileNotAvailable(path);
  oprintf(T.out(), "\nFile '%s': ", path.c_str());
  CheckMaxim(path, T.maximFPM, "maximFPM");
  const int N = T.ntraits, F = T.maximFPM, B = T.nparFPM - 3 * N;
  T.gfpmR = T.gfpmC = 0;
  T.brvfpm.clear();
  T.nfpm_gfpm.clear();
  std::string line, cleaned;
  std::vector<std::string> items;
  int line_no = 0;
  while (ReadSampleLine(in, line, path, line_no + 1)) {
    ++line_no;
    if (cleanstring(line, cleaned) == 0) continue;
    const int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
    if (n <= 0) continue;
    if (T.gfpmR == 0) {
      T.gfpmC = n;
      CheckSlots(path, n, F, "maximFPM");
      T.nindFPM = n / F;
    } else if (n != T.gfpmC) {
      fatal("\nERROR in reading file %s\ninconsistent no. of columns (%d)at row %d\nexpected no. of columns = "
            "%d\n\nAborting Tallyra",
            path.c_str(), n, T.gfpmR + 1, T.gfpmC);
    }
    const int r = T.gfpmR;
    if (r >= T.ifpmR) CheckRows(r + 1, T.ifpmR, "ifpm.out", "gfpm.out");
    const int S = T.nindFPM;
    dvector values(Z(S) * Z(N), 0.0);
    int genes = 0;
    for (int s = 0; s < F; ++s) {
      const double* q = T.ifpm[Z(r)].data() + Z(s) * Z(T.nparFPM);
      bool present = false;
      for (int i = 0; i < S; ++i) {
        const int k = s * S + i;
        const int g = postproc::SampleInt(items[Z(k)], path, line_no, k + 1);
        if (g == 9) continue;
        if (g < 0 || g > 3)
          fatal("\nERROR in reading file %s\ngenotype code %d at line %d, column %d is none of 0, 1, 2, 3, 9\n\nAborting "
                "Tallyra",
                path.c_str(), g, line_no, k + 1);
        present = true;
        for (int t = 0; t < N; ++t) {
          const double a = q[B + t], d = q[B + N + t];
          values[Z(i) * Z(N) + Z(t)] += g == 0 ? a : g == 3 ? -a : d;
        }
      }
      genes += present;
    }
    T.brvfpm.push_back(std::move(values));
    T.nfpm_gfpm.push_back(genes);
    ++T.gfpmR;
  }
  postproc::CheckReadFully(in, path);
  oprintf(T.out(), "%d * %d rows and columns", T.gfpmR, T.gfpmC);
  CheckRows(T.gfpmR, T.ifpmR, "ifpm.out", "gfpm.out");
}

void ReadTIM(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "tim.out");
  ReadSampleFile(T, "tim.out", "READ SAMPLES ON TIM breeding values", T.tim, T.timR, T.timC, true);
  if (T.timC % T.ntraits != 0)
    fatal("\nERROR in reading file %s\n%d columns do not divide into %d trait(s)\n\nAborting Tallyra", path.c_str(),
          T.timC, T.ntraits);
  T.nindTIM = T.timC / T.ntraits;
}

void ReadcohQTL(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "cohqtl.out");
  ReadSampleFile(T, "cohqtl.out", "READ SAMPLES ON QTL COHORT VARIANCES", T.cohqtl, T.cohqtlR, T.cohqtlC, true);
  CheckRows(T.cohqtlR, T.iqtlR, "iqtl.out", "cohqtl.out");
  CheckSlots(path, T.cohqtlC, T.ntraits * T.maximQTL, "traits * maximQTL");
  const int C = T.cohqtlC / (T.ntraits * T.maximQTL);
  SetCohorts(T, C, "QTL");
  // cohqtl.out lists every slot, an empty one as -1 throughout. The concise
  // iqtl.out lists only the QTL in the model, which the reader puts into
  // slots 0, 1, ... of each sample; the cohort variances move the same way,
  // so that slot k of both belongs to one QTL.
  if (T.formatMCMC == 0) return;
  dvector packed;
  for (dvector& row : T.cohqtl)
    for (int t = 0; t < T.ntraits; ++t) {
      double* block = row.data() + static_cast<size_t>(t) * static_cast<size_t>(T.maximQTL * C);
      packed.assign(static_cast<size_t>(T.maximQTL * C), -1.0);
      int k = 0;
      for (int s = 0; s < T.maximQTL; ++s) {
        const double* v = block + static_cast<size_t>(s * C);
        if (std::all_of(v, v + C, [](double x) { return x == -1.0; })) continue;
        std::copy(v, v + C, packed.begin() + static_cast<long>(k++) * C);
      }
      std::copy(packed.begin(), packed.end(), block);
    }
}

void ReadcohFPM(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "cohfpm.out");
  ReadSampleFile(T, "cohfpm.out", "READ SAMPLES ON FPM COHORT VARIANCES", T.cohfpm, T.cohfpmR, T.cohfpmC, true);
  CheckRows(T.cohfpmR, T.ifpmR, "ifpm.out", "cohfpm.out");
  CheckSlots(path, T.cohfpmC, T.ntraits, "traits");
  SetCohorts(T, T.cohfpmC / T.ntraits, "FPM");
}

void ReadcohTIM(TallyraContext& T) {
  const std::string path = InDir(T.project_dirP, "cohtim.out");
  ReadSampleFile(T, "cohtim.out", "READ SAMPLES ON TIM COHORT VARIANCES", T.cohtim, T.cohtimR, T.cohtimC, true);
  CheckSlots(path, T.cohtimC, T.ntraits, "traits");
  SetCohorts(T, T.cohtimC / T.ntraits, "TIM");
}

void ReadNamesGtp(TallyraContext& T) {
  std::ostream& con = T.out();
  const std::string nms = InDir(T.project_dirP, "wrtgtp.nms");
  const std::string inp = InDir(T.project_dirP, "wrtgtp.inp");
  T.namesgtp.clear();
  T.namesgtpI.clear();
  T.nnamesgtp = 0;

  std::string line, cleaned;
  std::vector<std::string> items;
  std::vector<std::string> names;
  {
    std::ifstream in;
    const bool opened = postproc::OpenInput(in, nms);
    if (!opened) {
      oprintf(con, "\n\nWARNING:\nFile '%s' not available", nms.c_str());
    } else {
      int line_no = 0;
      while (std::getline(in, line)) {
        ++line_no;
        if (cleanstring(line, cleaned) == 0) continue;
        int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
        if (n <= 0) continue;
        if (n != 1) fatal("\nIncorrect number of names in file %s line %d", nms.c_str(), line_no);
        names.push_back(items[0]);
      }
      postproc::CheckReadFully(in, nms);
    }
    if (names.empty()) {
      if (opened) oprintf(con, "\n\nWARNING:\nFile '%s' holds no names", nms.c_str());
      oprintf(con, ": Early return in ReadNamesGtp(). ");
      oprintf(con, "\nNo names used in Tallyra output");
      return;
    }
  }
  const int observed = static_cast<int>(names.size());
  const int expected = T.nindTIM > 0 ? T.nindTIM : T.nindFPM > 0 ? T.nindFPM : T.nindQTL;
  T.namesgtp = names;
  if (expected > 0 && expected != observed) {
    oprintf(con, "\nInconsistent number of names for individuals with genotypes");
    oprintf(con, "\nExpected number = %d", expected);
    oprintf(con, "\nObserved #names = %d", observed);
    oprintf(con, "\nObserved number set to %d", expected);
    // One name per individual with genotypes: surplus names go, missing ones
    // get a placeholder so that every individual keeps a label.
    T.namesgtp.resize(static_cast<size_t>(expected));
    for (int k = observed; k < expected; ++k) T.namesgtp[static_cast<size_t>(k)] = strfmt("indiv%d", k + 1);
  }
  T.nnamesgtp = static_cast<int>(T.namesgtp.size());
  T.namesgtpI.assign(static_cast<size_t>(T.nnamesgtp), 1);

  // Optional subset: wrtgtp.inp repeats wrtgtp.nms with a 0/1 flag per name.
  std::ifstream in;
  if (!postproc::OpenInput(in, inp)) {
    oprintf(con, "\n\nNOTE:\nFile '%s' not available", inp.c_str());
    oprintf(con, "\nInformation will be produced on all individuals");
    oprintf(con, "\n(as present in file: %s\n", nms.c_str());
    return;
  }
  std::vector<std::string> flag_lines;
  std::vector<int> flag_line_no;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (cleanstring(line, cleaned) == 0) continue;
    flag_lines.push_back(cleaned);
    flag_line_no.push_back(line_no);
  }
  postproc::CheckReadFully(in, inp);
  if (flag_lines.empty()) {
    oprintf(con, ": Incomplete return in ReadNamesGtp(). ");
    oprintf(con, "\nNo subsetting of names in Tallyra output");
    return;
  }
  if (static_cast<int>(flag_lines.size()) != observed) {
    oprintf(con, "\nInconsistent number of names for individuals with genotypes");
    oprintf(con, "\nExpected number = %d (%s)", observed, nms.c_str());
    oprintf(con, "\nObserved #names = %d (%s)", static_cast<int>(flag_lines.size()), inp.c_str());
    return;
  }
  ivector chosen(static_cast<size_t>(observed), 1);
  for (int k = 0; k < observed; ++k) {
    int n = linetostrings(flag_lines[static_cast<size_t>(k)], items, INT_MAX, INT_MAX);
    int ln = flag_line_no[static_cast<size_t>(k)];
    if (n != 2) fatal("\nIncorrect number of items in file %s line %d", inp.c_str(), ln);
    if (items[0] != names[static_cast<size_t>(k)])
      fatal("\nIncorrect ORDER of names in file %s line %d", inp.c_str(), ln);
    int v = 0;
    if (ParseItem(items[1], v) != Item::Number || (v != 0 && v != 1))
      fatal("\nIncorrect VALUE of subsetting in file %s line %d\nvalue = %d", inp.c_str(), ln,
            postproc::LeadingInt(items[1]));
    chosen[static_cast<size_t>(k)] = v;
  }
  int selected = 0;
  for (int k = 0; k < T.nnamesgtp; ++k) {
    int v = k < observed ? chosen[static_cast<size_t>(k)] : 1;
    T.namesgtpI[static_cast<size_t>(k)] = v;
    selected += v;
  }
  oprintf(con, "\nSubset selection on printing info on individuals:");
  oprintf(con, "\n%d out of %d \n\n", selected, T.nnamesgtp);
}

}  // namespace morvane
