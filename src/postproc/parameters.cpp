// Parameter file and map file as the post-processing stage reads them.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "numlib/text.h"
#include "postproc/internal.h"

namespace morvane {

using postproc::InDir;
using postproc::Section;

namespace postproc {

// Parses the leading base-10 integer and ignores whatever follows, so "12abc" gives 12 and text
// with no leading number gives 0; a parameter given without a value therefore reads as 0.
int LeadingInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Parses the leading floating-point number the way strtod does, so "37.5cM" gives 37.5, text with
// no number gives 0.0, and "nan" or "inf" are accepted as numbers, which the map checks below must
// reject themselves.
double LeadingDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Returns false only when the path does not exist, so each caller can report a missing file in its
// own words; a path that exists but is a directory, whose status cannot be read, or that fails to
// open goes to FileNotReadable instead.
bool OpenInput(std::ifstream& in, const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // status() also sets ec for a missing path, so not_found must be tested before ec or a missing
  // file would be reported as unreadable.
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec || std::filesystem::is_directory(st)) FileNotReadable(path);
  in.open(path);
  if (!in) FileNotReadable(path);
  return true;
}

}  // namespace postproc

namespace {

// Most QTL or FPM gene slots the sampler accepts (maximQTL, maximFPM).
constexpr int kMaxGeneSlotsPQ = 10000;

using postproc::LeadingDouble;
using postproc::LeadingInt;

// Value k (1-based after the key) of a parameter line, "" when absent.
const std::string& Item(const std::vector<std::string>& items, int count, size_t k) {
  // A function-local static, so the reference returned for an absent value stays valid after the
  // call.
  static const std::string empty;
  // count is the word count from linetostrings, which can be smaller than items.size() when the
  // vector is reused; comparing against count keeps stale words from an earlier line from being
  // read as values.
  return static_cast<int>(k) < count ? items[k] : empty;
}

// Reads `count` integer values after the key into out. A value that is
// missing or outside the accepted set stops the run with the given message.
template <class Accept>
void ReadIndicators(const std::vector<std::string>& items, int n_items, int count, ivector& out, const char* array,
                    const std::string& path, Accept accept) {
  // Filled as the values are read: the count alone (ncolT 2147483647) must
  // not size anything before the line shows that many values.
  out.clear();
  for (int k = 0; k < count; ++k) {
    // Index k + 1 because items[0] holds the keyword itself.
    const std::string& text = Item(items, n_items, static_cast<size_t>(k) + 1);
    int v = LeadingInt(text);
    // The empty test is needed because LeadingInt turns a missing value into 0, which every
    // accepted set allows: with ncolT 3 and the line "indiT 1", k = 1 is empty and the run stops
    // with "itraits[1]". Values past count are ignored.
    if (text.empty() || !accept(v)) fatal("\nerror in '%s[%d]', see %s", array, k, path.c_str());
    out.push_back(v);
  }
}

}  // namespace

