// Mode 1 end to end on a small family, the consistency reports, the cleaned
// data file and its second reading, the hidden-null screen.
#include <gtest/gtest.h>

#include <fstream>

#include "marker_fixture.h"
#include "markers/markers.h"
#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane::test {
namespace {

// A 1/1 x B 3/3 with child C scored 1/2 (an error) and E unscored at M1;
// at M2 everything fits, E is half scored and the founder D without
// offspring has a half score.
const std::vector<PedLine> kFamily = {{"A", "0", "0", "1 1  2 2"},
                                      {"B", "0", "0", "3 3  1 1"},
                                      {"C", "A", "B", "1 2  1 2"},
                                      {"D", "0", "0", "1 2  5 -"},
                                      {"E", "A", "B", "- -  2 -"}};

// The directory of stored expected outputs, built from the MORVANE_TEST_DATA macro.
const std::string kData = MORVANE_TEST_DATA "/markers/";

TEST(SampleMarkers, ModeOneCodesAndCleansAFamily) {
  MarkerCase c(kFamily, 2);
  // Mode 1 codes, checks and completes the scores of both markers in place.
  SampleMarkers(c.run, 1);
  // At M1, C becomes 1,3 (1 from A, 3 from B) with code 2, and the unscored E gets the same pair
  // with code 1; at M2, E keeps its observed 2 first and gains 1 from B, while D's half score
  // turns into 99,99 with code 5.
  struct Expect {
    const char* who;
    int m;
    int code;
    std::pair<int, int> genotype;
  } expect[] = {
      {"A", 0, 6, {1, 1}}, {"B", 0, 6, {3, 3}}, {"C", 0, 2, {1, 3}}, {"D", 0, 0, {1, 2}},   {"E", 0, 1, {1, 3}},
      {"A", 1, 0, {2, 2}}, {"B", 1, 0, {1, 1}}, {"C", 1, 0, {1, 2}}, {"D", 1, 5, {99, 99}}, {"E", 1, 1, {2, 1}},
  };
  // Failure messages name the individual and the one-based marker.
  for (const Expect& e : expect) {
    EXPECT_EQ(c.code(e.m, e.who), e.code) << e.who << " M" << e.m + 1;
    EXPECT_EQ(c.genotype(e.m, e.who), e.genotype) << e.who << " M" << e.m + 1;
  }
  EXPECT_EQ(c.file("mconsistency.csv"), read_file(kData + "family_mconsistency.csv"));
  const std::string log = c.log();
  // One symbol per marker, from the codes above: A's 6,0 gives /., C's 2,0 gives }., D's 0,5 gives
  // .- and E's 1,1 gives &&.
  EXPECT_NE(log.find("\n\nMARKER GENOTYPE PATTERN\n|/. ; A\n|/. ; B\n|}. ; C\n|.- ; D\n|&& ; E\n"), std::string::npos)
      << log;
  // The ten columns count codes 0 to 9 in order, so A's codes 6 and 0 fill OpE and OC.
  EXPECT_NE(log.find("\n    OC    MA   OEA  pnuA    pnuM    IM    OpE      OE  pnuE    ME"), std::string::npos);
  EXPECT_NE(log.find("\n     1     0     0     0       0     0      1       0     0     0    ; A"), std::string::npos);
  // At M2 the codes are 0,0,0,5,1: three OC, one MA and one IM.
  EXPECT_NE(log.find("\n     3     1     0     0       0     1      0       0     0     0    ; M2"), std::string::npos);
  // Three augmentations: C and E at M1, E at M2.
  EXPECT_NE(c.console.str().find("\nAugmentation of incomplete marker genotypes (n=3)\nDeletion of erroneous marker "
                                 "genotypes\n(see file 'marker.log' for details)"),
            std::string::npos);
}

TEST(SampleMarkers, CleanedDataFileReadsBackWithoutNewErrors) {
  MarkerCase c(kFamily, 2);
  SampleMarkers(c.run, 1);
  // Mode 2 writes CMdata.dat from the scores as mode 1 left them.
  SampleMarkers(c.run, 2);
  const std::string cm = c.file("CMdata.dat");
  EXPECT_EQ(cm, read_file(kData + "family_CMdata.dat"));
  EXPECT_NE(c.console.str().find("\nCleaned Marker data written to file " + c.dir.path() + "/CMdata.dat\n"),
            std::string::npos);

  // Second run on the cleaned scores: the checks find nothing more.
  std::vector<PedLine> again = kFamily;
  // The records are read back in kFamily order, so here the file must start with the five
  // individual lines.
  std::istringstream in(cm);
  std::string line;
  for (PedLine& l : again) {
    std::getline(in, line);
    std::istringstream items(line);
    std::string item;
    // The four leading fields (a 1, the name and both parents) are skipped; the rest of the line,
    // leading spaces included, becomes the scores.
    for (int k = 0; k < 4; ++k) items >> item;
    std::getline(items, l.scores);
  }
  MarkerCase second(again, 2);
  SampleMarkers(second.run, 1);
  // Only codes 0 and 5 may remain: the cleaned data yields no error, completion or null.
  for (int m = 0; m < 2; ++m)
    for (const PedLine& l : again) EXPECT_TRUE(second.code(m, l.name) == 0 || second.code(m, l.name) == 5) << l.name;
  // Neither deletions nor the MENU= lines of the check reports appear.
  EXPECT_EQ(second.log().find("Realised deletion"), std::string::npos);
  EXPECT_EQ(second.log().find("(MENU="), std::string::npos);
}

TEST(SampleMarkers, CleanedFileKeepsExcludedColumnsAndNullAlleles) {
  MarkerCase c({{"A", "0", "0", "1 $$  3 4"}, {"B", "0", "0", "1 1  3 3"}}, 2);
  // M2 is excluded yet still has its columns in the cleaned file.
  c.run.mrkrlcs[1].excluded = 1;
  // A second, excluded linkage group of two markers between nothing.
  c.run.chr.push_back(ChromRecord());
  c.run.chr[1].n_loci = 2;
  // The null allele is written out as NUL.
  c.run.par.nullalleleC = "NUL";
  c.run.par.nullalleleP = "$";
  SampleMarkers(c.run, 1);
  c.run.par.sibgramV = 0;
  SampleMarkers(c.run, 2);
  // Each row ends in four dashes, the missing scores of the added group's two markers.
  EXPECT_EQ(c.file("CMdata.dat"),
            "1 \tA \t0 \t0  1 NUL 1 1 - - - -\n1 \tB \t0 \t0  1 1 1 1 - - - -\n" + std::string(kCleanedEndLine) + "\n");
  EXPECT_TRUE(c.run.PNTstring.empty());
  EXPECT_EQ(c.run.par.pnt_ready, 0);
}

TEST(SampleMarkers, CleanedFileRecordsTheDataFileItCameFrom) {
  MarkerCase c({{"A", "0", "0", "1 2"}, {"B", "0", "0", "1 1"}}, 1);
  const std::string data = c.dir.path() + "/data.dat";
  {
    std::ofstream out(data);
    // Two lines of 12 bytes each make a file of 24 bytes.
    out << "1 A 0 0 1 2\n1 B 0 0 1 1\n";
  }
  SampleMarkers(c.run, 1);
  SampleMarkers(c.run, 2);
  const std::string cm = c.file("CMdata.dat");
  const DataFileStamp st = StampOfFile(data);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.size, 24u);
  // The stamp line comes first, then the records, then the end line that HasCleanedEndLine looks
  // for.
  EXPECT_EQ(cm, StampLine("data.dat", st) + "\n1 \tA \t0 \t0  1 2\n1 \tB \t0 \t0  1 1\n" + kCleanedEndLine + "\n");
  EXPECT_TRUE(HasCleanedEndLine(c.dir.path() + "/CMdata.dat"));
  EXPECT_EQ(cm.substr(0, 51), "; written from data file data.dat: size 24 checksum");
  DataFileStamp back;
  ASSERT_TRUE(ReadStamp(c.dir.path() + "/CMdata.dat", back));
  EXPECT_TRUE(back == st);
  // One changed byte changes the checksum.
  {
    std::ofstream out(data);
    // Only the last score changes, from 1 to 2, so the size stays 24 while the stamps still
    // differ.
    out << "1 A 0 0 1 2\n1 B 0 0 1 2\n";
  }
  EXPECT_FALSE(back == StampOfFile(data));
  EXPECT_EQ(StampOfFile(data).size, 24u);
}

