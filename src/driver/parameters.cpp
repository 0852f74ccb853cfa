/*
 * Reads a run's parameter file into run.par and a ParameterInput, driven by one table that gives
 * each keyword its section, value kind, default text, behaviour when absent and accepted range. A
 * KeywordReader wraps one file and the shared report text: it takes each value from the last line
 * holding the keyword, parses numbers as whole texts, stops the run with a located message on a
 * bad value, and collects absent optional keywords into one defaults warning. ReadParameterFile
 * echoes the cleaned file, warns about unknown first words, then runs the section readers in a
 * fixed order, because later sections use earlier results (n_traits, indicQTL, indiN).
 * InitParameters then pre-scans the data file, prints the gathered report and completes the
 * parameters.
 */
#include "driver/parameters.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "driver/templates.h"
#include "markers/markers.h"
#include "markers/sibgram.h"
#include "numlib/format.h"
#include "numlib/text.h"

namespace morvane {

namespace {

using K = KeywordKind;

// Line buffer handed to the keyword search in the founder relationship file.
constexpr int kFibdLineSize = 100000;
using A = Absent;

// Each entry holds name, section, kind, default text, absent behaviour and, for some, a lowest and
// highest value. Int and Real parse the default text when a keyword is absent and check every
// value against the range; Keyword, NearestKeyword and UnknownKeywordWarnings search this table in
// order. AcceptedText treats any bound beyond ±1e299 as open, so {0, 1e300} reads as "0 or more".
// The founder relationship keywords at the end are looked up in the fibdfile, not the parameter
// file.
const std::vector<KeywordInfo> kKeywords = {
    // Files
    {"datafile", "Files", K::Word, "", A::Special},
    {"mapfile", "Files", K::Word, "", A::Required},
    {"fibdfile", "Files", K::Word, "NA", A::Warn},
    {"FIBDthreshold", "Files", K::Real, "0.9", A::Silent},
    {"PLinkSoft", "Files", K::Real, "-1", A::Silent},
    // Traits
    {"ncolT", "Traits", K::Integer, "", A::Required, 0, 1e300},
    {"indiT", "Traits", K::Integers, "", A::Required},
    {"namesT", "Traits", K::Words, "trait1 trait2 ...", A::Warn},
    {"scaleT", "Traits", K::Integer, "0", A::Warn},
    {"misvalT", "Traits", K::Words, "(none)", A::Warn},
    // Nuisance variables
    {"ncolN", "Nuisance variables", K::Integer, "", A::Required, 0, 1e300},
    {"indiN", "Nuisance variables", K::Integers, "", A::Required},
    {"namesN", "Nuisance variables", K::Words, "nuisance1 nuisance2 ...", A::Warn},
    // Linkage groups
    {"nchrom", "Linkage groups", K::Integer, "", A::Required, 0, 1e300},
    {"indiC", "Linkage groups", K::Integers, "", A::Required},
    {"mrkrC", "Linkage groups", K::Integers, "", A::Required},
    // Genetic model
    {"indicQTL", "Genetic model", K::Integer, "", A::Required, 0, 2},
    {"maximQTL", "Genetic model", K::Integer, "", A::Required},
    {"priorQTL", "Genetic model", K::Real, "", A::Required, 0, 1e300},
    {"indicFPM", "Genetic model", K::Integer, "", A::Required, 0, 2},
    {"maximFPM", "Genetic model", K::Integer, "", A::Required},
    {"priorFPM", "Genetic model", K::Real, "", A::Required, 0, 1e300},
    {"indicTIM", "Genetic model", K::Integer, "", A::Required},
    {"TIMnumrm", "Genetic model", K::Integer, "0", A::Silent},
    {"addGENE", "Genetic model", K::Integer, "", A::Required},
    {"domGENE", "Genetic model", K::Integer, "", A::Required},
    {"priorh2QTL", "Genetic model", K::Real, "0.3", A::Special},
    {"varPOA", "Genetic model", K::Reals, "0", A::Warn},
    {"varPOD", "Genetic model", K::Reals, "0", A::Warn},
    // Chain control
    {"length", "Chain control", K::Integer, "", A::Required, 0, 1e300},
    {"thinning", "Chain control", K::Integer, "", A::Required},
    {"lengthUDMax", "Chain control", K::Integer, "0", A::Warn, 0, 1e300},
    {"ess", "Chain control", K::Integer, "0", A::Warn, 0, 1e300},
    {"FormatMCMC", "Chain control", K::Integer, "0", A::Warn},
    {"seed", "Chain control", K::Integer, "-123", A::Warn},
    {"threads", "Chain control", K::Integer, "0", A::Silent, 0, 1024},
    {"chains", "Chain control", K::Integer, "1", A::Silent, 1, 1024},
    // Markers and QTL sampling
    {"markerblock", "Markers and QTL sampling", K::Integer, "2", A::Warn},
    {"skipSampleMarkers", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"writeSIP", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"nullalleleHidden", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"freqmargin", "Markers and QTL sampling", K::Real, "0.05", A::Warn},
    {"distanceQTLs", "Markers and QTL sampling", K::Real, "0.0", A::Warn, 0, 1e300},
    {"fewMeioses", "Markers and QTL sampling", K::Integer, "0", A::Silent, 0, 1},
    {"MSegAlpha", "Markers and QTL sampling", K::Real, "0.0", A::Warn, 0, 1},
    {"MSegDelta", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"DeleteDR", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"DeleteNIPH", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"PrbHtzInb", "Markers and QTL sampling", K::Real, "0.001", A::Warn, 0, 1},
    {"writeMSI", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"lockMPhase", "Markers and QTL sampling", K::Integer, "0", A::Warn, 0, 2},
    {"anchorMarker", "Markers and QTL sampling", K::Integer, "0", A::Warn},
    {"nullalleleP", "Markers and QTL sampling", K::Word, "$", A::Warn},
    {"nullalleleC", "Markers and QTL sampling", K::Word, "$$", A::Warn},
    // Output and reporting
    {"sibgramV", "Output and reporting", K::Integer, "0", A::Warn, 0, 2},
    {"fixQTLpos", "Output and reporting", K::Words, "100.0", A::Warn},
    {"headerOUT", "Output and reporting", K::Integer, "0", A::Warn},
    {"writeGTP", "Output and reporting", K::Word, "none", A::Warn},
    {"writeNRM", "Output and reporting", K::Integer, "0", A::Warn},
    {"maxnwrtNUI", "Output and reporting", K::Integer, "0", A::Warn, 0, 1e300},
    {"REDprint", "Output and reporting", K::Integer, "0", A::Silent},
    {"VARgroup", "Output and reporting", K::Integer, "0", A::Silent},
    {"absorbFP", "Output and reporting", K::Integer, "0", A::Warn},
    {"RJSdebug", "Output and reporting", K::Integer, "0", A::Blank},
    {"MRKdebug", "Output and reporting", K::Integer, "0", A::Blank},
    // Keywords of the founder relationship file itself
    {"npos", "Founder relationship file", K::Integer, "", A::Required},
    {"nind", "Founder relationship file", K::Integer, "", A::Required},
    {"nanc", "Founder relationship file", K::Integer, "", A::Required},
    {"inbred", "Founder relationship file", K::Integer, "0", A::Special},
};

// Keywords that are not in the table but belong in a parameter file: the
// templates' spelling of mrkrC and the keys only the post-processing reads.
const char* const kOtherKeywords[] = {"nmrkrC", "TprobMQTR", "impGENE"};

// Used by ParseLong for a value past the 64-bit range and by ParseInt for one past the int range;
// the message names the keyword and file but no line.
[[noreturn]] void Overflow(const char* keyword, const std::string& path) {
  fatal("\nERROR: Overflow condition occurred on %s.\n\n Decrease value in file %s"
        "\n - Suggestion: Value must have less than 10 digits. -\nAborting Morvane (%s,%s)",
        keyword, path.c_str(), kVersion, kVersionDate);
}

// 1-based number of the last line of the file holding keyword, 0 for none.
long LastLine(const std::string& path, const char* keyword);

// What a number keyword accepts, in words, for the messages.
std::string AcceptedText(bool integer, double lowest, double highest) {
  // Examples: (true, 0, 2) gives "an integer from 0 to 2"; (true, 1, 1e300) gives "an integer, 1
  // or more"; (false, -1e300, 1e300) gives just "a number".
  const char* what = integer ? "an integer" : "a number";
  const bool low = lowest > -1e299, high = highest < 1e299;
  if (low && high) return strfmt("%s from %g to %g", what, lowest, highest);
  if (low) return strfmt("%s, %g or more", what, lowest);
  if (high) return strfmt("%s, %g or less", what, highest);
  return what;
}

// The line reported is the last line holding the keyword, which is the line the reader took the
// value from; it is 0 when the keyword is absent and the failing text is the table default.
[[noreturn]] void BadValue(const char* keyword, const std::string& path, const std::string& value, const char* problem,
                           const std::string& accepted) {
  fatal("\nERROR: line %ld of %s: value '%s' of %s %s (accepted: %s)\nAborting Morvane (%s,%s)",
        LastLine(path, keyword), path.c_str(), clip_text(value).c_str(), keyword, problem, accepted.c_str(), kVersion,
        kVersionDate);
}

// Whole-text integer (an exact form such as 1e3 counts); anything else stops
// the run with the line, the value and what is accepted.
long long ParseLong(const std::string& text, const char* keyword, const std::string& path, double lowest = -1e300,
                    double highest = 1e300) {
  long long v = 0;
  const int status = parse_integer(text, v);
  // parse_integer returns 2 for a value beyond the 64-bit range and another nonzero status for
  // text that is not a whole number. No range is checked here: ParseInt checks it, and ReadSeed
  // takes the full 64-bit value.
  if (status == 2) Overflow(keyword, path);
  if (status != 0) BadValue(keyword, path, text, "is not a whole number", AcceptedText(true, lowest, highest));
  return v;
}

int ParseInt(const std::string& text, const char* keyword, const std::string& path, double lowest = -1e300,
             double highest = 1e300) {
  // The int check comes before the range check so that a value such as 5000000000 gets the
  // overflow message rather than an out-of-range one; the range is compared as double, so the
  // table's ±1e300 bounds accept any int.
  long long v = ParseLong(text, keyword, path, lowest, highest);
  if (v < INT_MIN || v > INT_MAX) Overflow(keyword, path);
  // Example: indicQTL 3 against the table range 0..2 stops with "value '3' of indicQTL is out of
  // range (accepted: an integer from 0 to 2)".
  if (static_cast<double>(v) < lowest || static_cast<double>(v) > highest)
    BadValue(keyword, path, text, "is out of range", AcceptedText(true, lowest, highest));
  return static_cast<int>(v);
}

// Whole-text finite real within [lowest, highest].
double ParseReal(const std::string& text, const char* keyword, const std::string& path, double lowest = -1e300,
                 double highest = 1e300) {
  double v = 0.0;
  // Both failures stop the run with the same located message, differing only in the problem text.
  if (parse_real(text, v) != 0) BadValue(keyword, path, text, "is not a number", AcceptedText(false, lowest, highest));
  if (v < lowest || v > highest) BadValue(keyword, path, text, "is out of range", AcceptedText(false, lowest, highest));
  return v;
}

// A regular file that can be opened for reading.
bool FileOpens(const std::string& path) {
  std::error_code ec;
  // A directory can be opened for reading on POSIX systems, so it is ruled out first; the
  // error_code form keeps a failing status query from throwing and leaves the decision to the open
  // below.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream f(path);
  return f.is_open();
}

// Reads the whole file again on each call; used for messages and to choose between nmrkrC and
// mrkrC, so its line numbers count every raw line, comments and empty lines included.
long LastLine(const std::string& path, const char* keyword) {
  std::ifstream f(path);
  std::string line;
  long last = 0;
  for (long n = 1; getline_text(f, line); ++n)
    if (keyword_in_line(line, keyword)) last = n;
  return last;
}

// Keyword lookups in one file, with the absent-behaviour of the keyword table.
class KeywordReader {
 public:
  // report_ and con_ are references: the reader must not outlive the report string or the console
  // stream. A second reader given the same report (as for the founder relationship file) adds to
  // the same text.
  KeywordReader(std::string path, int line_size, std::string& report, std::ostream& con)
      : path_(std::move(path)), line_size_(line_size), report_(report), con_(con) {}