// Lines are handled in file order and a repeated keyword overwrites the earlier value. The count
// keys (ncolN, ncolT, nchrom) must come before the lines that depend on them (indiN, indiT, indiC,
// nmrkrC), because those read as many values as the count seen so far. Defaults and range checks
// follow the loop, then the settings are echoed, and the map is read only in QTL mode.
void GetMorvanePar(TallyraContext& T, const std::string& path) {
  std::ostream& con = T.out();
  Section(T, "MORVANE PARAMETERS");
  oprintf(con, "\nFile '%s':", path.c_str());
  std::ifstream in;
  // A missing parameter file goes to FileNotAvailable; an unreadable one has already been handled
  // inside OpenInput.
  if (!postproc::OpenInput(in, path)) postproc::FileNotAvailable(path);
  T.parfile_path = path;

  bool ncolN_found = false;
  bool writeGTP_found = false;
  std::string line, cleaned;
  std::vector<std::string> items;
  while (getline_text(in, line)) {
    // Lines that clean to nothing are skipped before splitting.
    if (cleanstring(line, cleaned) == 0) continue;
    int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
    if (n <= 0 || items[0].empty()) continue;
    const std::string& key = items[0];
    // The same rule as the sampler's reader: the keyword is the first word,
    // ended by a blank or tab (a line "indicQTL,1" sets nothing in either).
    if (!keyword_in_line(cleaned, key)) continue;
    // value is the first word after the key, or an empty string, so a numeric key with no value
    // sets 0 and datafile or mapfile becomes empty.
    const std::string& value = Item(items, n, 1);
    if (key == "indicQTL") {
      // Igenmod holds the QTL, FPM and TIM mode flags at indices 0, 1 and 2; QTL mode 2 is
      // rewritten at the end of this function.
      T.Igenmod[0] = LeadingInt(value);
    } else if (key == "indicFPM") {
      T.Igenmod[1] = LeadingInt(value);
    } else if (key == "indicTIM") {
      T.Igenmod[2] = LeadingInt(value);
    } else if (key == "maximQTL") {
      T.maximQTL = LeadingInt(value);
    } else if (key == "maximFPM") {
      T.maximFPM = LeadingInt(value);
    } else if (key == "priorQTL") {
      T.priorQTL = LeadingDouble(value);
    } else if (key == "priorFPM") {
      T.priorFPM = LeadingDouble(value);
    } else if (key == "addGENE") {
      T.printADD = LeadingInt(value);
    } else if (key == "domGENE") {
      T.printDOM = LeadingInt(value);
    } else if (key == "impGENE") {
      T.printIMP = LeadingInt(value);
    } else if (key == "datafile") {
      T.datafile = value;
    } else if (key == "mapfile") {
      T.mapfile = value;
    } else if (key == "ncolN") {
      T.ncolN = LeadingInt(value);
      ncolN_found = true;
    } else if (key == "indiN") {
      // Accepted codes are -1, 0, 1 and 3 (2 is refused); only columns coded 0 are counted as
      // nuisances below.
      ReadIndicators(items, n, T.ncolN, T.indiN, "inuis", path, [](int v) { return (v >= -1 && v <= 1) || v == 3; });
      // Reset so that a repeated indiN line replaces the count instead of adding to it.
      T.nnuisances = 0;
      for (int v : T.indiN) T.nnuisances += v == 0;
    } else if (key == "ncolT") {
      T.ncolT = LeadingInt(value);
    } else if (key == "indiT") {
      // Only zero is caught here; a negative ncolT reads no values, leaves ntraits at 0 and is
      // stopped by the trait check after the loop.
      if (T.ncolT == 0) fatal("\nERROR ncolT equals %d\naborting Tallyra %s", T.ncolT, kTallyraVersion);
      ReadIndicators(items, n, T.ncolT, T.indiT, "itraits", path, [](int v) { return v == 0 || v == 1; });
      T.ntraits = 0;
      // ntraits is the number of columns flagged 1, e.g. "indiT 1 0 1" gives 2.
      for (int v : T.indiT) T.ntraits += v;
    } else if (key == "nchrom") {
      T.nchrom = LeadingInt(value);
    } else if (key == "indiC") {
      // As with ncolT, a negative nchrom is not caught here; it is stopped after the loop.
      if (T.nchrom == 0) fatal("\nERROR nchrom equals %d", T.nchrom);
      ReadIndicators(items, n, T.nchrom, T.indiC, "ichrom", path, [](int v) { return v == 0 || v == 1; });
    } else if (key == "nmrkrC") {
      if (T.nchrom == 0) fatal("\nERROR nchrom equals %d", T.nchrom);
      // A marker count per linkage group from 0 to 10000000; a group with 0 markers gets a header
      // in the map but no chromosome entry.
      ReadIndicators(items, n, T.nchrom, T.nmrkrC, "mchrom", path, [](int v) { return v >= 0 && v <= 10000000; });
    } else if (key == "writeGTP") {
      // Stored lower-cased, so "ALL" and "all" compare equal later; when the key is absent the
      // value becomes "none" after the loop.
      lowercasestring(T.writeGTP, value);
      writeGTP_found = true;
    } else if (key == "length") {
      T.length = LeadingInt(value);
    } else if (key == "thinning") {
      T.thinning_par = LeadingInt(value);
    } else if (key == "maxnwrtNUI") {
      T.maxnwrtNUI = LeadingInt(value);
    } else if (key == "namesT") {
      // Takes every word after the key, however many columns ncolT or ncolN declare.
      T.namesT.assign(items.begin() + 1, items.begin() + n);
    } else if (key == "namesN") {
      T.namesN.assign(items.begin() + 1, items.begin() + n);
    } else if (key == "TprobMQTR") {
      T.TprobMQTR = LeadingDouble(value);
    } else if (key == "VARgroup") {
      // The file keyword is VARgroup; the value is kept as VARcohort.
      T.VARcohort = LeadingInt(value);
    } else if (key == "FormatMCMC") {
      T.formatMCMC = LeadingInt(value);
    }
  }
  postproc::CheckReadFully(in, path);
  if (!writeGTP_found) T.writeGTP = "none";
  // Values the sampler replaces by 0 (and so writes no columns or files for).
  if (T.printADD < 0 || T.printADD > 5) T.printADD = 0;
  // printIMP gets no such range check here.
  if (T.printDOM < 0 || T.printDOM > 5) T.printDOM = 0;
  if (T.VARcohort != 0 && T.VARcohort != 1) T.VARcohort = 0;
  // An absent or unparsable TprobMQTR reads as 0.0 and becomes 0.05.
  if (T.TprobMQTR == 0.0) T.TprobMQTR = 0.05;
  // ncolN must appear in the file even when it is 0.
  if (!ncolN_found) fatal("\nerror in reading %s ncolT = %d", path.c_str(), T.ncolT);
  // Settings the sampler refuses never come with sample files; taking them
  // would size tables from a number alone (nchrom 2000000000 once kept the
  // stage busy for minutes).
  for (auto [key, value] : {std::pair<const char*, int>{"maximQTL", T.maximQTL}, {"maximFPM", T.maximFPM}})
    if (value < 0 || value > kMaxGeneSlotsPQ)
      fatal("\nERROR: pattern %s has improper value %d in file %s (must be 0 to %d)\naborting Tallyra %s", key, value,
            path.c_str(), kMaxGeneSlotsPQ, kTallyraVersion);
  // nchrom 0 is allowed here (no map groups); only negative counts stop the run.
  if (T.nchrom < 0) fatal("\nERROR nchrom equals %d", T.nchrom);
  // ReadIndicators stores exactly as many values as nchrom held when the line was read, so a size
  // mismatch means the key is absent or nchrom changed after it: nchrom 3 with indiC read while
  // nchrom was still 2 gives size 2 and stops the run.
  for (auto [key, values] : {std::pair<const char*, const ivector*>{"indiC", &T.indiC}, {"nmrkrC", &T.nmrkrC}})
    if (T.nchrom > 0 && static_cast<int>(values->size()) != T.nchrom)
      fatal("\nERROR: pattern %s not found for nchrom = %d linkage groups in %s\naborting Tallyra %s", key, T.nchrom,
            path.c_str(), kTallyraVersion);
  // Every later step divides by the number of traits.
  if (T.ntraits < 1)
    fatal("\nERROR: no trait selected (ncolT/indiT) in %s\naborting Tallyra %s", path.c_str(), kTallyraVersion);

  oprintf(con, "\ndatafile          %s", T.datafile.c_str());
  oprintf(con, "\nmapfile           %s", T.mapfile.c_str());
  oprintf(con, "\nindicQTL          %d", T.Igenmod[0]);
  oprintf(con, "\nindicFPM          %d", T.Igenmod[1]);
  oprintf(con, "\nindicTIM          %d", T.Igenmod[2]);
  oprintf(con, "\nmaximQTL        %3d", T.maximQTL);
  oprintf(con, "\nmaximFPM        %3d", T.maximFPM);
  oprintf(con, "\npriorQTL        %5.1lf", T.priorQTL);
  oprintf(con, "\npriorFPM        %5.1lf", T.priorFPM);
  oprintf(con, "\naddGENE           %d", T.printADD);
  oprintf(con, "\ndomGENE           %d", T.printDOM);
  oprintf(con, "\nTprobMQTR       %7.3lf", T.TprobMQTR);
  oprintf(con, "\nwriteGTP          %s", T.writeGTP.c_str());
  oprintf(con, "\nVARgroup          %d", T.VARcohort);
  oprintf(con, "\nFormatMCMC        %d", T.formatMCMC);
  oprintf(con, "\nncolN           %3d", T.ncolN);
  for (int v : T.indiN) oprintf(con, " %d", v);
  oprintf(con, "\nncolT           %3d", T.ncolT);
  for (int v : T.indiT) oprintf(con, " %d", v);
  oprintf(con, "\nngroups         %3d", T.nchrom);
  for (int g = 0; g < T.nchrom; ++g) {
    // The value printed per group is indiC × nmrkrC, the number of markers analysed: an excluded
    // group with 25 markers shows 0.
    int inc = g < static_cast<int>(T.indiC.size()) ? T.indiC[static_cast<size_t>(g)] : 0;
    int nm = g < static_cast<int>(T.nmrkrC.size()) ? T.nmrkrC[static_cast<size_t>(g)] : 0;
    oprintf(con, " %3d", inc * nm);
  }

  // A run of the IBD mode (indicQTL 2) holds fixed positions, not QTL samples:
  // nothing of the QTL is inferred from it.
  if (T.Igenmod[0] == 2) {
    oprintf(con, "\nIBD mode run (indicQTL 2): no QTL inference");
    // Setting the mode to 0 makes the test below skip the map, and ibd_run keeps the fact for
    // later steps.
    T.Igenmod[0] = 0;
    T.ibd_run = true;
  }
  // The map file is read only when QTL mode is on; with mode 0 the map data in T stay as they
  // were.
  if (T.Igenmod[0] != 0) {
    Section(T, "GENETIC MARKER MAP");
    ReadMapPQ(T);
  }
}