TEST(SampleMarkers, CheckSkippedWithCleanedDataAndUnknownModeStops) {
  MarkerCase c(kFamily, 2);
  // With cm_datafile 1 the segregation check is skipped, so C keeps its inconsistent 1/2.
  c.run.par.cm_datafile = 1;
  SampleMarkers(c.run, 1);
  EXPECT_EQ(c.console.str().find("MARKER SEGREGATION CHECK"), std::string::npos);
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(1, 2));
  EXPECT_EQ(c.genotype(1, "D"), std::make_pair(99, 99));  // partial genotypes still go
  // In this setting mode 2 writes no cleaned file.
  SampleMarkers(c.run, 2);
  EXPECT_FALSE(std::filesystem::exists(c.dir.path() + "/CMdata.dat"));
  try {
    // An unknown mode throws FatalError; reaching ADD_FAILURE fails the test.
    SampleMarkers(c.run, 7);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "\nerror 'sample_marker()' option =7");
  }
}

TEST(SampleMarkers, AlphaRunsTheZeroErrorStageAndStageThreeForPutativeNulls) {
  // Q (2, $) is consistent with its offspring either way, so its putative
  // null stays unresolved; it becomes missing and stage 3 completes it from
  // its eight 2/2 offspring (the code stays 4, with a warning in the log).
  std::vector<PedLine> lines = {{"P", "0", "0", "2 2"}, {"Q", "0", "0", "2 $"}};
  // Eight offspring of P and Q, all scored 2/2.
  for (int k = 0; k < 8; ++k) lines.push_back({"K" + std::to_string(k), "P", "Q", "2 2"});
  MarkerCase c(lines, 1);
  // A nonzero error rate brings in the zero-error stage, after which MSegAlpha reads 0.
  c.run.par.MSegAlpha = 0.01;
  SampleMarkers(c.run, 1);
  EXPECT_EQ(c.run.par.MSegAlpha, 0.0);
  const std::string log = c.log();
  EXPECT_NE(log.find("\n  (2) prob(MSegError) set to zero"), std::string::npos);
  EXPECT_NE(log.find("\nMarker M1 : 1 putative null-alleles to missing(20061221)"), std::string::npos);
  EXPECT_NE(log.find("\n  (3) putative Null alleles to homozygotes"), std::string::npos);
  // Q ends as the coded pair 1,1 with code 4, pnuM in the explanation table.
  EXPECT_EQ(c.genotype(0, "Q"), std::make_pair(1, 1));
  EXPECT_EQ(c.code(0, "Q"), 4);
  EXPECT_NE(log.find("\nWARNING in coding marker consistency\n Individual  Q\n Marker      M1\n CurrentCode 4\n "
                     "Original GTP 2,$"),
            std::string::npos)
      << log;
  // K7, the last row, has every count at zero.
  EXPECT_EQ(c.file("mconsistency.csv").substr(c.file("mconsistency.csv").rfind('\n')), "\nK7,0,0,0,0,0,0,0,0,.");
}

