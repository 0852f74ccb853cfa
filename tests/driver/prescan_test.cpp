// Pre-scan of the data file: individuals, founders, cohorts and allele counts.
#include <functional>

#include "driver_fixture.h"
#include "numlib/format.h"

namespace morvane::testing {
namespace {

TEST(DriverPrescan, AlleleCodes) {
  // Scores map to integer codes: the missing marks "-", "*", "0", "N" and "n" give 0, either
  // null-allele string gives -1, the letters A, C, G, T and B give 1 to 5 in either case, and
  // other text gives its leading integer, so "7x" is 7 and "-3" is -3; a two-letter score such as
  // "AC" gives 0.
  const std::vector<std::pair<const char*, int>> cases = {
      {"-", 0}, {"*", 0},  {"0", 0}, {"N", 0}, {"n", 0},   {"$", -1},  {"$$", -1}, {"A", 1}, {"c", 2},
      {"G", 3}, {"t", 4},  {"b", 5}, {"12", 12}, {"7x", 7}, {"-3", -3}, {"AC", 0},
  };
  for (const auto& [score, code] : cases) EXPECT_EQ(PrescanAlleleCode(score, "$", "$$"), code) << score;
  // Null-allele strings are whatever the parameter file names.
  EXPECT_EQ(PrescanAlleleCode("99", "99", "x"), -1);
  // Both null strings count: "99" gave -1 instead of its numeric value, and "x" matches the second
  // string.
  EXPECT_EQ(PrescanAlleleCode("x", "99", "x"), -1);
}

// One pre-scan scenario: an edit to the default parameter file, the data file text, and the counts
// InitParameters must leave in RunParams.
struct ScanCase {
  const char* name;
  std::function<void(ParFile&)> edit;
  const char* data;
  // max_alleles is the largest number of distinct alleles at any one locus plus one spare slot,
  // and it is -1 when there are no marker columns.
  int n_individuals, max_alleles, n_founders, n_base_families, n_cohorts;
};

TEST(DriverPrescan, CountsFromTheDataFile) {
  // In the letters case each locus holds two distinct codes, such as 1 and 5 (a/A and b/B) or 3
  // and 4 (g and t), so max_alleles is 3 even though code 5 appears; n and N are missing scores
  // and add nothing.
  const std::vector<ScanCase> cases = {
      {"standard file", [](ParFile&) {}, kDataFile, 3, 3, 2, 1, 2},
      // A locus scored 1, 2 and the null string holds 3 slots, as does a locus
      // scored only 1 and 2 (one slot kept for a null allele).
      {"null allele fills the spare slot", [](ParFile&) {},
       "1 A 0 0 1 1 1  1 2  1 2  1 1  1 1\n"
       "1 B 0 0 1 1 1  $ 1  1 2  - *  1 1\n",
       2, 3, 2, 1, 1},
      {"third allele", [](ParFile&) {},
       "1 A 0 0 1 1 1  1 2  1 2  1 1  1 1\n"
       "1 B 0 0 1 1 1  1 1  3 2  1 1  1 1\n",
       2, 4, 2, 1, 1},
      {"letters and their case", [](ParFile&) {},
       "1 A 0 0 1 1 1  a A  c C  g G  t T\n"
       "1 B 0 0 1 1 1  b B  n N  g t  t T\n",
       2, 3, 2, 1, 1},
      // Founders by the first-parent column alone; cohort 0 and -1 are no cohorts.
      {"founder lines and cohorts", [](ParFile&) {},
       "3 A 0 0 1 1 1  1 2  1 2  1 1  1 1\n"
       "3 B - 0 1 1 1  1 2  1 2  1 1  1 1\n"
       "0 C * A 1 1 1  1 2  1 2  1 1  1 1\n"
       "-1 D A B 1 1 1  1 2  1 2  1 1  1 1\n"
       "5 E A B 1 1 1  1 2  1 2  1 1  1 1\n"
       "7 F A B 1 1 1  1 2  1 2  1 1  1 1\n",
       6, 3, 3, 1, 3},
      {"comments, blank lines, commas and Windows line ends", [](ParFile&) {},
       "; header\r\n\r\n1,A,0,0,1,1,1, 1,2, 1,2, 1,1, 1,1 ; note\r\n   \r\n1 B 0 0 1 1 1 1 2 1 2 1 1 1 1 ## more\r\n",
       2, 3, 2, 1, 1},
      // Columns of an excluded group are present and scanned.
      {"excluded group", [](ParFile& p) { p.set("indiC", "indiC 0 1"); },
       "1 A 0 0 1 1 1  1 2  3 4  1 1  1 1\n", 1, 3, 1, 1, 1},
      {"no markers without QTL",
       [](ParFile& p) {
         p.set("nchrom", "nchrom 0").set("indiC", "indiC").set("mrkrC", "nmrkrC").set("indicQTL", "indicQTL 0");
       },
       "2 A 0 0 1 1 1\n2 B 0 0 1 1 1\n", 2, -1, 2, 1, 1},
  };
  // Each case builds its own directory and session, so no parameter edit or data file carries over
  // to the next case.
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParFile par;
    c.edit(par);
    DriverFiles dir(par, c.data);
    Session session(dir.path());
    Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
    ASSERT_EQ(out.status, 0) << out.message;
    const RunParams& p = session.run().par;
    EXPECT_EQ(p.n_individuals, c.n_individuals);
    EXPECT_EQ(p.max_alleles, c.max_alleles);
    EXPECT_EQ(p.n_founders, c.n_founders);
    EXPECT_EQ(p.n_base_families, c.n_base_families);
    EXPECT_EQ(p.n_cohorts, c.n_cohorts);
    // The console reports the individual count as the data-file line count, so comment, blank and
    // whitespace-only lines are not counted.
    EXPECT_NE(out.console.find(strfmt("\n%d lines in datafile test.dat\n", c.n_individuals)),
              std::string::npos);
  }
}

// 3 traits, 2 nuisance columns and groups of 10 and 5 markers: 39 columns.
TEST(DriverPrescan, ColumnCountNamesTheLine) {
  ParFile par;
  par.set("ncolT", "ncolT 3").set("indiT", "indiT 1 1 1").remove("namesT");
  par.set("ncolN", "ncolN 2").set("indiN", "indiN 0 0").set("namesN", "namesN block row");
  par.set("mrkrC", "mrkrC 10 5");
  // The four leading columns, the two nuisance scores and three trait values make 9 items before
  // the markers.
  std::string full = "1 A 0 0  1 1  1.0 2.0 3.0";
  for (int m = 0; m < 15; ++m) full += "  1 2";
  // Dropping " 2" from the end leaves 38 items, one score short.
  const std::string shorter = full.substr(0, full.size() - 2);
  DriverFiles dir(par, full + "\n" + ReplaceAll(shorter, " A ", " B ") + "\n" + ReplaceAll(full, " A ", " C ") + "\n");
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
  // A wrong column count ends the pre-scan with status 1, and the message spells out the 39 as 4 +
  // 2 + 3 + 2 x 15.
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.message,
            "\nERROR: wrong number of columns in file test.dat, line 2, nstrings(observed) = 38, nstrings(expected) = 39"
            "\n the line has 38 items; 39 are expected: 4 + ncolN 2 + ncolT 3 + 2 x 15 marker loci (two scores per"
            " marker).\n Check the numbers of trait, nuisance and marker columns in the parameter file (ncolT, ncolN,"
            " nmrkrC) against the line: every marker takes two scores, one per allele."
            "\nAborting Morvane (0.99130,16.FEB.2016)");
}

}  // namespace
}  // namespace morvane::testing