  const std::string& path() const { return path_; }

  // Value (second word) of the last line holding the keyword; false when the
  // keyword is absent. A bare keyword gives true and an empty value.
  bool Value(const char* keyword, std::string& value) {
    // Keyword() throws std::logic_error for a name not in the table, so every name looked up here
    // must be in kKeywords; the check runs before the file is searched.
    Keyword(keyword);
    return valueofsearchpattern(line_size_, keyword, path_, value) > 0;
  }

  // Items after the keyword on its last line; false when absent. An item of
  // 80 or more characters stops the run (names get the name message).
  bool List(const char* keyword, std::vector<std::string>& values, bool names = false) {
    // nmrkrC is not in the table, so the table check uses mrkrC, while the search below still uses
    // the spelling passed in.
    Keyword(std::string(keyword) == "nmrkrC" ? "mrkrC" : keyword);  // nmrkrC: the spelling of the templates
    std::string raw, line;
    // Cleared first, so a false return always leaves an empty list; callers rely on this when they
    // compare the list size with a count after an absent keyword.
    values.clear();
    if (searchpattern(line_size_, keyword, path_, raw) < 1) return false;
    cleanstring(raw, line);
    std::vector<std::string> items;
    // linetostrings returns -2 for an item longer than kMaxItemLength and -1 for too many items;
    // the keyword itself takes one of the kMaxItems slots, hence kMaxItems - 1 in the message.
    const int n = linetostrings(line, items, kMaxItems, kMaxItemLength + 1);
    if (n == -2 && names)
      fatal("\nERROR: name of trait variable too long: \n%s\nMaximum character length of name = %d"
            "\n\nAborting Morvane (%s,%s)\n",
            line.c_str(), kMaxNameLength, kVersion, kVersionDate);
    if (n == -2)
      fatal("\nERROR: item of more than %d characters in pattern %s in file %s\nAborting Morvane (%s,%s)",
            kMaxItemLength, keyword, path_.c_str(), kVersion, kVersionDate);
    if (n == -1)
      fatal("\nERROR: more than %d items in pattern %s in file %s\nAborting Morvane (%s,%s)", kMaxItems - 1,
            keyword, path_.c_str(), kVersion, kVersionDate);
    // items[0] is the keyword itself.
    values.assign(items.begin() + 1, items.end());
    return true;
  }