TEST(MarkerErrorsExplanation, LogAndCommentForms) {
  std::ostringstream log, comment;
  // Argument 0 gives the log form, 1 the form whose lines start with ';'.
  PrintMarkerErrorsExplanation(log, 0);
  PrintMarkerErrorsExplanation(comment, 1);
  // The log form opens with a newline and 60 stars; the comment form closes with 75 stars.
  EXPECT_EQ(log.str().substr(0, 61), "\n" + std::string(60, '*'));
  EXPECT_NE(log.str().find("\n Indicator : Morvane-code : Explanation\n .         : 0            :   (OC) observed & "
                           "consistent\n &         : 1            :   (MA) missing & augmented"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("\n #         : 9            :   (ME) missing & error\n\n|         :              : next "
                           "linkage group\n\n" +
                           std::string(60, '*') + "\n"),
            std::string::npos);
  EXPECT_NE(comment.str().find("\n;  3            : (pnuA) putative null-allele & augmented\n;  4            : (pnuM)"),
            std::string::npos)
      << comment.str();
  EXPECT_NE(comment.str().find("\n; 12            :(MAPhE) missing & augmented, phasing error\n;" +
                               std::string(75, '*') + "\n\n"),
            std::string::npos);
  EXPECT_EQ(MarkerCodeSymbol(8), '[');
  EXPECT_EQ(MarkerCodeSymbol(11), 'E');
}

// P is scored 1/1 but carries a null: its offspring with mate M (2/2) are
// scored 2/2. G, P's homozygous parent, may carry the null too.
const std::vector<PedLine> kHidden = {{"G", "0", "0", "1 1"},  {"H", "0", "0", "1 3"},  {"P", "G", "H", "1 1"},
                                      {"M", "0", "0", "2 2"},  {"O1", "P", "M", "2 2"}, {"O2", "P", "M", "2 2"},
                                      {"O3", "M", "P", "2 2"}, {"O4", "P", "M", "1 2"}};

TEST(ScreenHiddenSnpNullAlleles, NullBehindOpposingHomozygotesFound) {
  MarkerCase c(kHidden, 1);
  // A threshold of 2 is met by P's three opposing 2/2 offspring O1 to O3; O4 fits P as scored.
  c.run.par.nullalleleHidden = 2;
  CodeMarkerAlleles(c.run);
  CleanSpuriousAlleles(c.run);
  ScreenHiddenSnpNullAlleles(c.run);
  // The locus gains a fourth allele; P and its 2/2 offspring get a negative second allele, as does
  // P's homozygous parent G, while H and M keep their scores.
  EXPECT_EQ(c.genotype(0, "P"), std::make_pair(1, -2));
  for (const char* o : {"O1", "O2", "O3"}) EXPECT_EQ(c.genotype(0, o), std::make_pair(2, -2)) << o;
  EXPECT_EQ(c.genotype(0, "O4"), std::make_pair(1, 2));
  EXPECT_EQ(c.genotype(0, "G"), std::make_pair(1, -1));
  EXPECT_EQ(c.genotype(0, "H"), std::make_pair(1, 3));
  EXPECT_EQ(c.genotype(0, "M"), std::make_pair(2, 2));
  const MarkerLocus& L = c.locus(0);
  EXPECT_EQ(L.n_alleles, 4);
  EXPECT_EQ(L.allele_labels[3], -1);
  EXPECT_EQ(L.has_putative_null, 1);
  EXPECT_EQ(L.has_confirmed_null, 1);
  EXPECT_NE(c.console.str().find("\nLCS 1,M1 hidden NULL alleles: 1 parents!"), std::string::npos);
  // O3 lists P as second parent yet counts among P's nP = 4 offspring; nPerr = 3 are O1 to O3.
  EXPECT_EQ(c.file("hiddenNullAlleles.csv"),
            "SNPname,IDname,a1.old,a2.old,a1.new,a2.new,nP,nPerr,nPerrMateOK,nPmiss,nPmissMatehNA"
            "\nM1,P,1,1,1,$$,4,3,3,0,0");

  // The rest of the preparation accepts the nulls: no genotype is deleted.
  MarkerSegregation(c.run, 0);
  // After both segregation stages P holds allele 4, the one the screen added.
  MarkerSegregation(c.run, 1);
  EXPECT_EQ(c.log().find("Realised deletion"), std::string::npos) << c.log();
  EXPECT_EQ(c.genotype(0, "P"), std::make_pair(1, 4));
}

TEST(ScreenHiddenSnpNullAlleles, ThresholdAndNegativeSetting) {
  {
    MarkerCase c(kHidden, 1);
    // With threshold 5 nothing changes, yet the CSV row still lists P, with 1,1 as its new
    // alleles.
    c.run.par.nullalleleHidden = 5;  // three opposing homozygotes are too few
    CodeMarkerAlleles(c.run);
    ScreenHiddenSnpNullAlleles(c.run);
    EXPECT_EQ(c.genotype(0, "P"), std::make_pair(1, 1));
    EXPECT_EQ(c.locus(0).n_alleles, 3);
    EXPECT_EQ(c.file("hiddenNullAlleles.csv"),
              "SNPname,IDname,a1.old,a2.old,a1.new,a2.new,nP,nPerr,nPerrMateOK,nPmiss,nPmissMatehNA"
              "\nM1,P,1,1,1,1,4,3,3,0,0");
  }
  {
    MarkerCase c(kHidden, 1);
    // G, P and O1 to O3 all lose their scores, O4 keeps 1/2 and the locus gains no allele.
    c.run.par.nullalleleHidden = -2;  // affected genotypes become missing
    CodeMarkerAlleles(c.run);
    ScreenHiddenSnpNullAlleles(c.run);
    for (const char* who : {"G", "P", "O1", "O2", "O3"}) EXPECT_EQ(c.genotype(0, who), std::make_pair(99, 99)) << who;
    EXPECT_EQ(c.genotype(0, "O4"), std::make_pair(1, 2));
    EXPECT_EQ(c.locus(0).n_alleles, 3);
    EXPECT_EQ(c.locus(0).has_putative_null, 0);
  }
}

TEST(ScreenHiddenSnpNullAlleles, NullHomozygoteKeepsItsNullHomozygousChild) {
  // P is scored null/null; its children with mate M (2, null) look 2/2 or
  // null/null. The screen marks P, gives the 2/2 children the null and
  // leaves the null homozygous child O4 as it is: it fits both parents.
  MarkerCase c({{"P", "0", "0", "$$ $$"},
                {"M", "0", "0", "2 $$"},
                {"O1", "P", "M", "2 2"},
                {"O2", "P", "M", "2 2"},
                {"O3", "P", "M", "2 2"},
                {"O4", "P", "M", "$$ $$"}},
               1);
  c.run.par.nullalleleHidden = 2;
  CodeMarkerAlleles(c.run);
  CleanSpuriousAlleles(c.run);
  ScreenHiddenSnpNullAlleles(c.run);
  EXPECT_EQ(c.genotype(0, "O1"), std::make_pair(1, -2));
  // O4 keeps its negative null pair after the screen; the segregation stages later leave it at 2,2
  // with code 0.
  EXPECT_EQ(c.genotype(0, "O4"), std::make_pair(-2, -2));
  MarkerSegregation(c.run, 0);
  MarkerSegregation(c.run, 1);
  EXPECT_EQ(c.genotype(0, "O4"), std::make_pair(2, 2));
  EXPECT_EQ(c.code(0, "O4"), 0);
  EXPECT_EQ(c.log().find("Realised deletion"), std::string::npos) << c.log();
}

TEST(ScreenHiddenSnpNullAlleles, NoRoomForANullAlleleStops) {
  // 98 ordinary alleles: a hidden null would need a 99th allele, the
  // missing code.
  std::vector<PedLine> lines = {{"P", "0", "0", "1 1"}, {"M", "0", "0", "2 2"}};
  for (int k = 1; k <= 3; ++k) lines.push_back({strfmt("O%d", k), "P", "M", "2 2"});
  // F2 to F49 add labels 3 to 98 (F49 gives 97 and 98), so together with P's 1 and M's 2 the locus
  // has 98 alleles.
  for (int k = 2; k <= 49; ++k)
    lines.push_back({strfmt("F%d", k), "0", "0", strfmt("%d %d", 2 * k - 1, 2 * k)});
  MarkerCase c(lines, 1);
  c.run.par.nullalleleHidden = 2;
  CodeMarkerAlleles(c.run);
  ASSERT_EQ(c.locus(0).n_alleles, 98);
  try {
    // P's three opposing 2/2 offspring meet threshold 2, so the screen needs a null allele and
    // must throw.
    ScreenHiddenSnpNullAlleles(c.run);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("too many alleles (99) for marker locus [1] M1"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace morvane::test
