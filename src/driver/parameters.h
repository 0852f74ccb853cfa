// The parameter file: the keyword table, the reader (InitParameters) and the
// pre-scan of the data file that completes the run parameters.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "records/run.h"

namespace morvane {

// What the reader does when a keyword is not in the parameter file.
enum class Absent {
  Required,  // error stop "ERROR: pattern ... not in file ..."
  Warn,      // "WARNING: pattern ... not in file ..." in the report, default used
  Silent,    // default used without a message
  Blank,     // a single blank on the console, default used
  Special,   // the reader gives its own message (see the keyword's reading)
};

enum class KeywordKind { Integer, Real, Word, Integers, Reals, Words };

// One keyword of the parameter file (or of the founder relationship file).
// The reader takes its default and its absent-behaviour from here, and the
// user reference docs/parameters.md lists exactly these keywords.
struct KeywordInfo {
  const char* name;
  const char* group;          // section of the user reference
  KeywordKind kind;
  const char* default_value;  // as the user would write it; "" for required keywords
  Absent absent;
  // Accepted values of a number keyword (both ends included); a value
  // outside stops the run with the line and this range. Keywords whose
  // documented rule replaces a bad value by a default keep the full range.
  double lowest = -1e300;
  double highest = 1e300;
};

// Every keyword, grouped as in the user reference.
const std::vector<KeywordInfo>& ParameterKeywords();
// The entry of a keyword; throws std::logic_error for a name not in the table.
const KeywordInfo& Keyword(const std::string& name);

// The keyword nearest to word (a near miss such as "thining" or "scaleTT"),
// or "" when no keyword is close.
std::string NearestKeyword(const std::string& word);

// One warning per line of the parameter file whose first word is no
// keyword, with its physical line number and the nearest keyword.
std::string UnknownKeywordWarnings(const std::string& path);

// Longest data file name the run accepts.
inline constexpr int kMaxDataFileName = 29;
// Longest item of a keyword line and most items on one line.
inline constexpr int kMaxItemLength = 79;
inline constexpr int kMaxItems = 50000;
// Longest short string (fixQTLpos, writeGTP, nullalleleP, nullalleleC).
inline constexpr int kMaxShortString = 31;
// Longest missing-value string (all codes, each preceded by a blank).
inline constexpr int kMaxMisval = 29;
// Longest trait or nuisance name.
inline constexpr int kMaxNameLength = 80;

// Keyword values that do not live in par itself, kept for the pre-scan and
// the derived settings.
struct ParameterInput {
  ivector indiT;                    // one value per trait column
  std::vector<std::string> namesT;  // one name per trait column
  int ncolN = 0;
  ivector indiN;                    // one value per nuisance column
  std::vector<std::string> namesN;  // one name per nuisance column
  ivector indiC, mrkrC;             // one value per linkage group
  dvector varPOA, varPOD;           // n_traits * n_traits values, row by row (when read)
  double freqmargin = 0.05;
  long long seed = -123;  // as read, truncated to 32 bits
};

// Results of the data-file pre-scan.
struct DataPrescan {
  int n_lines = 0;
  int max_alleles = -1;
  int n_founders = 0;
  int n_base_families = 0;
  int n_cohorts = 0;
};

// Reads the parameter file (run.project_dirF/run.project_parF) into run.par
// and the run's switches, echoes it, pre-scans the data file, allocates the
// par arrays and the linkage-group records and completes the derived
// settings. Every error throws FatalError with the message the user reads.
void InitParameters(Run& run);

// The keyword-reading pass alone (echo and keywords, no pre-scan); the
// warnings and remarks are appended to report.
ParameterInput ReadParameterFile(Run& run, std::string& report);

// Pre-scan of the data file for the run settings; prints the line count.
DataPrescan PrescanDataFile(Run& run, const ParameterInput& in);

// Completes par after the pre-scan: sizes, copies, initial values, the
// linkage-group records and the allele-frequency margin.
void CompleteParameters(Run& run, const ParameterInput& in, const DataPrescan& scan);

// Code of an allele score as the pre-scan sees it: 0 missing, -1 null allele,
// 1..5 for the letters A, C, G, T, B, otherwise the integer value.
int PrescanAlleleCode(const std::string& score, const std::string& nullalleleP, const std::string& nullalleleC);

}  // namespace morvane
