// Phase reports on hand-set phases and origins, and the draw of marker
// allele frequencies from the alleles that trace to founders.
#include <gtest/gtest.h>

#include <filesystem>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/format.h"
#include "phase_fixture.h"

namespace morvane::test {
namespace {

// A (1/2, phases 1|2) x B (3/3) with child C: origins from A 0 0 1 0 0, C
// ambiguous at M2.
struct Family : PhaseCase {
  Family()
      : PhaseCase({{"A", "0", "0", "1 2  1 2  1 2  1 2  1 2"},
                   {"B", "0", "0", "3 3  3 3  3 3  3 3  3 3"},
                   {"C", "A", "B", "1 3  1 3  2 3  1 3  1 3"}},
                  5) {
    prepare();
    // Every marker of A gets phase 1|2, so C's 1 traces to A's first haplotype (origin 0) and its
    // 2 at M3 to the second (origin 1).
    set_phases("A", std::vector<std::pair<int, int>>(5, {1, 2}));
    // Set after set_phases has recomputed the origins, so only C's traceability code at M2
    // changes; the reports print C's M2 indicator as "s0" while its other markers show the origins
    // 0 0 1 0 0.
    run.mrkrlcs[1].oric[2] = 2;
  }
};

const std::string kHeader =
    ",,,marker,M1,M2,M3,M4,M5\n,,,group,1,1,1,1,1\n,,,position,0.00000,10.00000,20.00000,30.00000,40.00000";

TEST(PhaseReports, SegregationIndicatorsAndOriginSignal) {
  Family c;
  // With 3 the file name carries the suffix _3; with -1 below it is written without one.
  PrintSIPpopulation(c.run, 3);
  EXPECT_EQ(c.file("SIP_Population_3.csv"), kHeader + "\nC,0,A,1,0,s0,1,0,0");
  PrintSIPpopulation(c.run, -1);
  EXPECT_TRUE(std::filesystem::exists(c.dir.path() + "/SIP_Population.csv"));

  PhasePrep prep;
  // One row per plant in index order (A, B, C) and one column per marker; only C at M3 is flagged,
  // and the file shows it as C's single 1.
  prep.GPOsignal.assign(3, i8vector(5, 0));
  prep.GPOsignal[2][2] = 1;
  PrintGPOsignal(c.run, prep, 1);
  EXPECT_EQ(c.file("GPOsignal1.csv"), kHeader + "\nA,-,-,1,0,0,0,0,0\nB,-,-,1,0,0,0,0,0\nC,A,B,0,0,0,1,0,0");
}

TEST(PhaseReports, PedigreePhasesInTheLogAndPerParent) {
  Family c;
  const std::string before = c.log();
  // With argument 1 and writeSIP as the fixture leaves it, the log gains nothing.
  PrintPedMarkerPhases2FILE(c.run, 1);
  EXPECT_EQ(c.log(), before);
  c.run.par.writeSIP = 1;
  PrintPedMarkerPhases2FILE(c.run, 0);
  // Only the text added by the second call is examined.
  const std::string log = c.log().substr(before.size());
  EXPECT_EQ(log.find("\n\n\n" + std::string(79, '-') + "\nSEGREGATION INDICATORS (SI)\n"), 0u) << log;
  // Parent A's two phase rows precede each offspring's indicator row; C reads 0 s 1 0 0.
  EXPECT_NE(log.find(strfmt("\n\n%-20s ", "A") + "    1    1    1    1    1" + strfmt("\n%21s", " ") +
                     "    2    2    2    2    2" + strfmt("\n %-20s", "C") + "    0    s    1    0    0"),
            std::string::npos)
      << log;
  // Under B, which is 3/3, C's row has an underscore at every marker.
  EXPECT_NE(log.find(strfmt("\n %-20s", "C") + "    _    _    _    _    _"), std::string::npos) << log;
  EXPECT_NE(log.find("\nSEGREGATION INDICATORS PATTERN\n\n|0s100 ; C\n|_____ ; C"), std::string::npos) << log;
  EXPECT_EQ(c.file("SIP_A.csv"),
            "marker,M1,M2,M3,M4,M5\ngroup,1,1,1,1,1\nposition,0.00000,10.00000,20.00000,30.00000,40.00000"
            "\nA,1,1,1,1,1\nA,2,2,2,2,2\nC,0,s0,1,0,0");
  EXPECT_NE(c.file("SIP_B.csv").find("\nC,_,_,_,_,_"), std::string::npos);
  // C has no offspring, so no per-parent file is written for it.
  EXPECT_FALSE(std::filesystem::exists(c.dir.path() + "/SIP_C.csv"));
}

TEST(PhaseReports, LinkageMapOnTheConsole) {
  Family c;
  PrintLinkageMap(c.run);
  EXPECT_NE(c.console.str().find("MARKER LINKAGE MAP\nlocus                 position   recombination rates among "
                                 "markers\n" +
                                 strfmt("\n%-32s %9.5f", "M1", 100.0)),
            std::string::npos)
      << c.console.str();
  PhaseCase big({{"A", "0", "0", ""}}, 0);
  // With 102 markers only the heading is printed, with no marker rows.
  big.run.mrkrlcs.resize(102);
  PrintLinkageMap(big.run);
  EXPECT_EQ(big.console.str(), "\n\n" + std::string(79, '-') + "\nMARKER LINKAGE MAP");
}

TEST(PhaseReports, PairwiseHaplotypesUseTheShareOfCountedSamples) {
  PhaseCase c({{"F", "0", "0", "1 2  1 2  1 2"}}, 3);
  c.prepare();
  c.set_phases("F", {{1, 2}, {1, 2}, {1, 2}});
  CountMarkerHaplotypes(c.run);
  // Ten counted samples over 100 sweeps: M1 agrees with M2 in 2, M2 with M3
  // in 9.
  c.run.par.n_phase_samples = 10;
  // The reported length is iteration + 1, here 100.
  c.run.par.iteration = 99;
  // M1 and M2 agree in 2 of 10 samples. The printed pair has M2 turned against M1 (1|2 against
  // 2|1), so it shows 1 − 2/10 = 0.800. M2 and M3 keep the same order and show 9/10 = 0.900.
  c.run.mrkrlcs[0].phase_count[0] = 2;
  c.run.mrkrlcs[1].phase_count[0] = 9;
  PrintProbMarkerHaplotypes2FILE(c.run);
  const std::string log = c.log();
  EXPECT_NE(log.find("MOST PROBABLE MARKER HAPLOTYPES (pairwise)\n" + std::string(79, '-') + "\n"), std::string::npos);
  EXPECT_NE(log.find("\n; length  :   100"), std::string::npos);
  EXPECT_NE(log.find(strfmt("\n\n%-20s", "F") + "\n |      1     2     2\n |      2     1     1\n |       0.800 0.900 "),
            std::string::npos)
      << log;
}

TEST(SampleMarkerAlleleFreq, DirichletOverFounderAlleles) {
  // Fifteen founders 1/1 and five 2/2 carry 30 and 10 founder alleles; D's
  // unknown second parent adds one allele 2. Allele 3 occurs only in C, whose
  // parents are known and typed: it never receives mass.
  std::vector<PedLine> lines;
  // F0 to F14 are 1/1 and F15 to F19 are 2/2, giving 30 copies of allele 1 and 10 of allele 2.
  for (int f = 0; f < 20; ++f) lines.push_back({"F" + std::to_string(f), "0", "0", f < 15 ? "1 1" : "2 2"});
  lines.push_back({"C", "F0", "F15", "1 3"});
  lines.push_back({"D", "F1", "0", "1 2"});
  PhaseCase c(lines, 1);
  c.prepare();
  c.set_phases("C", {{1, 3}});
  // With one more allele 2 from D's unknown parent, the expected share of allele 1 is 30/41, about
  // 0.732.
  const double want = 30.0 / 41.0;
  double sum = 0.0;
  const int draws = 20000;
  for (int d = 0; d < draws; ++d) {
    SampleMarkerAlleleFreq(c.run);
    const dvector& f = c.locus(0).allele_freq;
    // Allele 3 gets exactly zero in every draw, not merely a small share.
    ASSERT_EQ(f[2], 0.0);
    // The remaining mass is split between alleles 1 and 2 only.
    ASSERT_NEAR(f[0] + f[1], 1.0, 1e-12);
    sum += f[0];
  }
  // Dirichlet(30, 11): sd of one draw 0.068, of the mean 0.0005.
  EXPECT_NEAR(sum / draws, want, 0.002);
}

}  // namespace
}  // namespace morvane::test