// ---------------------------------------------------------------- map

double PositionCM(double coordinate) {
  while (coordinate > 98.0) coordinate -= 100.0;
  // Map coordinates are 100 × (group + 1) + cM / 100; removing whole hundreds leaves the position
  // within the group, and × 100 gives cM. Example: group index 1 at 37.5 cM is 200.375, then
  // 100.375, then 0.375, giving 37.5 cM. Floating subtraction can leave tiny errors, hence the
  // tolerances where bins are derived.
  return coordinate * 100.0;
}

namespace {

// Line cursor over the cleaned, non-empty lines of the map file.
struct MapLines {
  // The cleaned non-empty lines of the whole file; line numbers in messages count these lines, not
  // raw file lines.
  std::vector<std::string> lines;
  // Index of the next unread line; lines left after the last group are never read and cause no
  // error.
  size_t next = 0;
};

// group is 1-based; have and want are the marker lines read and expected for that group.
[[noreturn]] void MapEndsEarly(const std::string& path, int group, int have, int want) {
  fatal("\nERROR: map file %s ends in linkage group %d (%d of %d marker lines read)\n aborting", path.c_str(), group,
        have, want);
}

void CheckNameLength(const std::string& name, const std::string& path, size_t line_no) {
  // Names of groups and markers may hold at most 31 characters.
  if (name.size() > 31)
    fatal("\nERROR: name longer than 31 characters in %s, line %zu:\n%s\n aborting", path.c_str(), line_no,
          name.c_str());
}

// Prints one dot per marker with a space after every 5th, two after every 10th and a line break
// after every 50th: k = 30 gives ".  ", k = 50 gives ".\n".
void ProgressDot(std::ostream& con, int k) {
  // k is the 1-based number of the marker line
  if (k % 50 == 0)
    oprintf(con, ".\n");
  else if (k % 10 == 0)
    oprintf(con, ".  ");
  else if (k % 5 == 0)
    oprintf(con, ". ");
  else
    oprintf(con, ".");
}

}  // namespace

