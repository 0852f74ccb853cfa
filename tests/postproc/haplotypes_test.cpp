// QTL haplotypes from phase samples: the region checks, the early returns
// and the fall-back to one flanking side.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "helpers.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "postproc/tallyra.h"

namespace morvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Bundles a temporary run directory, a console buffer and a context wired to both; T.con points at
// this object's own buffer, so T is usable only while its HapRun lives.
struct HapRun {
  TempDir dir;
  std::ostringstream con;
  TallyraContext T;
  HapRun() {
    T.con = &con;
    T.project_dirP = dir.path;
    T.genparR = 100;
    // Individuals 1 and 2 of the phase rows appear as A and B in the expected Qhaplotypes.csv
    // lines.
    T.namesgtp = {"A", "B"};
    T.namesgtpI = {1, 1};
    T.nnamesgtp = 2;
  }
};

// Phase rows of individual `ind`: left allele "-1" (no marker) in the first
// `no_left` rows, else 5; right allele 7 on the Q chromosome.
std::string PhaseRows(int rows, int ind, int no_left, double qtl) {
  std::string s;
  for (int r = 0; r < rows; ++r) {
    // Iterations run 10, 20, …, so ten rows cover iterations 10 to 100, and every row puts the QTL
    // at the same location `qtl`.
    s += strfmt("\n %8d %6d %10.5lf", (r + 1) * 10, ind, qtl);
    // The first `no_left` rows write location 0.0 with alleles -1 -1 in place of the left marker;
    // with no_left equal to rows, as for individual B below, no row has a left marker.
    if (r < no_left)
      s += strfmt(" %8.3lf   %3d %3d", 0.0, -1, -1);
    else
      s += strfmt(" %10.5lf %3s %3s", 100.1, "5", "6");
    s += strfmt(" %10.5lf %3s %3s", 100.5, "7", "8");
  }
  return s;
}

TEST(Haplotypes, RegionChecksAndEarlyReturns) {
  struct Case {
    const char* name;
    // A null pointer means PhQRegions.inp is not written at all, which differs from a file holding
    // only comments even though both end in -1.
    const char* regions;  // nullptr: no file
    bool phase;
    // The expected return code of CalcQtlHaplotype: -1 when there is nothing to do, -2 for a bad
    // region list, 0 once output is written.
    int result;
    const char* console;
  } cases[] = {
      {"no phase samples", "100.2 100.4\n", false, -1, "\nfile "},
      {"no region file", nullptr, true, -1, " no regions found\n"},
      {"only comments", "; none\n", true, -1, " no regions found\n"},
      {"end before start", "100.4 100.2\n", true, -2, "*** ERROR in region: Negative distance! ***"},
      {"descending order", "100.3 100.4\n100.1 100.2\n", true, -2, "*** ERROR in regions: Overlapping regions! ***"},
      {"touching regions", "100.1 100.3\n100.3 100.4\n", true, 0, "OUTPUT written to FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HapRun h;
    if (c.regions) WriteFile(h.dir.file("PhQRegions.inp"), c.regions);
    // All ten rows put the QTL at 100.3, inside the first region of every case.
    if (c.phase) WriteFile(h.dir.file("phase.out"), PhaseRows(10, 1, 0, 100.3));
    EXPECT_EQ(CalcQtlHaplotype(h.T), c.result);
    EXPECT_NE(h.con.str().find(c.console), std::string::npos) << h.con.str();
  }
}

TEST(Haplotypes, DamagedInputsStopWithFileLineAndColumn) {
  struct Case {
    const char* name;
    std::string regions, phase;
    bool phase_is_directory;
    const char* message;
  };
  const std::string good = PhaseRows(3, 1, 0, 100.3);  // lines 2 to 4 (the rows start with a line feed)
  const Case cases[] = {
      {"word as a location", "100.2 100.4\n", good + "\n 40 1 abc 100.1 5 6 100.5 7 8", false,
       "item 'abc' at line 5, column 3 is not a number"},
      {"nan as a location", "100.2 100.4\n", good + "\n 40 1 nan 100.1 5 6 100.5 7 8", false,
       "item 'nan' at line 5, column 3 is not a finite number"},
      {"1e400 as a location", "100.2 100.4\n", good + "\n 40 1 100.3 1e400 5 6 100.5 7 8", false,
       "item '1e400' at line 5, column 4 is not a finite number"},
      {"location no group can hold", "100.2 100.4\n", good + "\n 40 1 1e300 100.1 5 6 100.5 7 8", false,
       "item '1e300' at line 5, column 3 is no map location"},
      {"fraction as an iteration", "100.2 100.4\n", good + "\n 40.5 1 100.3 100.1 5 6 100.5 7 8", false,
       "item '40.5' at line 5, column 1 is not an integer"},
      {"row one item short", "100.2 100.4\n", good + "\n 40 1 100.3 100.1 5 6 100.5 7", false,
       "inconsistent no. of columns (8) at line 5"},
      {"region that is no number", "100.2 inf\n", good, false,
       "item 'inf' at line 1, column 2 is not a finite number"},
      {"phase file is a directory", "100.2 100.4\n", "", true, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HapRun h;
    WriteFile(h.dir.file("PhQRegions.inp"), c.regions);
    if (c.phase_is_directory)
      std::filesystem::create_directory(h.dir.file("phase.out"));
    else
      WriteFile(h.dir.file("phase.out"), c.phase);
    try {
      CalcQtlHaplotype(h.T);
      // Reached only if no FatalError was thrown, so a damaged input that is silently accepted
      // fails the case.
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      // The message must not carry the program name.
      EXPECT_EQ(what.find("Morvane"), std::string::npos) << what;
    }
  }
}

TEST(Haplotypes, PairsOrOneSideWithFrequencies) {
  HapRun h;
  // The second region, 200.1 to 200.2, holds no phase row at all.
  WriteFile(h.dir.file("PhQRegions.inp"), "100.20 100.40 ; QTL near 30 cM\n200.1 200.2\n");
  // A: both flanking markers in every row; B: no left marker in any row, so
  // its haplotype rests on the right side alone.
  WriteFile(h.dir.file("phase.out"), PhaseRows(10, 1, 0, 100.3) + PhaseRows(10, 2, 10, 100.3));
  ASSERT_EQ(CalcQtlHaplotype(h.T), 0) << h.con.str();
  const std::string csv = ReadFile(h.dir.file("Qhaplotypes.csv"));
  // A keeps both flanking markers: left at 100.1 (shown as 10.000) with allele 5 and right at
  // 100.5 (shown as 50.000) with allele 7, at frequency 1.00 over all 10 iterations.
  EXPECT_NE(csv.find("\n1,1,20.000,A,10.000,50.000,5,7,1.00,10"), std::string::npos) << csv;
  // B has a dash for the left location and allele, because every row of individual 2 lacks the
  // left marker.
  EXPECT_NE(csv.find("\n1,1,20.000,B,-,50.000,-,7,1.00,10"), std::string::npos) << csv;
  // The second region holds no phase row: its line shows 0 iterations.
  EXPECT_NE(csv.find("\n;,2,200.10000,2,10.000,200.20000,2,20.000,0"), std::string::npos) << csv;
  // Both regions reach the XML lists, including the empty second one.
  ASSERT_EQ(h.T.nQRegions2XML, 2);
  EXPECT_EQ(h.T.QRegions2XML[0], "1,1,20.000,1,40.000,10");
  EXPECT_EQ(h.T.QRegName2XML[0], "mqhap.1.20.000.csv");
}

}  // namespace
}  // namespace morvane