  // What the table says to do when the keyword is absent. shown: the default
  // as the list of defaults shows it, when it differs from the table's text.
  void Missing(const char* keyword, const std::string& shown = "") {
    const KeywordInfo& k = Keyword(keyword);
    // Required stops the run; Warn collects "keyword=default" for ReportDefaults; Blank prints one
    // space on the console; Silent and Special do nothing here, and Special keywords (datafile,
    // priorh2QTL, inbred) get their own handling from their callers.
    switch (k.absent) {
      case Absent::Required:
        fatal("\nERROR: pattern %-20s not in file %s\nAborting Morvane (%s,%s)", keyword, path_.c_str(),
              kVersion, kVersionDate);
      case Absent::Warn:
        defaults_.push_back(std::string(keyword) + "=" + (shown.empty() ? k.default_value : shown));
        break;
      case Absent::Blank:
        oprintf(con_, " ");
        break;
      case Absent::Silent:
      case Absent::Special:
        break;
    }
  }

  int Int(const char* keyword, bool* present = nullptr) {
    std::string v;
    // present is set whether or not the value later parses, so a caller can tell an absent keyword
    // from a present one.
    const bool found = Value(keyword, v);
    if (present) *present = found;
    const KeywordInfo& k = Keyword(keyword);
    // Absent: the table's default text is parsed with the same range check, e.g. an absent ess
    // adds "ess=0" to the defaults list and returns 0. A Required keyword never gets here, since
    // Missing stops the run.
    if (!found) {
      Missing(keyword);
      v = k.default_value;
    } else {
      // Value alone returns only the second word, so OneValue searches the line again to reject
      // extra items or a bare keyword.
      OneValue(keyword);
    }
    return ParseInt(v, keyword, path_, k.lowest, k.highest);
  }

  // Real value; text receives the value as written (or the default).
  double Real(const char* keyword, std::string* text = nullptr, bool* present = nullptr) {
    std::string v;
    const bool found = Value(keyword, v);
    if (present) *present = found;
    const KeywordInfo& k = Keyword(keyword);
    if (!found) {
      Missing(keyword);
      v = k.default_value;
    } else {
      OneValue(keyword);
    }
    // The raw text lets callers quote the value as written in their own messages, as FIBDthreshold
    // and PLinkSoft do.
    if (text) *text = v;
    return ParseReal(v, keyword, path_, k.lowest, k.highest);
  }

  // A number keyword takes exactly one value: "length 1 000" or a decimal
  // comma ("priorQTL 1,5", read as two items) stops the run.
  void OneValue(const char* keyword) {
    std::vector<std::string> items;
    List(keyword, items);
    // Exactly one item is the only case that returns; every other count stops the run.
    if (items.size() == 1) return;
    std::string all;
    for (const std::string& item : items) all += (all.empty() ? "" : " ") + item;
    // A bare keyword: Value gave true with an empty value, and the run stops here before the empty
    // text reaches a parser.
    if (items.empty()) BadValue(keyword, path_, all, "is missing", "one value after the keyword");
    double a = 0.0, b = 0.0;
    // Example: "priorQTL 1,5" gives items {"1", "5"}; both parse as numbers, so the message
    // suggests "1.5". Three items, or two of which one is not a number, get the "several parts"
    // message.
    if (items.size() == 2 && parse_real(items[0], a) == 0 && parse_real(items[1], b) == 0)
      BadValue(keyword, path_, all, "has two parts",
               strfmt("one value; for a decimal write a point: %s.%s", items[0].c_str(), items[1].c_str()));
    BadValue(keyword, path_, all, "has several parts", "one value after the keyword");
  }

  // One word of at most max_length characters.
  std::string Word(const char* keyword, int max_length, bool* present = nullptr) {
    std::string v;
    const bool found = Value(keyword, v);
    if (present) *present = found;
    if (!found) {
      Missing(keyword);
      // An absent word is returned as the table's default text unchecked, e.g. fibdfile gives "NA"
      // and adds "fibdfile=NA" to the defaults list.
      return Keyword(keyword).default_value;
    }
    if (static_cast<int>(v.size()) > max_length)
      fatal("\nERROR: value of pattern %s longer than %d characters in file %s\nAborting Morvane (%s,%s)", keyword,
            max_length, path_.c_str(), kVersion, kVersionDate);
    return v;
  }

  // Each item is parsed as an int with no range; counts and allowed values are checked by the
  // callers.
  ivector Ints(const std::vector<std::string>& items, const char* keyword) {
    ivector out;
    out.reserve(items.size());
    for (const std::string& s : items) out.push_back(ParseInt(s, keyword, path_));
    return out;
  }

  std::string& report() { return report_; }
  std::ostream& con() { return con_; }

  // One list of the optional keywords that were absent, with the defaults
  // used, added to the report (nothing when every keyword was given).
  void ReportDefaults() {
    // Called once after all keywords are read, so every absent optional keyword appears in a
    // single warning; defaults_ keeps the order of the lookups.
    if (defaults_.empty()) return;
    report_ += strfmt("\nWARNING: %d optional keyword%s not in file %s; defaults used:", static_cast<int>(defaults_.size()),
                      defaults_.size() == 1 ? "" : "s", path_.c_str());
    std::string line = "\n ";
    for (const std::string& d : defaults_) {
      // Wraps the list at 79 columns. line.size() > 2 keeps the first item of each line on that
      // line even when it is longer than the limit, so no empty line is emitted.
      if (line.size() > 2 && line.size() + 1 + d.size() > 79) {
        report_ += line;
        line = "\n ";
      }
      line += " " + d;
    }
    report_ += line;
    // Cleared, so a second call adds nothing.
    defaults_.clear();
  }

