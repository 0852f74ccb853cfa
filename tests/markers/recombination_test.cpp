// Recombination checks on hand-set origins: double recombinants and their
// deletion, the neighbour reach, the selfing transform, double crossovers
// over four loci and the informative-meioses tables.
#include <gtest/gtest.h>

#include <memory>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "phase_fixture.h"

namespace morvane::test {
namespace {

// A (1/2, phases 1|2) x B (3/3); C received from A the alleles in `from_a`.
std::unique_ptr<PhaseCase> family(const std::string& from_a) {
  // Each character of from_a becomes C's first allele at one marker, paired with the 3 from B; A
  // is 1/2 and B 3/3 at every marker, so "11211" gives C the scores 1 3, 1 3, 2 3, 1 3, 1 3.
  std::string c_scores;
  std::string a_scores, b_scores;
  for (char x : from_a) {
    c_scores += std::string(1, x) + " 3  ";
    a_scores += "1 2  ";
    b_scores += "3 3  ";
  }
  // One marker per character; unless a test calls place(), the tests below read their positions as
  // 100.0, 100.1 and so on in steps of 0.1.
  const int nm = static_cast<int>(from_a.size());
  auto c = std::make_unique<PhaseCase>(
      std::vector<PedLine>{{"A", "0", "0", a_scores}, {"B", "0", "0", b_scores}, {"C", "A", "B", c_scores}}, nm);
  // prepare() runs before set_phases(), so the recombination functions see A phased 1|2 at every
  // marker: allele 1 in C means origin 0, allele 2 origin 1.
  c->prepare();
  c->set_phases("A", std::vector<std::pair<int, int>>(static_cast<size_t>(nm), {1, 2}));
  return c;
}

// The search starts at size-2 so that a trailing newline is not taken as the separator; with no
// earlier newline npos+1 wraps to 0 and the whole text is returned.
std::string last_line(const std::string& text) { return text.substr(text.rfind('\n', text.size() - 2) + 1); }

TEST(ObsExpRecombinants, PlantedDoubleRecombinantIsListedAndDeleted) {
  auto owner = family("11211");
  PhaseCase& c = *owner;
  // Origins for "11211" are 0 0 1 0 0, so only M3 switches away from the homologue of both its
  // neighbours.
  for (int m = 0; m < 5; ++m) ASSERT_EQ(c.gpo(m, "C", 0), m == 2 ? 1 : 0);
  DoubleRecombinants dr;
  ObsExpRecombinants(c.run, dr);
  // The row gives origins 0,1,0 and one-based loci 2,3,4 around M3; dr holds the same one-based
  // individual and marker.
  EXPECT_EQ(c.file("DoubleRecomb.csv"),
            "prevSI,currSI,nextSI,prevlcs,currlcs,nextlcs,prevName,currName,nextName,ID,HOM,PAR\n"
            "0,1,0,2,3,4,M2,M3,M4,C,0,A\n");
  EXPECT_EQ(dr.individual, std::vector<int>{3});
  EXPECT_EQ(dr.marker, std::vector<int>{3});
  const MarkerLocus& M3 = c.locus(2);
  // M2, M3 and M4 sit 0.1 apart, so both flanking intervals share this fraction and the expected
  // double is r*r.
  const double r = haldane(100.1, 100.2);
  EXPECT_EQ(M3.rec_n[0], 1);
  EXPECT_EQ(M3.rec_n[1], 0);  // B is homozygous: no known origin
  EXPECT_EQ(M3.rec_obs_double[0], 1);
  EXPECT_EQ(M3.rec_obs_left[0], 1);
  EXPECT_EQ(M3.rec_obs_right[0], 1);
  EXPECT_NEAR(M3.rec_exp_double[0], r * r, 1e-12);
  // M1 has no left neighbour, so it never counts a left switch, while M2 counts the switch to its
  // right.
  EXPECT_EQ(c.locus(0).rec_obs_left[0], 0);
  EXPECT_EQ(c.locus(1).rec_obs_right[0], 1);
  const std::string log = c.log();
  EXPECT_NE(log.find(strfmt("\n %20s,%d (%-5d%-5d%-5d(%d%d%d) %8.3lf)", "C", 0, 2, 3, 4, 0, 1, 0, r * r)),
            std::string::npos);
  // C's pattern reads .010., the origins of M1 to M5; the second pattern holds only dashes, as B
  // gives no known origin.
  EXPECT_NE(log.find("\nDOUBLE RECOMBINANT PATTERN\n\n|.010. ; C\nDOUBLE RECOMBINANT PATTERN\n\n|----- ; C"),
            std::string::npos)
      << log;

  // Reported only while DeleteDR is 0.
  DeleteDoubleRecombinants(c.run, dr);
  // With DeleteDR still 0 the call leaves C's phase 2|3 at M3 in place.
  EXPECT_EQ(c.phase(2, "C"), std::make_pair(2, 3));
  c.run.par.DeleteDR = 1;
  DeleteDoubleRecombinants(c.run, dr);
  // Once DeleteDR is 1, C's genotype and phase at M3 both become the missing pair 99,99, and its
  // code and origin become 7 and 9.
  EXPECT_EQ(c.genotype(2, "C"), std::make_pair(99, 99));
  EXPECT_EQ(c.phase(2, "C"), std::make_pair(99, 99));
  EXPECT_EQ(c.locus(2).heho[2], 2);
  EXPECT_EQ(c.code(2, "C"), 7);
  EXPECT_EQ(c.gpo(2, "C", 0), 9);
  EXPECT_NE(c.console.str().find("\n\n\tDeletion of genotypes due to DOUBLE RECOMBINANTS (n=1)\n\t\t(see CSV file "
                                 "'DoubleRecomb.csv' for details)"),
            std::string::npos);
}

TEST(ObsExpRecombinants, NeighboursBeyondOneMorganNeverCount) {
  // Origins 0 1 0 | 1 0 1 with a gap of 1.3 Morgan between M3 and M4: M2
  // and M5 are double recombinants; M3 and M4 have no neighbour across the
  // gap and never count, also not through the triplets of recorded markers.
  auto owner = family("121212");
  PhaseCase& c = *owner;
  // Only the M3 to M4 step is 1.3 Morgan; every other step stays 0.1.
  c.place({100.0, 100.1, 100.2, 101.5, 101.6, 101.7});
  DoubleRecombinants dr;
  ObsExpRecombinants(c.run, dr);
  // Alternating origins would make M2 to M5 all double recombinants, but M3 and M4 lack a
  // neighbour within one Morgan, which leaves M2 and M5.
  EXPECT_EQ(dr.marker, (std::vector<int>{2, 5}));
  const std::string csv = c.file("DoubleRecomb.csv");
  // The header plus the two rows.
  EXPECT_EQ(count_of(csv, "\n"), 3) << csv;
  EXPECT_NE(csv.find("\n0,1,0,1,2,3,M1,M2,M3,C,0,A\n1,0,1,4,5,6,M4,M5,M6,C,0,A\n"), std::string::npos) << csv;
  EXPECT_EQ(c.locus(2).rec_obs_double[0], 0);
  EXPECT_EQ(c.locus(2).rec_obs_right[0], 0);
  // Across the gap the expected count is zero as well as the observed one.
  EXPECT_EQ(c.locus(2).rec_exp_right[0], 0.0);
  EXPECT_EQ(c.locus(3).rec_obs_left[0], 0);
  EXPECT_EQ(c.locus(3).rec_exp_left[0], 0.0);
  EXPECT_EQ(c.locus(1).rec_obs_double[0], 1);
}

TEST(ObsExpRecombinants, InbredPopulationUsesSelfingFractionsAndShowsOneHomologue) {
  PhaseCase c({{"A", "0", "0", "1 2  1 2  1 2"},
               {"S1", "A", "SELFED", "1 1  1 1  1 1"},
               {"S2", "A", "SELFED", "2 2  2 2  2 2"}},
              3);
  c.prepare();
  c.set_phases("A", {{1, 2}, {1, 2}, {1, 2}});
  // A SELFED second parent makes the run an inbred population.
  ASSERT_EQ(c.run.par.inbred_population, 1);
  ASSERT_EQ(c.gpo(0, "S2", 1), 1);
  DoubleRecombinants dr;
  ObsExpRecombinants(c.run, dr);
  // The test only requires the selfing value to exceed one and a half times the plain Haldane
  // fraction of the same interval.
  const double r = r_selfing(20, haldane(100.0, 100.1));
  EXPECT_GT(r, 1.5 * haldane(100.0, 100.1));
  // Twice r here, matching the Obs_COUNTS of 2 at each marker in the log below.
  EXPECT_NEAR(c.locus(0).rec_exp_right[0], 2 * r, 1e-12);
  EXPECT_NEAR(c.locus(1).rec_exp_double[1], 2 * r * r, 1e-12);
  const std::string log = c.log();
  EXPECT_NE(log.find("\n\nObs_COUNTS\n |     2    2    2\n\nObs_DOUBLE\n |     0    0    0\nExp_DOUBLE"),
            std::string::npos)
      << log;
  // Each child is homozygous throughout, so origins never switch and nothing is listed.
  EXPECT_EQ(dr.marker.size(), 0u);
}

TEST(DoubleRecombinantsFourLoci, DoubleCrossoverWithAndWithoutAmbiguousMarkers) {
  auto owner = family("11221");
  PhaseCase& c = *owner;
  // Origins for "11221" are 0 0 1 1 0, with switches between M2 and M3 and between M4 and M5.
  c.run.mrkrlcs[3].oric[2] = 2;  // C ambiguous at M4
  DoubleRecombinantsFourLoci(c.run);
  DoubleAmbiguousRecombinantsFourLoci(c.run);
  // The strict table skips the ambiguous M4, so its second event starts at M3 and the middle
  // distance is haldane(p[2], p[2]); the table with ambiguous markers keeps M4.
  const std::string strict = c.file("DoubleRecombFour.csv");
  const std::string all = c.file("DoubleAmbiguousRecombFour.csv");
  // The header comment is padded to 40 characters, hence 41 with the newline.
  EXPECT_EQ(strict.substr(0, 41), strfmt("%-40s\n", ";R1.m0,RecEvent1-mrkrLeft"));
  EXPECT_EQ(count_of(strict, "\n;"), 17);
  const double p[5] = {100.0, 100.1, 100.2, 100.3, 100.4};
  EXPECT_EQ(last_line(strict), strfmt("1,2,2,4,0,1,1,0,M2,M3,M3,M5,C,0,A,%.3lf,%.3lf,%.3lf", haldane(p[1], p[2]),
                                      haldane(p[2], p[2]), haldane(p[2], p[4])));
  EXPECT_EQ(last_line(all), strfmt("1,2,3,4,0,1,1,0,M2,M3,M4,M5,C,0,A,%.3lf,%.3lf,%.3lf", haldane(p[1], p[3]),
                                   haldane(p[3], p[2]), haldane(p[2], p[4])));
}

TEST(PrintMarkerMeioses, CountsAndChartData) {
  auto owner = family("11211");
  PhaseCase& c = *owner;
  DoubleRecombinants dr;
  // This fills the loci with the counts and expectations that the tables below print, such as r*r
  // for M3.
  ObsExpRecombinants(c.run, dr);
  PrintMarkerMeioses(c.run);
  const std::string con = c.console.str();
  // C is the only child with a known origin, so one potential informative meiosis is counted.
  EXPECT_NE(con.find(strfmt("\n%-20s%5d%5d%5d  %5d%5d%5d   %5d %5d    %5d %5d\nM4", "M3", 0, 0, 0, 2, 2, 1, 0, 0, 1, 0)),
            std::string::npos)
      << con;
  EXPECT_NE(con.find("\nNumber of potential informative meioses = 1"), std::string::npos);
  const std::string csv = c.file("genomeIM.csv");
  const double r = haldane(100.1, 100.2);
  // M3's row carries the expected double r*r and the single fraction r twice; its chart position
  // is 20.0, in line with the gch file placing M1 at 0.0 and M2 at 10.0.
  EXPECT_NE(csv.find(strfmt("\nM3,LG1,20.00000,1.00,0.00,1.00,1,%.3lf,1.000,%.3lf,1.000,%.3lf,1.000,0,0.000,0.000,"
                            "0.000,0.000,0.000,0.000,1.000,0,0,0,2,2,1,    0,    0,    1,    0",
                            r * r, r, r)),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\nLOCUS,CHR,POS,Q_IMp1,Q_IMp2,Q_FA,cnt1,eDRp1,"), std::string::npos);
  const std::string asc = c.file("CLG1_IM.asc");
  EXPECT_NE(asc.find("\n;chromosome LG1\n     MAP  Q_IMp1  Q_IMp2    Q_FA    cnt1"), std::string::npos) << asc;
  EXPECT_NE(asc.find(strfmt("\n%8.2lf %8.2lf %8.2lf %8.2lf %8d", 20.0, 1.0, 0.0, 1.0, 1)), std::string::npos) << asc;
  EXPECT_NE(c.file("genomeIM.gch").find("\n\ngroup LG1\n                  M1    0.0\n                  M2   10.0"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane::test
