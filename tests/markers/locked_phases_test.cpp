// Locked phases: reading "lockedphases.dat" and its errors, the orientation
// counters, the most probable haplotypes and their reports, and a second run
// that reads the haplotypes of the first as known phases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "phase_fixture.h"

namespace morvane::test {
namespace {

// Tests locked marker phases. ReadLockedMarkerPhases parses lockedphases.dat into ordered
// genotypes and locked flags. CountMarkerHaplotypes links each heterozygous marker to the later
// heterozygous markers and counts, over the samples, how often each pair keeps its orientation.
// LockedPhases turns those counts into most probable haplotypes, fits children to their parents,
// and writes marker.log, mhaplotypes.csv and lockedphases.new. Every case runs SampleMarkers or
// prepare() first, and CountMarkerHaplotypes must run before set_counts or LockedPhases, because
// it creates the counters. The last test reads one run's lockedphases.new as the next run's
// lockedphases.dat.
void write(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A (1/2 and 1/3) x B (3/3 and 2/2) with child C; labels 1, 2, 3 code as 1, 2, 3.
const std::vector<PedLine> kTrio = {
    {"A", "0", "0", "1 2  1 3"}, {"B", "0", "0", "3 3  2 2"}, {"C", "A", "B", "1 3  3 2"}};

TEST(ReadLockedMarkerPhases, ReadsTokensAndLocks) {
  PhaseCase c(kTrio, 2);
  SampleMarkers(c.run, 1);
  // The file has a ";" comment line and a blank line. Its data lines are separated by commas and
  // tabs, and "##" starts a trailing comment.
  write(c.dir.path() + "/lockedphases.dat",
        "; phases known from an earlier run\n\nC,3\t1 ,  null 2  ## comment\nA - 2 * *\n");
  ReadLockedMarkerPhases(c.run);
  // C's alleles are taken in file order (3 then 1), not in data order (1 3).
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(3, 1));
  // M2 has labels 1, 2 and 3, so "null" takes code 4.
  EXPECT_EQ(c.genotype(1, "C"), std::make_pair(4, 2));  // "null" at a locus without nulls
  EXPECT_EQ(StringMarkerAllele(c.run, 1, 4), "null");
  // A line with one known allele and one missing allele sets the genotype to missing.
  EXPECT_EQ(c.genotype(0, "A"), std::make_pair(99, 99));  // half known: missing
  EXPECT_EQ(c.genotype(1, "A"), std::make_pair(99, 99));
  EXPECT_EQ(c.genotype(0, "B"), std::make_pair(3, 3));
  // Loci read from the file are flagged 2. B, which is not listed, keeps 0 and its own genotype.
  EXPECT_EQ(c.locus(1).locked[static_cast<size_t>(c.index("C"))], 2);
  EXPECT_EQ(c.locus(1).locked[static_cast<size_t>(c.index("B"))], 0);
  const std::string con = c.console.str();
  // The console echoes the path and the first and last data lines, then counts 2 individuals (A
  // and C) and 2 loci.
  EXPECT_NE(con.find("READ LOCKED MARKER PHASES\n" + c.dir.path() + "/lockedphases.dat\nFirstLine:C,3\t1 ,  null 2"
                     "\nLast Line:A - 2 * *\n\nFinished reading locked phases on 2 individuals & 2 loci"),
            std::string::npos)
      << con;
}

TEST(ReadLockedMarkerPhases, MalformedFilesStopNamingFileAndLine) {
  struct Case {
    const char* text;  // nullptr: no file
    const char* message;
  } cases[] = {
      {nullptr, "\n file {dir}/lockedphases.dat was not found\n abortion of Morvane0.99130 "},
      {"; header\n\nA 1 2 1\n",
       "\nerror number of columns in 'lockedphases.dat': 5, line 3 contains 4 columns\nAborting Morvane "
       "(0.99130,16.FEB.2016)"},
      {"A 1 2 1 3 3\n", "line 1 contains 6 columns"},
      {"A 1 2 1 3\nZ 1 2 1 3\n",
       "\n individual Z not found in pedigree\n file 'lockedphases.dat', line 2\n abortion of Morvane0.99130"},
      {"A 1 2 1 3\n\nC 1 7 3 2\n",
       "\n individual [3] C, locus [1] M1\n allele 7 not found\n file 'lockedphases.dat', line 3\n abortion of "
       "Morvane0.99130"},
      {"C 1 3 x 2\n", "\n allele x not found\n file 'lockedphases.dat', line 1"},
      // Alleles the plant does not carry (C is 3/2 at M2).
      {"A 2 1 3 1\nC 3 1 1 2\n",
       "\n individual [3] C, locus [2] M2\n alleles 1 2 are not the plant's genotype 3/2 (write the phases again from "
       "a run on these data, or correct the line)\n file 'lockedphases.dat', line 2"},
  };
  for (const Case& k : cases) {
    PhaseCase c(kTrio, 2);
    SampleMarkers(c.run, 1);
    if (k.text) write(c.dir.path() + "/lockedphases.dat", k.text);
    std::string want = k.message;
    // "{dir}" is five characters long and is replaced by the temporary directory path.
    if (const size_t p = want.find("{dir}"); p != std::string::npos) want.replace(p, 5, c.dir.path());
    try {
      ReadLockedMarkerPhases(c.run);
      ADD_FAILURE() << want;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
  }
}

TEST(CountMarkerHaplotypes, LinksNextHeterozygousMarkerAndCountsAlongTheChain) {
  // F heterozygous at M1, M3 and M4; G without any marker data.
  PhaseCase c({{"F", "0", "0", "1 2  1 1  1 2  1 2"}, {"G", "0", "0", "- -  - -  - -  - -"}}, 4);
  // The F line shows heterozygous markers M1, M3 and M4; G has no marker data.
  c.prepare();
  c.set_phases("F", {{1, 2}, {1, 1}, {1, 2}, {2, 1}});
  ASSERT_TRUE(c.locus(0).phase_count.empty());
  CountMarkerHaplotypes(c.run);
  const size_t f = 0;
  // phase_index points to the next heterozygous marker (M1 to M3, M3 to M4), and -1 marks a
  // homozygous or last marker.
  EXPECT_EQ(c.locus(0).phase_index[f], 2);
  EXPECT_EQ(c.locus(1).phase_index[f], -1);
  EXPECT_EQ(c.locus(2).phase_index[f], 3);
  EXPECT_EQ(c.locus(3).phase_index[f], -1);  // last heterozygous marker: no link
  c.set_phases("F", {{1, 2}, {1, 1}, {1, 2}, {1, 2}});
  // This second sample differs only at M4, which now agrees with M1 and M3.
  CountMarkerHaplotypes(c.run);
  EXPECT_EQ(c.run.par.n_phase_samples, 2);
  // phase_count counts later heterozygous markers (M1 has M3 and M4, M3 has M4, M4 has none). It
  // does not count samples.
  EXPECT_EQ(c.locus(0).phase_count[f], 2);
  // M1-M3 agree in both samples (2), and M1-M4 agree only in the second (1).
  EXPECT_EQ(c.locus(0).haplo_counts[0][f], 2);
  EXPECT_EQ(c.locus(0).haplo_counts[1][f], 1);
  EXPECT_EQ(c.locus(2).phase_count[f], 1);
  // M3-M4 agree once. M3 has no second link, so that counter stays 0.
  EXPECT_EQ(c.locus(2).haplo_counts[0][f], 1);
  EXPECT_EQ(c.locus(2).haplo_counts[1][f], 0);
  EXPECT_EQ(c.locus(3).phase_count[f], 0);
  // G has no data, so it has no links and no counts.
  EXPECT_EQ(c.locus(0).phase_count[1], 0);
  EXPECT_EQ(c.locus(0).phase_index[1], -1);
}

// Gives individual `who` the link counts `counts` (per marker, per link) out
// of `samples` counted samples.
// The counters must exist (CountMarkerHaplotypes has run).
void set_counts(PhaseCase& c, const std::string& who, const std::vector<std::vector<int>>& counts, int samples) {
  const auto i = static_cast<size_t>(c.index(who));
  // counts[k][j] goes to link j of marker k for this individual. The call also resets the sample
  // total for everyone.
  for (size_t k = 0; k < counts.size(); ++k)
    for (size_t j = 0; j < counts[k].size(); ++j) c.run.mrkrlcs[k].haplo_counts[j][i] = counts[k][j];
  c.run.par.n_phase_samples = samples;
}

TEST(LockedPhases, DecidedLinksSetTheFounderHaplotypes) {
  PhaseCase c({{"F", "0", "0", "1 2  1 2  1 2"}}, 3);
  c.prepare();
  c.set_phases("F", {{2, 1}, {1, 2}, {1, 2}});
  // M1-M2 agree in 60% (decided), M1-M3 in 50% (undecided), M2-M3 in 20%.
  CountMarkerHaplotypes(c.run);
  // The counts give M1-M2 6/10 = 0.6, M1-M3 5/10 = 0.5 and M2-M3 2/10 = 0.2.
  set_counts(c, "F", {{6, 5}, {2}, {}}, 10);
  c.run.par.lockMPhase = 1;
  c.run.par.iteration = 9;
  LockedPhases(c.run);
  EXPECT_EQ(c.phase(0, "F"), std::make_pair(1, 2));
  EXPECT_EQ(c.phase(1, "F"), std::make_pair(1, 2));
  // M1 and M2 keep one orientation, M3 is reversed against M2, and all three end with allele 1 of
  // M1 on the first haplotype.
  EXPECT_EQ(c.phase(2, "F"), std::make_pair(2, 1));
  // With lockMPhase 1, each marker of F is flagged 1.
  for (int m = 0; m < 3; ++m) EXPECT_EQ(c.locus(m).locked[0], 1);
  const std::string log = c.log();
  // An agreement of exactly 0.5 leaves the M1-M3 link undecided and gets a warning.
  EXPECT_NE(log.find("\nWARNING Ind [1] F, Lcs [1] M1, Lcs [3] M3, Ambiguous Prob 0.50000"), std::string::npos);
  EXPECT_NE(log.find("\n\nF\n"
                     "\n | " + strfmt("%6s%6s%6s", "1", "1", "1") +
                     "\n | " + strfmt("%6s%6s%6s", "2", "2", "2") + "\n"
                     "\n         " + strfmt("%6.2f%6.2f", 0.6, 0.5) +
                     "\n               " + strfmt("%6.2f", 0.2) +
                     "\n                     \n"
                     " |      1     1    -1 ; flaglocus [1] M1\n"
                     " |   0.20  0.60  0.60\n"
                     " |      1     1     2\n"
                     " |      2     2     1"),
            std::string::npos)
      << log;
  const std::string csv = c.file("mhaplotypes.csv");
  // mpos gives the positions 100.0, 100.1 and 100.2 relative to the first, as 0, 10 and 20. Each
  // prob is the agreement used: M1 0.6, then M2 and M3 0.8 = 1 - 0.2. F is a founder, so its gpo
  // columns are "-".
  EXPECT_NE(csv.find("\nmchr,,1,1,1\nmpos,,0.000,10.000,20.000\nID,VAR,M1,M2,M3\nF,hap1,1,1,2\nF,hap2,2,2,1"
                     "\nF,gpo1,-,-,-\nF,gpo2,-,-,-\nF,prob,0.600,0.800,0.800"),
            std::string::npos)
      << csv;
  const std::string lnew = c.file("lockedphases.new");
  EXPECT_NE(lnew.find("\n; length  :   10\n"), std::string::npos);
  EXPECT_NE(lnew.find(strfmt("\n %-31s   ", "F") + "  1 2     1 2     2 1   " + strfmt("\n;%-31s  ", "mxprob") +
                      "   0.20    0.60    0.60 "),
            std::string::npos)
      << lnew;
}

TEST(LockedPhases, ChildOrientationFollowsParentsOrKeepsPhasesWhenNeitherFits) {
  // C (1/3 at M1, 3/2 at M2) from A (1/2, 1/3) and B (3/3, 2/2). Agreement
  // of M1 and M2 in 90% of the samples puts 1 with 2 and 3 with 3 on one
  // haplotype, which neither parental order allows: the phases stay.
  PhaseCase c(kTrio, 2);
  c.prepare();
  c.set_phases("A", {{1, 2}, {1, 3}});
  // C's data already give 3/2 at M2.
  ASSERT_EQ(c.phase(1, "C"), std::make_pair(3, 2));
  CountMarkerHaplotypes(c.run);
  set_counts(c, "A", {{10}, {}}, 10);
  set_counts(c, "C", {{9}, {}}, 10);
  LockedPhases(c.run);
  EXPECT_EQ(c.phase(0, "A"), std::make_pair(1, 2));
  EXPECT_EQ(c.phase(1, "A"), std::make_pair(1, 3));
  EXPECT_EQ(c.phase(0, "C"), std::make_pair(1, 3));
  EXPECT_EQ(c.phase(1, "C"), std::make_pair(3, 2));
  // C keeps its sampled phases, and its M2 value records the mismatch.
  EXPECT_EQ(c.gpo(1, "C", 0), 1);
  EXPECT_NE(c.console.str().find("\nWARNING: the most probable haplotypes of individual [3] C on linkage group [1] LG1"
                                 " disagree with its parents either way round (at 1 markers as sampled, at 1 reversed)"),
            std::string::npos)
      << c.console.str();

  // Agreement in 10%: 1 with 3 and 3 with 2; only order A fits.
  PhaseCase d(kTrio, 2);
  d.prepare();
  d.set_phases("A", {{1, 2}, {1, 3}});
  // In the second case, C's sampled phases start reversed at both markers.
  d.set_phases("C", {{3, 1}, {2, 3}});  // both against the parents
  CountMarkerHaplotypes(d.run);
  set_counts(d, "A", {{10}, {}}, 10);
  set_counts(d, "C", {{1}, {}}, 10);
  LockedPhases(d.run);
  // An agreement of 1/10 at C puts 1 with 3 and 3 with 2, so C is turned to fit order A at both
  // markers.
  EXPECT_EQ(d.phase(0, "C"), std::make_pair(1, 3));
  EXPECT_EQ(d.phase(1, "C"), std::make_pair(3, 2));
  EXPECT_EQ(d.gpo(0, "C", 0), 0);
  EXPECT_EQ(d.gpo(1, "C", 0), 1);
  // When one order fits, no order is reported on the console.
  EXPECT_EQ(d.console.str().find("order A ="), std::string::npos);
}

// A SNP marker, a multi-allelic marker and a second SNP marker.
const std::vector<PedLine> kSnpFamily = {{"A", "0", "0", "A C  12 15  G T"},
                                         {"B", "0", "0", "A A  15 15  T T"},
                                         {"C", "A", "B", "C A  12 15  G T"},
                                         {"D", "A", "B", "A A  15 15  T T"},
                                         {"E", "0", "0", "- -  - -  - -"}};

std::unique_ptr<PhaseCase> first_run() {
  // The returned pointer keeps the temporary directory alive until the caller lets it go.
  auto c = std::make_unique<PhaseCase>(kSnpFamily, 3);
  c->prepare();
  // Three counting samples are taken before the haplotypes are set.
  for (int s = 0; s < 3; ++s) CountMarkerHaplotypes(c->run);
  c->run.par.iteration = 2;
  LockedPhases(c->run);
  return c;
}

std::string without_dates(std::string text) {
  // Each "; date" line is erased up to, but not including, its newline, so files from two runs can
  // be compared.
  for (size_t p = text.find("; date"); p != std::string::npos; p = text.find("; date", p + 1))
    text.erase(p, text.find('\n', p) - p);
  return text;
}

TEST(LockedPhases, HaplotypesOfOneRunAreTheKnownPhasesOfTheNext) {
  auto one = first_run();
  const std::string written = one->file("lockedphases.new");
  // Same seed, same files.
  EXPECT_EQ(without_dates(first_run()->file("lockedphases.new")), without_dates(written));

  PhaseCase two(kSnpFamily, 3);
  // The first run's output becomes the second run's input file.
  std::filesystem::copy_file(one->dir.path() + "/lockedphases.new", two.dir.path() + "/lockedphases.dat");
  // With lockMPhase 2, the phases are read from the file and flagged 2.
  two.run.par.lockMPhase = 2;
  two.run.par.iteration = 2;
  SampleMarkers(two.run, 1);
  ReadLockedMarkerPhases(two.run);
  first_phases(two.run);
  for (int s = 0; s < 3; ++s) CountMarkerHaplotypes(two.run);
  // Counts that would turn A's second and third markers around do not move
  // phases that are known.
  const auto a = static_cast<size_t>(two.index("A"));
  // Each selected counter n becomes 3 - n, the complement over the three samples, which turns its
  // agreement around.
  for (auto [k, j] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
    int& n = two.run.mrkrlcs[static_cast<size_t>(k)].haplo_counts[static_cast<size_t>(j)][a];
    n = 3 - n;
  }
  LockedPhases(two.run);
  for (const PedLine& l : kSnpFamily)
    for (int m = 0; m < 3; ++m) {
      EXPECT_EQ(two.phase(m, l.name), one->phase(m, l.name)) << l.name << " M" << m + 1;
      // Every individual is flagged 2 at every marker, including E, which has no data.
      EXPECT_EQ(two.locus(m).locked[static_cast<size_t>(two.index(l.name))], 2);
    }
  // Apart from date lines, the rewritten file matches the one it was read from.
  EXPECT_EQ(without_dates(two.file("lockedphases.new")), without_dates(written));
  // SNP alleles are written back as letters ("C A") and multi-allelic alleles as labels ("12 15").
  EXPECT_NE(written.find(strfmt("\n %-31s   ", "C") + "  C A    12 15    G T   "), std::string::npos) << written;
}

}  // namespace
}  // namespace morvane::test