 private:
  std::vector<std::string> defaults_;
  std::string path_;
  int line_size_;
  std::string& report_;
  std::ostream& con_;
};

// Data file selection: the named file or the consistent-marker "CM" copy of it.
void SelectDataFile(Run& run, KeywordReader& rd) {
  std::string name;
  // datafile is Special in the table: its absence gets this message here rather than from Missing.
  if (!rd.Value("datafile", name))
    fatal("\nERROR: pattern %-20s not in file %s\n\naborting Morvane", "datafile", rd.path().c_str());
  if (static_cast<int>(name.size()) > kMaxDataFileName)
    fatal("\nERROR\nlength of string too big \n '%-20s' (=%d)\ndecrease length down to less than %d"
          "\n\n\naborting Morvane\n",
          name.c_str(), static_cast<int>(name.size()), kMaxDataFileName - 1);
  const std::string cm = "CM" + name;
  // Cases when the named file opens: an empty CM copy, or one with a record but without its
  // closing line, is ignored; a CM copy whose recorded size or checksum differs from the named
  // file is ignored; otherwise an existing CM copy is used, with a warning when it holds no
  // record. cm_datafile is 1 only when the CM copy is chosen.
  if (FileOpens(run.work_path(name))) {
    // The cleaned copy is preferred only when it was written from the data
    // file as it is now (its first line records the size and checksum).
    DataFileStamp recorded;
    const bool has_record = FileOpens(run.work_path(cm)) && ReadStamp(run.work_path(cm), recorded);
    std::error_code ec;
    // A file_size error leaves ec set, and !ec keeps that error from counting as an empty file.
    const bool empty = FileOpens(run.work_path(cm)) && std::filesystem::file_size(run.work_path(cm), ec) == 0 && !ec;
    // The empty test comes first; the missing-end-line test applies only to a copy that has a
    // record, so a copy without one falls through to the last branches.
    if (empty || (has_record && !HasCleanedEndLine(run.work_path(cm)))) {
      oprintf(run.con(), "\nWARNING: %s ignored: it is %s (the run that wrote it was stopped); reading %s, and"
              " the cleaned copy is written again",
              cm.c_str(), empty ? "empty" : "incomplete (its last line is missing)", name.c_str());
      run.par.datafile = name;
      run.par.cm_datafile = 0;
    } else if (has_record && !(recorded == StampOfFile(run.work_path(name)))) {
      oprintf(run.con(), "\nWARNING: %s ignored: it was written from another version of %s (size or checksum differ);"
              " reading %s",
              cm.c_str(), name.c_str(), name.c_str());
      run.par.datafile = name;
      run.par.cm_datafile = 0;
    } else if (FileOpens(run.work_path(cm))) {
      rd.report() += strfmt("\nFile %s also found: overrules initial file %s!", cm.c_str(), name.c_str());
      if (!has_record)
        oprintf(run.con(), "\nWARNING: %s holds no record of the data file it was written from (older run);"
                " it is used instead of %s: delete it if %s has changed",
                cm.c_str(), name.c_str(), name.c_str());
      run.par.datafile = cm;
      run.par.cm_datafile = 1;
    } else {
      run.par.datafile = name;
      run.par.cm_datafile = 0;
    }
    return;
  }
  // The named file does not open: an existing CM copy is used in its place, and with neither file
  // the run stops.
  oprintf(run.con(), "\nWARNING: %s '%s' not found!", "datafile", name.c_str());
  if (FileOpens(run.work_path(cm))) {
    oprintf(run.con(), "\nFile %s found INSTEAD of initial file %s!", cm.c_str(), name.c_str());
    run.par.datafile = cm;
    run.par.cm_datafile = 1;
    return;
  }
  fatal("\nERROR: data files not found (%s or %s)\nAborting Morvane (%s,%s)", name.c_str(), cm.c_str(), kVersion,
        kVersionDate);
}

// fibdfile and the keywords of the founder relationship file.
void ReadFounderRelationshipKeywords(Run& run, KeywordReader& rd) {
  RunParams& par = run.par;
  bool present = false;
  par.fibdfile = rd.Word("fibdfile", kMaxItemLength, &present);
  // These values are set before the early return, so a run without fibdfile still has defined
  // values: threshold 0.9, PLinkSoft -1 and all counts 0.
  par.FIBDthreshold = 0.9;
  par.PLinkSoft = -1.0;
  par.npos = par.nind = par.nanc = par.inbred = 0;
  // Without fibdfile, FIBDthreshold and PLinkSoft are not read at all, so their lines are ignored.
  if (!present) return;

  const std::string fibd_path = run.work_path(par.fibdfile);
  if (!FileOpens(fibd_path))
    fatal("\nERROR: %s %s  not found!\nAborting Morvane (%s,%s)", "fibdfile", par.fibdfile.c_str(), kVersion,
          kVersionDate);

  std::string text;
  const double T = rd.Real("FIBDthreshold", &text);
  // Accepted values of T: exactly 2, above 1 and below 2, or above 0 up to 1; anything else (0,
  // negative, above 2) stops the run. Example: T = 1 takes the sampling branch.
  if (T == 2.0)
    rd.report() += strfmt("\nREMARK : pattern %-20s indicates use of P-matrices (=2)", "FIBDthreshold");
  else if (T > 1.0 && T < 2.0)
    rd.report() += strfmt("\nREMARK : pattern %-20s indicates weighing Q-matrices (1<T<2)", "FIBDthreshold");
  else if (T > 0.0 && T <= 1.0)
    rd.report() += strfmt("\nREMARK : pattern %-20s indicates sampling Q-matrices (0<T=<1)", "FIBDthreshold");
  else
    fatal("\nERROR: pattern %s has improper value %s!\naborting Morvane", "FIBDthreshold", text.c_str());
  par.FIBDthreshold = T;

  const double S = rd.Real("PLinkSoft", &text);
  // Accepted values of S: exactly -1, exactly 0, or any positive value; any other negative value
  // stops the run.
  if (S == -1.0)
    rd.report() += strfmt("\nREMARK : pattern %-20s indicates exclusion of P_Link algorithm", "PLinkSoft");
  else if (S == 0.0)
    rd.report() += strfmt("\nREMARK : pattern %-20s indicates straight P_Link algorithm", "PLinkSoft");
  else if (S > 0.0)
    rd.report() += strfmt("\nREMARK : pattern %-20s indicates softening in P_Link algorithm", "PLinkSoft");
  else
    fatal("\nERROR: pattern %s has improper value %s!\naborting Morvane", "PLinkSoft", text.c_str());
  par.PLinkSoft = S;

  // The founder relationship file is searched with the same rules.
  KeywordReader fr(fibd_path, kFibdLineSize, rd.report(), rd.con());
  // A missing keyword stops the run with the fibdfile named; values are parsed with no range
  // check.
  auto required = [&](const char* keyword, std::string& value) {
    if (!fr.Value(keyword, value))
      fatal("\nERROR: %s not found in file %s\nAborting Morvane (%s,%s)", keyword, fibd_path.c_str(), kVersion,
            kVersionDate);
    return ParseInt(value, keyword, fibd_path);
  };
  std::string value;
  par.npos = required("npos", value);
  par.nind = required("nind", value);
  // Only T == 2 reaches the else branch, since every other value outside 0..2 already stopped the
  // run; in the Q-matrix modes nanc is not read and equals nind.
  if (T > 0.0 && T < 2.0) {
    par.nanc = par.nind;
  } else {
    par.nanc = required("nanc", value);
    if (par.nanc < 0) fatal("\nERROR: nanc %s in file %s", value.c_str(), fibd_path.c_str());
  }
  // inbred is Special: read with Value so that Missing adds nothing, and its absence gets its own
  // warning with default 0.
  if (fr.Value("inbred", value)) {
    par.inbred = ParseInt(value, "inbred", fibd_path);
  } else {
    rd.report() += strfmt("\nWARNING: %s not found in file %s (default taken: %d)", "inbred", fibd_path.c_str(), 0);
    par.inbred = 0;
  }
}

void ReadTraits(Run& run, KeywordReader& rd, ParameterInput& in) {
  RunParams& par = run.par;
  // Points into the reader's path string, so it is valid only while rd lives.
  const char* path = rd.path().c_str();
  std::vector<std::string> items;

  par.ncolT = rd.Int("ncolT");
  // An absent indiT stops the run in Missing (Required), so the count check below sees only a
  // present list.
  if (!rd.List("indiT", items)) rd.Missing("indiT");
  if (static_cast<int>(items.size()) != par.ncolT)
    fatal("\nERROR: %s # traits (%d vs %d) in %s", "indiT", par.ncolT, static_cast<int>(items.size()), path);
  in.indiT = rd.Ints(items, "indiT");
  par.n_traits = 0;
  // n_traits counts the entries equal to 1; e.g. ncolT 3 with indiT "1 0 1" gives 2, and "0 0 0"
  // stops the run.
  for (int v : in.indiT)
    if (v == 1) ++par.n_traits;
  if (par.n_traits < 1)
    fatal("\nERROR: At least 1 trait should be included!, see file %s\n       Check variable '%s'", path, "indiT");

  in.namesT.clear();
  // Default names are set first; a namesT list of another length than ncolT leaves these defaults
  // in place.
  for (int c = 0; c < par.ncolT; ++c) in.namesT.push_back(strfmt("trait%d", c + 1));
  if (!rd.List("namesT", items, true))
    rd.Missing("namesT", par.ncolT > 0 ? strfmt("trait1..trait%d", par.ncolT) : "");
  else if (static_cast<int>(items.size()) == par.ncolT)
    in.namesT = items;

  par.scaleT = rd.Int("scaleT");
  // Only 0 and 1 are kept; any other value is reported and replaced by 0.
  if (par.scaleT != 0 && par.scaleT != 1) {
    rd.report() += strfmt("\nWARNING: pattern '%s' incorrect value %d (default taken %d)", "scaleT", par.scaleT, 0);
    par.scaleT = 0;
  }

  par.misvalT.clear();
  // Absent: items is empty, so misvalT stays empty and "(none)" appears only in the defaults list.
  if (!rd.List("misvalT", items)) rd.Missing("misvalT");
  for (const std::string& code : items) {
    // Each code adds one space and its length; e.g. codes "-99" and "NA" give " -99 NA", 7
    // characters, which must stay within kMaxMisval.
    if (static_cast<int>(par.misvalT.size() + 1 + code.size()) > kMaxMisval)
      fatal("too many strings for missing values\nAborting Morvane (%s,%s)", kVersion, kVersionDate);
    par.misvalT += " " + code;
  }
}

void ReadNuisances(Run& run, KeywordReader& rd, ParameterInput& in) {
  RunParams& par = run.par;
  const char* path = rd.path().c_str();
  std::vector<std::string> items;

  in.ncolN = rd.Int("ncolN");
  if (!rd.List("indiN", items)) rd.Missing("indiN");
  if (static_cast<int>(items.size()) != in.ncolN)
    fatal("\nERROR: %s # nuisances (%d vs %d) in %s", "indiN", in.ncolN, static_cast<int>(items.size()), path);
  // n_nuisance is set one above the column count given in ncolN.
  par.n_nuisance = in.ncolN + 1;
  in.indiN = rd.Ints(items, "indiN");
  for (int k = 0; k < in.ncolN; ++k) {
    const int v = in.indiN[static_cast<size_t>(k)];
    // Accepted indicators are -1 to 3; a 3 marks the column used to pick individuals whose
    // genotypes are printed, and ReadMarkersAndOutput counts these against writeGTP.
    if (v < -1 || v > 3) fatal("\nERROR in value (=%d) for nuisance variable %d\nCheck parameter file %s", v, k + 1, path);
    if (v == 3)
      rd.report() += strfmt("\n\nNOTE: Nuisance column %d used for assignment individuals"
                            "\n      whose genotypes will be printed to file\n",
                            k + 1);
  }

  in.namesN.clear();
  for (int k = 0; k < in.ncolN; ++k) in.namesN.push_back(strfmt("nuisance%d", k + 1));
  if (!rd.List("namesN", items, true)) {
    rd.Missing("namesN", in.ncolN > 0 ? strfmt("nuisance1..nuisance%d", in.ncolN) : "");
  } else {
    // Unlike namesT, a namesN list of the wrong length stops the run.
    if (static_cast<int>(items.size()) != in.ncolN)
      fatal("\nERROR: %s # nuisances (%d vs %d) in %s", "namesN", in.ncolN, static_cast<int>(items.size()), path);
    in.namesN = items;
  }
}

void ReadLinkageGroups(Run& run, KeywordReader& rd, ParameterInput& in) {
  RunParams& par = run.par;
  const char* path = rd.path().c_str();
  std::vector<std::string> items;

  par.nchrom = rd.Int("nchrom");
  if (!rd.List("indiC", items)) rd.Missing("indiC");
  // indiC needs one value per chromosome, so its count must equal nchrom.
  if (static_cast<int>(items.size()) != par.nchrom)
    fatal("ERROR: %s # chromosomes (%d vs %d) in %s", "indiC", par.nchrom, static_cast<int>(items.size()), path);
  in.indiC = rd.Ints(items, "indiC");

  // Written nmrkrC in the templates and mrkrC in older files: both are
  // accepted, and the later line of the two wins.
  const char* markers_key = LastLine(rd.path(), "nmrkrC") > LastLine(rd.path(), "mrkrC") ? "nmrkrC" : "mrkrC";
  if (!rd.List(markers_key, items)) rd.Missing("mrkrC");
  if (static_cast<int>(items.size()) != par.nchrom)
    fatal("\nERROR: %s # chromosomes (%d vs %d) in %s", "mrkrC", par.nchrom, static_cast<int>(items.size()), path);
  in.mrkrC = rd.Ints(items, "mrkrC");
  // A group may have zero markers; a negative count stops the run, and so does a group with a
  // nonzero indiC and exactly one marker.
  for (int g = 0; g < par.nchrom; ++g) {
    const auto gi = static_cast<size_t>(g);
    if (in.mrkrC[gi] < 0)
      fatal("\nERROR\nincorrect specification of linkage groups in '%s'"
            "\nnegative number of marker loci (%d) for group %d\nAborting Morvane (%s,%s)",
            path, in.mrkrC[gi], g + 1, kVersion, kVersionDate);
    if (in.indiC[gi] != 0 && in.mrkrC[gi] == 1)
      fatal("\nERROR\nincorrect specification of linkage groups in '%s'"
            "\nLinkage groups require at least 2 marker loci, check group %d\nAborting Morvane (%s,%s)",
            path, g + 1, kVersion, kVersionDate);
  }
}

// Counts that size records: a negative value or an absurdly large one would
// make the run fail while creating them.
constexpr int kMaxGeneSlots = 10000;

void RequireRange(const char* keyword, int value, int lowest, int highest, const std::string& path) {
  if (value >= lowest && value <= highest) return;
  // INT_MAX as highest is shown as having no upper limit; e.g. thinning 0 stops with "must be 1 or
  // more".
  const std::string allowed =
      highest == INT_MAX ? strfmt("must be %d or more", lowest) : strfmt("must be %d to %d", lowest, highest);
  fatal("\nERROR: pattern %s has improper value %d in file %s (%s)\nAborting Morvane (%s,%s)", keyword, value,
        path.c_str(), allowed.c_str(), kVersion, kVersionDate);
}

int CheckGeneModel(KeywordReader& rd, const char* keyword, int value) {
  // Values 0 to 5 pass; any other value is reported and replaced by 0 rather than stopping the
  // run.
  if (value >= 0 && value <= 5) return value;
  rd.report() += strfmt("\nWARNING: Input variable has improper value!\npattern %-20s in file %s \nvalue reset to '0'",
                        keyword, rd.path().c_str());
  return 0;
}

// varPOA or varPOD: n_traits x n_traits values, row by row.
void ReadEffectVariance(KeywordReader& rd, const char* keyword, int n_traits, dvector& out) {
  std::vector<std::string> items;
  out.clear();  // absent: the matrix stays zero
  if (!rd.List(keyword, items)) {
    rd.Missing(keyword);
    return;
  }
  // Counted wide and checked before anything is sized: n_traits may be large
  // enough for its square to leave the int range.
  const long long expected = static_cast<long long>(n_traits) * n_traits;
  if (static_cast<long long>(items.size()) != expected)
    fatal("\n\nERROR!\nFile:     %s\nVariable: %s\nExpected number of input values: %lld"
          "\nObserved number of input values: %d",
          rd.path().c_str(), keyword, expected, static_cast<int>(items.size()));
  out.assign(items.size(), 0.0);
  // Each value is parsed as a real with no range check.
  for (size_t i = 0; i < items.size(); ++i) out[i] = ParseReal(items[i], keyword, rd.path());
}

// Must run after ReadTraits, since the varPOA and varPOD sizes use par.n_traits.
void ReadGeneticModel(Run& run, KeywordReader& rd, ParameterInput& in) {
  RunParams& par = run.par;
  par.model.indicQTL = rd.Int("indicQTL");
  par.maximQTL = rd.Int("maximQTL");
  // The range check runs before the IBD override, so with indicQTL 2 any maximQTL from 0 to
  // kMaxGeneSlots ends up as 1.
  RequireRange("maximQTL", par.maximQTL, 0, kMaxGeneSlots, rd.path());
  // The IBD mode holds exactly one (fixed) QTL slot.
  if (par.model.indicQTL == 2) par.maximQTL = 1;
  par.priorQTL = rd.Real("priorQTL");
  par.model.indicFPM = rd.Int("indicFPM");
  par.maximFPM = rd.Int("maximFPM");
  RequireRange("maximFPM", par.maximFPM, 0, kMaxGeneSlots, rd.path());
  par.priorFPM = rd.Real("priorFPM");
  par.model.indicTIM = rd.Int("indicTIM");
  run.TIMnumrm = rd.Int("TIMnumrm");
  // TIMnumrm outside 0..3 is replaced by 0 without a message.
  if (run.TIMnumrm < 0 || run.TIMnumrm > 3) run.TIMnumrm = 0;

  par.addGENE = CheckGeneModel(rd, "addGENE", rd.Int("addGENE"));
  par.domGENE = CheckGeneModel(rd, "domGENE", rd.Int("domGENE"));
  // When both are nonzero and differ, domGENE takes addGENE's value; e.g. addGENE 3 and domGENE 4
  // both end as 3.
  if (par.addGENE != 0 && par.domGENE != 0 && par.addGENE != par.domGENE) {
    rd.report() += strfmt("\nWARNING: Input variables 'addGENE' and 'domGENE' must have"
                          "\n         similar values in case both not equal to ZERO"
                          "\n         Value of addGENE changed into '%d'",
                          par.addGENE);
    par.domGENE = par.addGENE;
  }

  par.priorh2QTL = 0.3;
  // priorh2QTL is read only when either model value is 4; otherwise it stays 0.3 and its line is
  // ignored. A value given must lie strictly between 0 and 1.
  if (par.addGENE == 4 || par.domGENE == 4) {
    bool present = false;
    const double h2 = rd.Real("priorh2QTL", nullptr, &present);
    if (!present) {
      rd.report() += strfmt("\nWARNING:\npattern %-20s not in file %s\nA pre-set value (=%.2lf) will be used!",
                            "priorh2QTL", rd.path().c_str(), 0.3);
    } else if (!(h2 > 0.0 && h2 < 1.0)) {
      fatal("\nERROR: Value incorrect! (=%.2lf)\nFile '%s'\nVar  '%s': allowed values between <0.0 - 1.0>, "
            "excluding boundaries!",
            h2, rd.path().c_str(), "priorh2QTL");
    } else {
      par.priorh2QTL = h2;
    }
  }

  in.varPOA.clear();
  in.varPOD.clear();
  // Each matrix is read only for model value 3; otherwise it stays empty and its line is ignored.
  if (par.addGENE == 3) ReadEffectVariance(rd, "varPOA", par.n_traits, in.varPOA);
  if (par.domGENE == 3) ReadEffectVariance(rd, "varPOD", par.n_traits, in.varPOD);
}

void ReadChainControl(Run& run, KeywordReader& rd) {
  RunParams& par = run.par;
  // length, threads and chains are range-checked by the table (length 0 or more, threads 0 to
  // 1024, chains 1 to 1024); thinning has no table range, hence the check below.
  par.length = rd.Int("length");
  par.thinning = rd.Int("thinning");
  // The chain writes a sample every thinning-th sweep.
  RequireRange("thinning", par.thinning, 1, INT_MAX, rd.path());
  par.lengthUDMax = rd.Int("lengthUDMax");
  par.ess = rd.Int("ess");
  par.FormatMCMC = rd.Int("FormatMCMC");
  par.threads = rd.Int("threads");
  par.chains = rd.Int("chains");
}

std::string NormaliseWriteGTP(const std::string& value) {
  std::string low;
  lowercasestring(low, value);
  if (low == "all") return "ALL";
  // The comparison ignores case, and "0" also means none; e.g. "Founders" gives "FOUNDERS".
  // Unrecognised values are returned as written.
  if (low == "none" || value == "0") return "NONE";
  if (low == "founders") return "FOUNDERS";
  if (low == "nuisance") return "NUISANCE";
  return value;
}

// Must follow ReadNuisances (writeGTP checks in.indiN) and ReadGeneticModel (CheckSibGramSetting
// uses indicQTL).
void ReadMarkersAndOutput(Run& run, KeywordReader& rd, ParameterInput& in) {
  RunParams& par = run.par;
  const std::string& path = rd.path();
  std::vector<std::string> items;

  par.markerblock = rd.Int("markerblock");
  par.skipSampleMarkers = rd.Int("skipSampleMarkers");
  par.writeSIP = rd.Int("writeSIP");
  par.nullalleleHidden = rd.Int("nullalleleHidden");
  in.freqmargin = rd.Real("freqmargin");  // checked once everything else is read
  par.distanceQTLs = rd.Real("distanceQTLs");
  par.fewMeioses = rd.Int("fewMeioses");
  par.MSegAlpha = rd.Real("MSegAlpha");
  par.MSegDelta = rd.Int("MSegDelta");
  par.DeleteDR = rd.Int("DeleteDR");
  par.DeleteNIPH = rd.Int("DeleteNIPH");
  par.PrbHtzInb = rd.Real("PrbHtzInb");
  par.writeMSI = rd.Int("writeMSI");
  par.sibgramV = rd.Int("sibgramV");
  CheckSibGramSetting(par.sibgramV, par.model.indicQTL);

  // All items joined: "5 cM" and "5cM" give the same position text.
  if (rd.List("fixQTLpos", items)) {
    par.fixQTLpos.clear();
    // Items are joined without separators, so "5 cM" becomes "5cM" before the length check.
    for (const std::string& s : items) par.fixQTLpos += s;
    if (static_cast<int>(par.fixQTLpos.size()) > kMaxShortString)
      fatal("\nERROR: value of pattern %s longer than %d characters in file %s\nAborting Morvane (%s,%s)",
            "fixQTLpos", kMaxShortString, path.c_str(), kVersion, kVersionDate);
  } else {
    rd.Missing("fixQTLpos");
    par.fixQTLpos = Keyword("fixQTLpos").default_value;
  }

  par.lockMPhase = rd.Int("lockMPhase");
  par.anchorMarker = rd.Int("anchorMarker");
  par.headerOUT = rd.Int("headerOUT");

  bool present = false;
  par.writeGTP = NormaliseWriteGTP(rd.Word("writeGTP", kMaxShortString, &present));
  // The indiN checks run only for a writeGTP that is present: NUISANCE needs at least one nuisance
  // column marked 3, and any other value stops the run when such a column exists. An absent
  // writeGTP becomes "NONE" unchecked.
  if (present) {
    int n3 = 0;
    for (int v : in.indiN)
      if (v == 3) ++n3;
    if (par.writeGTP == "NUISANCE" && n3 == 0)
      fatal("\nERROR: Variable 'writeGTP' equal to %s with no column specified"
            "\nCheck variable 'indiN' in parameter file %s\nAborting Morvane (%s,%s)",
            par.writeGTP.c_str(), path.c_str(), kVersion, kVersionDate);
    if (par.writeGTP != "NUISANCE" && n3 > 0)
      fatal("\nWARNING: Variable 'writeGTP' equal to %s with nuisance column specified as indicator"
            "\nCheck variable 'indiN' in parameter file %s\nAborting Morvane (%s,%s)",
            par.writeGTP.c_str(), path.c_str(), kVersion, kVersionDate);
  }

  par.writeNRM = rd.Int("writeNRM");
  // Values 0 to 2 are kept; others are reported and set to 0.
  if (par.writeNRM < 0 || par.writeNRM > 2) {
    rd.report() += strfmt("\nWARNING: value for %-20s invalid in file %s (default value 0 imposed)", "writeNRM",
                          path.c_str());
    par.writeNRM = 0;
  }
  par.maxnwrtNUI = rd.Int("maxnwrtNUI");
  run.REDprint = rd.Int("REDprint");
  // REDprint, VARgroup and RJSdebug keep only 0 or 1 and MRKdebug only 0 to 3; any other value
  // becomes 0 without a message.
  if (run.REDprint != 0 && run.REDprint != 1) run.REDprint = 0;
  run.VARgroup = rd.Int("VARgroup");
  if (run.VARgroup != 0 && run.VARgroup != 1) run.VARgroup = 0;
  par.absorbFP = rd.Int("absorbFP");
  par.nullalleleP = rd.Word("nullalleleP", kMaxShortString);
  par.nullalleleC = rd.Word("nullalleleC", kMaxShortString);
  run.RJSdebug = rd.Int("RJSdebug");
  if (run.RJSdebug != 0 && run.RJSdebug != 1) run.RJSdebug = 0;
  run.MRKdebug = rd.Int("MRKdebug");
  if (run.MRKdebug < 0 || run.MRKdebug > 3) run.MRKdebug = 0;
}

// The seed is read as a 64-bit integer and kept as a 32-bit signed one.
long long ReadSeed(KeywordReader& rd) {
  std::string v;
  // Absent: "seed=-123" joins the defaults list and the table default is parsed.
  if (!rd.Value("seed", v)) {
    rd.Missing("seed");
    v = Keyword("seed").default_value;
  }
  const long long wide = ParseLong(v, "seed", rd.path());
  // The low 32 bits are kept and read as signed: 4294967295 gives -1, 4294967296 gives 0, and -123
  // stays -123.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(wide)));
}

// Edit distance of two words, letters compared without case.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Single-row edit distance: diagonal holds the previous row's value at j-1, above the previous
  // row's value at j. Example: "lenght" and "length" differ by two substitutions, giving 2; "Seed"
  // and "seed" give 0.
  auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (low(a[i - 1]) == low(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestKeyword(const std::string& word) {
  std::string best;
  size_t best_distance = std::string::npos;
  // Only a strictly smaller distance replaces the best, so on a tie the first name in table order,
  // then kOtherKeywords, wins.
  auto consider = [&](const char* name) {
    const size_t d = EditDistance(word, name);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  };
  for (const KeywordInfo& k : kKeywords) consider(k.name);
  for (const char* extra : kOtherKeywords) consider(extra);
  // A suggestion only for a near miss: a typo, a doubled or dropped letter.
  const size_t limit = std::max<size_t>(2, word.size() / 3);
  return best_distance <= limit ? best : std::string();
}

std::string UnknownKeywordWarnings(const std::string& path) {
  std::ifstream f(path);
  std::string raw, clean, report;
  // line_no counts every raw line, comments and empty ones included, so it matches the line in the
  // file.
  for (int line_no = 1; getline_text(f, raw); ++line_no) {
    if (cleanstring(raw, clean) == 0) continue;
    size_t start = clean.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    // The first word ends at a blank, tab or carriage return.
    const size_t end = clean.find_first_of(" \t\r", start);
    const std::string word = clean.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool known = false;
    // Known words must match exactly, case included, while the suggestion ignores case: "Seed" is
    // warned about with "did you mean 'seed'?".
    for (const KeywordInfo& k : kKeywords) known = known || word == k.name;
    for (const char* extra : kOtherKeywords) known = known || word == extra;
    if (known) continue;
    // "length,100": a keyword needs a blank or tab after it.
    const std::string nearest = NearestKeyword(word.substr(0, word.find(',')));
    report += strfmt("\nWARNING: line %d of %s: '%s' is not a keyword; the line is ignored", line_no, path.c_str(),
                     word.c_str());
    if (!nearest.empty()) report += strfmt(" (did you mean '%s'?)", nearest.c_str());
  }
  return report;
}

const std::vector<KeywordInfo>& ParameterKeywords() { return kKeywords; }

// Linear search with exact case; a name not in the table throws std::logic_error rather than
// FatalError. Callers in this file pass only literal names.
const KeywordInfo& Keyword(const std::string& name) {
  for (const KeywordInfo& k : kKeywords)
    if (name == k.name) return k;
  throw std::logic_error("keyword not in the parameter table: " + name);
}

ParameterInput ReadParameterFile(Run& run, std::string& report) {
  std::ostream& con = run.con();
  const std::string path = run.parameter_path();
  // A parameter file that does not open goes to ParameterFileMissing.
  if (!FileOpens(path)) ParameterFileMissing(run);

  // Cleaned lines (comments removed, trailing white space trimmed, empty
  // lines dropped) for the echo.
  std::vector<std::string> lines;
  size_t longest = 0;
  {
    std::ifstream f(path);
    std::string raw, clean;
    while (getline_text(f, raw)) {
      // The longest raw line sets the search buffer size so that any line of this file fits.
      longest = std::max(longest, raw.size());
      if (cleanstring(raw, clean) > 0) lines.push_back(clean);
    }
  }
  // Two characters are added to the longest line, and the sum is capped at INT_MAX so it fits the
  // int buffer size.
  const int line_size = static_cast<int>(std::min<size_t>(longest + 2, INT_MAX));

  fprintdash(con, 1, 79, 0);
  oprintf(con, "\nEFFECTIVE CONTENT PARAMETER FILE\n%s\n", path.c_str());
  fprintdash(con, 0, 79, 1);
  for (const std::string& l : lines) oprintf(con, "%s\n", l.c_str());
  fprintdash(con, 0, 79, 1);
  oprintf(con, "\nINTERPRETATION PARAMETER VARIABLES\n%s\n", path.c_str());
  fprintdash(con, 0, 79, 1);

  // Unknown-keyword warnings are placed first in the report, ahead of any message from the section
  // readers.
  report += UnknownKeywordWarnings(path);
  KeywordReader rd(path, line_size, report, con);
  ParameterInput in;
  RunParams& par = run.par;

  // The order matters: the data file and map file come first, the founder relationship keywords
  // next, then sections whose checks use values read before them.
  SelectDataFile(run, rd);
  par.mapfile = rd.Word("mapfile", kMaxItemLength);
  // mapfile is required and must open even when no markers are analysed.
  if (!FileOpens(run.work_path(par.mapfile)))
    fatal("\nERROR: %s %s  not found!\naborting Morvane\n tip : in case of analysis w/out markers also specify a %s",
          "mapfile", par.mapfile.c_str(), "mapfile");
  ReadFounderRelationshipKeywords(run, rd);

  ReadTraits(run, rd, in);
  ReadNuisances(run, rd, in);
  ReadLinkageGroups(run, rd, in);
  ReadGeneticModel(run, rd, in);
  ReadChainControl(run, rd);
  ReadMarkersAndOutput(run, rd, in);
  in.seed = ReadSeed(rd);
  // The 32-bit seed is kept both in the input and in run.iseed.
  run.iseed = in.seed;
  // Runs last so that every absent optional keyword from all sections appears in one list.
  rd.ReportDefaults();
  return in;
}

void InitParameters(Run& run) {
  std::string report;
  // The ParameterInput lives only for this call: its values reach the run through
  // CompleteParameters.
  const ParameterInput in = ReadParameterFile(run, report);
  const DataPrescan scan = PrescanDataFile(run, in);
  std::ostream& con = run.con();
  // The report gathered while reading is printed only after the data file pre-scan, just before
  // the memory allocation heading.
  if (!report.empty()) oprintf(con, "\n%s", report.c_str());
  fprintdash(con, 1, 79, 0);
  oprintf(con, "\nDYNAMIC MEMORY ALLOCATION");
  CompleteParameters(run, in, scan);
}

}  // namespace morvane