// The whole file is read into cleaned lines first. Then each of the nchrom groups takes one header
// line "chrom|group name" followed by nmrkrC[g] lines "name position [weight]". From these come
// the marker list, the chromosome entries, the adjusted weights, the 1-cM bins and the prior
// probability of each chromosome.
void ReadMapPQ(TallyraContext& T) {
  std::ostream& con = T.out();
  const std::string path = InDir(T.project_dirP, T.mapfile);
  fprintdash(con, 1, 79, 1);
  oprintf(con, "READING MAP\n");
  std::ifstream in;
  // An empty mapfile name is reported as an unavailable file rather than opened.
  if (T.mapfile.empty() || !postproc::OpenInput(in, path)) postproc::FileNotAvailable(path);
  MapLines ml;
  {
    std::string line, cleaned;
    while (getline_text(in, line))
      if (cleanstring(line, cleaned) > 0) ml.lines.push_back(cleaned);
    postproc::CheckReadFully(in, path);
  }
  oprintf(con, "\n%s\n", path.c_str());
  oprintf(con, "first_line\n%s\n", ml.lines.empty() ? "" : ml.lines.front().c_str());
  oprintf(con, "last_line\n%s\n", ml.lines.empty() ? "" : ml.lines.back().c_str());

  T.marker.clear();
  std::vector<std::string> items;
  std::vector<std::string> group_names(static_cast<size_t>(T.nchrom));
  int dots = 0;
  for (int g = 0; g < T.nchrom; ++g) {
    // After the size check in GetMorvanePar, nmrkrC holds nchrom entries whenever nchrom > 0, so
    // the fallback 0 is not reached then.
    const int want = g < static_cast<int>(T.nmrkrC.size()) ? T.nmrkrC[static_cast<size_t>(g)] : 0;
    if (ml.next >= ml.lines.size()) MapEndsEarly(path, g + 1, 0, want);
    const size_t header_no = ml.next + 1;
    const std::string& header = ml.lines[ml.next++];
    int n = linetostrings(header, items, INT_MAX, INT_MAX);
    // A header must hold exactly two words; the message lists every word found with its index.
    if (n != 2) {
      std::string msg = strfmt("\nL%zu %s", header_no, header.c_str());
      for (int k = 0; k < n; ++k) msg += strfmt("[%d]%s", k, items[static_cast<size_t>(k)].c_str());
      msg += strfmt("\nerror number of columns in %s: %d vs. %d", T.mapfile.c_str(), n, 2);
      msg += " aborting\n";
      throw FatalError(msg);
    }
    std::string lower;
    int changed = lowercasestring(lower, items[0]);
    // The first word is compared, ignoring case, against the prefix of "chrom" or "group" of the
    // same length up to 5 characters: "Chromosome" and "grou" pass, "C" passes, "grp" fails.
    size_t k5 = std::min<size_t>(lower.size(), 5);
    const std::string head = lower.substr(0, k5);
    if (head != std::string("chrom").substr(0, k5) && head != std::string("group").substr(0, k5))
      fatal("\nincorrect name in mapfile: %s(%d)", items[0].c_str(), changed);
    CheckNameLength(items[1], path, header_no);
    group_names[static_cast<size_t>(g)] = items[1];

    for (int k = 0; k < want; ++k) {
      if (ml.next >= ml.lines.size()) MapEndsEarly(path, g + 1, k, want);
      const size_t line_no = ml.next + 1;
      const std::string& line = ml.lines[ml.next++];
      ProgressDot(con, ++dots);
      n = linetostrings(line, items, INT_MAX, INT_MAX);
      if (n < 2 || n > 3) fatal("\nerror number of columns in %s: %d\n%s aborting", T.mapfile.c_str(), n, line.c_str());
      // Positions are given in cM and kept in units of 100 cM: "37.5" becomes 0.375.
      double pos = LeadingDouble(items[1]) / 100.0;
      if (pos < 0.0)
        fatal(
            "\nError: negative map position NOT allowed\n check file %s\n linkage group %d\n marker locus %d\n map "
            "position %s aborting",
            T.mapfile.c_str(), g + 1, k + 1, items[1].c_str());
      // The position must fit the genome coordinate (and nan fits nothing):
      // the bins of a group and the decoding of positions depend on it.
      if (!(pos * 100.0 < kMaxMapPositionCM))
        fatal(
            "\nError: map position beyond %.0f cM NOT allowed\n check file %s\n linkage group %d\n marker locus %d"
            "\n map position %s aborting",
            kMaxMapPositionCM, T.mapfile.c_str(), g + 1, k + 1, items[1].c_str());
      // The optional third column is the marker weight; without it each marker weighs 1.0.
      const double weight = n == 3 ? LeadingDouble(items[2]) : 1.0;
      if (!(weight >= 0.0 && std::isfinite(weight)))
        fatal(
            "\nError: marker weight must be a number >= 0\n check file %s\n linkage group %d\n marker locus %d"
            "\n weight %s aborting",
            T.mapfile.c_str(), g + 1, k + 1, items[2].c_str());
      CheckNameLength(items[0], path, line_no);
      MarkerPQ m;
      m.name = items[0];
      m.group = g;
      // Group index 0 at 37.5 cM becomes 100.375. Markers keep file order and are not sorted by
      // position.
      m.position = 100.0 * (g + 1) + pos;
      m.weight = weight;
      T.marker.push_back(m);
    }
  }
  T.nmarkers = static_cast<int>(T.marker.size());

  // Chromosomes from the marker list: a new one starts with each new group.
  T.chrom.clear();
  for (int i = 0; i < T.nmarkers; ++i) {
    MarkerPQ& m = T.marker[static_cast<size_t>(i)];
    // A new chromosome starts whenever the group changes, so a group with 0 markers gets no entry;
    // nchromosomes can be smaller than nchrom, and chromosome k need not be group k.
    if (i == 0 || m.group != T.marker[static_cast<size_t>(i) - 1].group) {
      ChromPQ c;
      c.name = group_names[static_cast<size_t>(m.group)];
      // Inclusion follows indiC of the marker's group.
      c.included = m.group < static_cast<int>(T.indiC.size()) && T.indiC[static_cast<size_t>(m.group)] != 0;
      c.first_marker = i;
      // start and end are the positions of the first and last marker in file order.
      c.start = m.position;
      T.chrom.push_back(c);
    }
    ChromPQ& c = T.chrom.back();
    c.last_marker = i;
    c.end = m.position;
    m.chrom = static_cast<int>(T.chrom.size()) - 1;
  }
  T.nchromosomes = static_cast<int>(T.chrom.size());

  // Marker weights as the sampler's prior uses them: the first and last
  // marker of an included group must carry weight; an inner marker of weight 0
  // is excluded and its interval keeps the weight of the interval before.
  for (int k = 0; k < T.nchromosomes; ++k) {
    ChromPQ& c = T.chrom[static_cast<size_t>(k)];
    if (!c.included) continue;
    // 1-based group number, used only in the messages.
    int group = T.marker[static_cast<size_t>(c.first_marker)].group + 1;
    if (T.marker[static_cast<size_t>(c.first_marker)].weight == 0.0)
      fatal(
          "\n\nABORTION: Improper specification on Exclusion of Markers in map file\n Exclusion NOT allowed for first "
          "and last marker of a chromosome!\n First marker on chromosome = %d",
          group);
    if (T.marker[static_cast<size_t>(c.last_marker)].weight == 0.0)
      fatal(
          "\n\nABORTION: Improper specification on Exclusion of Markers in map file\n Exclusion NOT allowed for first "
          "and last marker of a chromosome!\n Last marker on chromosome = %d",
          group);
    // The loop runs forward, so a run of excluded markers all take the last weight before them:
    // weights 2, 0, 0, 3 become 2, 2, 2, 3.
    for (int i = c.first_marker + 1; i < c.last_marker; ++i)
      if (T.marker[static_cast<size_t>(i)].weight == 0.0)
        T.marker[static_cast<size_t>(i)].weight = T.marker[static_cast<size_t>(i) - 1].weight;
  }

  // 1-cM bins and prior probabilities.
  double total = 0.0;
  dvector mass(static_cast<size_t>(T.nchromosomes), 0.0);
  for (int k = 0; k < T.nchromosomes; ++k) {
    ChromPQ& c = T.chrom[static_cast<size_t>(k)];
    // A tiny tolerance keeps a whole-cM end from gaining a bin through
    // rounding in the coordinate arithmetic.
    double start_cm = PositionCM(c.start), end_cm = PositionCM(c.end);
    // Bins cover 0 to end_cm inclusive: an end at 37.5 cM gives ceil(37.5) + 1 = 39 bins. The
    // tolerance keeps an end computed as 40.0000001 at 41 bins instead of 42.
    c.nbins = static_cast<int>(std::ceil(end_cm - 1e-7)) + 1;
    // A negative start, possible after PositionCM's subtraction, adds bins below 0: start -1.5 cM
    // adds 1.
    if (start_cm < 0.0) c.nbins += -static_cast<int>(std::ceil(start_cm - 1e-7));
    // Counts and values start at zero for every chromosome, excluded ones too, so later steps can
    // index any bin.
    c.bin_count.assign(static_cast<size_t>(c.nbins), 0);
    c.bin_value.assign(static_cast<size_t>(c.nbins), 0.0);
    if (!c.included) continue;
    for (int i = c.first_marker; i < c.last_marker; ++i) {
      const MarkerPQ& a = T.marker[static_cast<size_t>(i)];
      const MarkerPQ& b = T.marker[static_cast<size_t>(i) + 1];
      // Mass is interval length in cM times the weight of the interval's left marker: markers at
      // 0, 10 and 30 cM with weights 1 and 2 on the first two give 10 × 1 + 20 × 2 = 50.
      mass[static_cast<size_t>(k)] += (b.position - a.position) * 100.0 * a.weight;
    }
    total += mass[static_cast<size_t>(k)];
  }
  for (int k = 0; k < T.nchromosomes; ++k) {
    ChromPQ& c = T.chrom[static_cast<size_t>(k)];
    // Excluded chromosomes, and all chromosomes when no mass was found, get probability 0.
    c.prior_prob = (c.included && total > 0.0) ? mass[static_cast<size_t>(k)] / total : 0.0;
  }

  oprintf(con, "\n\nTotal unnormalized prior mass QTL locations %.5lf", total);
  oprintf(con, "\nNormalized prior mass QTL location");
  oprintf(con, "\n%-12s %10s %10s %10s %10s %10s %10s", "name", "start", "end", "length", "no.loci", "analysis",
          "priorprob");
  for (const ChromPQ& c : T.chrom) {
    double s = PositionCM(c.start), e = PositionCM(c.end);
    // no.loci counts the markers from first to last of the chromosome.
    oprintf(con, "\n%-12s %10.3f %10.3f %10.3f %10d", c.name.c_str(), s, e, e - s, c.last_marker - c.first_marker + 1);
    oprintf(con, "%s", c.included ? "   Included" : "   Excluded");
    oprintf(con, " %10.3lf", c.prior_prob);
  }
}

}  // namespace morvane
