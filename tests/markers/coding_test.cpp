// Allele coding, cleaning of spurious and partial genotypes, allele texts.
#include <gtest/gtest.h>

#include "marker_fixture.h"
#include "markers/markers.h"
#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane::test {
namespace {

// Tests the coding of raw marker scores and the steps that follow it. CodeMarkerAlleles sorts the
// scored labels in ascending order and gives them codes 1..n, puts null labels last, stores nulls
// in genotypes as -1 (putative) or -2 (confirmed), and uses 99 for missing. CleanSpuriousAlleles
// then deletes spurious null genotypes, flags partial ones and reorders the rest.
// DeletePartialGenotypes, NullAllelesToHomozygotes and UniformConNullAlleles finish the
// preparation, and StringMarkerAllele turns codes back into text. Each test builds a fresh
// MarkerCase and calls the steps in that order, since each step reads the codes the step before it
// wrote.
TEST(CodeMarkerAlleles, CodesLabelsNullsAndMissing) {
  // Locus 1: 12, 15, 12, $, 0. Locus 2: only nulls. Locus 3: excluded.
  MarkerCase c(
      {{"A", "0", "0", "12 15  $$ $  3 5"}, {"B", "0", "0", "12 $   $  $$ 7 7"}, {"C", "0", "0", "0 -    $$ -  - 0"}},
      3);
  // The excluded third locus collapses to a single allele: A (3 5) and B (7 7) both become 1/1,
  // and C's missing scores stay 99/99.
  c.run.mrkrlcs[2].excluded = 1;
  CodeMarkerAlleles(c.run);

  const MarkerLocus& L1 = c.locus(0);
  EXPECT_EQ(L1.n_alleles, 3);
  // The labels 12 and 15 take codes 1 and 2, and the putative null "$" is stored as label -1 for
  // the third allele.
  EXPECT_EQ(std::vector<int>(L1.allele_labels.begin(), L1.allele_labels.begin() + 3), (std::vector<int>{12, 15, -1}));
  EXPECT_EQ(L1.has_putative_null, 1);
  EXPECT_EQ(L1.has_confirmed_null, 0);
  // The starting frequencies are uniform, 1/3 each, even though the table counts 12 twice and 15
  // and "$" once each.
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(L1.allele_freq[static_cast<size_t>(k)], 1.0 / 3);
  EXPECT_EQ(c.genotype(0, "A"), std::make_pair(1, 2));
  // B's "$" is kept as the negative code -1 and does not take code 3, and the original second
  // score also keeps -1.
  EXPECT_EQ(c.genotype(0, "B"), std::make_pair(1, -1));
  // C's scores "0" and "-" both read as missing, so C gets 99 at both positions.
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(99, 99));
  EXPECT_EQ(L1.orig_allele2[1], -1);

  const MarkerLocus& L2 = c.locus(1);
  // A locus scored only with "$" and "$$" ends with the single label -1, and both null flags are
  // set.
  EXPECT_EQ(L2.n_alleles, 1);
  EXPECT_EQ(L2.allele_labels[0], -1);
  EXPECT_EQ(L2.has_putative_null + L2.has_confirmed_null, 2);

  const MarkerLocus& L3 = c.locus(2);
  EXPECT_EQ(L3.n_alleles, 1);
  EXPECT_EQ(c.genotype(2, "A"), std::make_pair(1, 1));
  EXPECT_EQ(c.genotype(2, "B"), std::make_pair(1, 1));
  EXPECT_EQ(c.genotype(2, "C"), std::make_pair(99, 99));

  // The table counts every null score for the last allele.
  const std::string row = "\nM1" + std::string(22, ' ') + "12   15   -1    . " + "    2    1    1";
  // The row gives the locus name padded by 22 blanks, the labels 12, 15 and -1, and the counts 2,
  // 1 and 1.
  EXPECT_NE(c.console.str().find(row), std::string::npos) << c.console.str();
}

TEST(CodeMarkerAlleles, MalformedAndExtremeLociStop) {
  struct Case {
    std::string scores_a, scores_b;
    std::string message;
  } cases[] = {
      {"- -", "0 *",
       "\n\nERROR in function 'CodeMarkerAlleles()'\n no alleles scored for marker locus  [1] M1\n\nSuggestion:\n fill "
       "in some uninformative allele scores, e.g., all '1'\n\nAborting Morvane0.99130"},
      {"-5 1", "1 1", "negative allele score (-5) for marker locus [1] M1"},
  };
  // Each case is one locus of two individuals: the first is scored only as missing ("-", "0",
  // "*"), and the second has a negative label.
  for (const Case& k : cases) {
    MarkerCase c({{"A", "0", "0", k.scores_a}, {"B", "0", "0", k.scores_b}}, 1);
    try {
      CodeMarkerAlleles(c.run);
      // Reaching this line means CodeMarkerAlleles returned without throwing FatalError.
      ADD_FAILURE() << "no error for " << k.scores_a;
    } catch (const FatalError& e) {
      // The message is matched as a substring, so the second case needs only its key part.
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
  }

  // 99 distinct labels: one too many (99 is the missing code).
  std::vector<PedLine> lines;
  // Individuals I0..I48 carry the labels 1..98, two new labels each. I49 then adds 99, which makes
  // 99 distinct labels.
  for (int i = 0; i < 50; ++i)
    lines.push_back({strfmt("I%d", i), "0", "0", strfmt("%d %d", 2 * i + 1, 2 * i + 2)});
  lines[49].scores = "99 -";
  MarkerCase many(lines, 1);
  try {
    CodeMarkerAlleles(many.run);
    ADD_FAILURE() << "99 alleles accepted";
  } catch (const FatalError& e) {
    // The full message is compared here, including the abort line.
    EXPECT_EQ(std::string(e.what()),
              "\n\nERROR in function 'CodeMarkerAlleles()'\n too many alleles (99) for marker locus [1] M1\n Please "
              "report this message a.s.a.p. \n aborting Morvane0.99130");
  }
  // 98 alleles are fine.
  lines[49].scores = "97 -";
  MarkerCase ok(lines, 1);
  EXPECT_NO_THROW(CodeMarkerAlleles(ok.run));
  // The score 97 repeats an existing label, so 98 distinct labels remain, which is the largest
  // count accepted.
  EXPECT_EQ(ok.locus(0).n_alleles, 98);
}

TEST(CleanSpuriousAlleles, DeletesSpuriousNullsAndOrdersAlleles) {
  MarkerCase c({{"A", "0", "0", "$ -"},
                {"B", "0", "0", "- 14"},
                {"C", "0", "0", "$ 14"},
                {"D", "0", "0", "$ $"},
                {"E", "0", "0", "$$ 14"},
                {"F", "0", "0", "14 16"}},
               1);
  CodeMarkerAlleles(c.run);
  CleanSpuriousAlleles(c.run);
  // A pairs a putative null with a missing score, so the genotype is deleted and logged as -1,99.
  EXPECT_EQ(c.genotype(0, "A"), std::make_pair(99, 99));
  // B's known allele moves to the first position. The partial genotype stays 1/99 until
  // DeletePartialGenotypes removes it.
  EXPECT_EQ(c.genotype(0, "B"), std::make_pair(1, 99));
  // A null always goes second, so C and E are reordered to 1/-1 and 1/-2.
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(1, -1));
  // Two putative nulls with no real allele are deleted as well.
  EXPECT_EQ(c.genotype(0, "D"), std::make_pair(99, 99));
  EXPECT_EQ(c.genotype(0, "E"), std::make_pair(1, -2));
  EXPECT_EQ(c.genotype(0, "F"), std::make_pair(1, 2));
  const std::string log = c.log();
  EXPECT_NE(log.find("\nDeletion A, M1,   -1,99"), std::string::npos) << log;
  EXPECT_NE(log.find("\nDeletion D, M1,   -1,-1"), std::string::npos);
  // The totals are 2 deletions (A, D), 1 partial genotype (B) and 3 reorderings (B, C, E).
  EXPECT_NE(log.find("\n2 Deletion  spurious genotypes for marker M1"), std::string::npos);
  EXPECT_NE(log.find("\n1 Partially observed genotypes for marker M1"), std::string::npos);
  EXPECT_NE(log.find("\n3 Reordered observed genotypes for marker M1"), std::string::npos);
  EXPECT_NE(c.console.str().find("\nDeletions!\nIncompletions!\nReorderings!\n(see file 'marker.log' for details)"),
            std::string::npos);

  // The partial genotype goes at the end of the preparation.
  DeletePartialGenotypes(c.run);
  EXPECT_EQ(c.genotype(0, "B"), std::make_pair(99, 99));
  // After deletion, B is missing at both positions and has error code 5, and the log shows the
  // original text "14,-".
  EXPECT_EQ(c.code(0, "B"), 5);
  EXPECT_NE(c.log().find("\nDeletion: B M1    14,-     "), std::string::npos) << c.log();
  EXPECT_NE(c.console.str().find("\nDeletion of partially known genotypes (n=1)"), std::string::npos);
}

TEST(CleanSpuriousAlleles, QuietWithReducedPrintingAndCleanData) {
  MarkerCase c({{"A", "0", "0", "1 2"}, {"B", "0", "0", "2 2"}}, 1);
  // With reduced printing, the console gets "OK" and no allele table. Clean data leave marker.log
  // unwritten.
  c.run.REDprint = 1;
  CodeMarkerAlleles(c.run);
  CleanSpuriousAlleles(c.run);
  EXPECT_NE(c.console.str().find("\nOK"), std::string::npos);
  EXPECT_EQ(c.console.str().find("Counts"), std::string::npos);  // no allele table
  EXPECT_FALSE(std::filesystem::exists(c.dir.path() + "/marker.log"));
}

TEST(NullAlleles, PutativeNullsBecomeMissingAndConfirmedOnesRecoded) {
  MarkerCase c({{"A", "0", "0", "3 $  4 $$"}, {"B", "0", "0", "3 5  4 6"}}, 2);
  CodeMarkerAlleles(c.run);
  CleanSpuriousAlleles(c.run);
  // The return value is the number of putative nulls converted: only A's "$" at M1, which becomes
  // missing with error code 4.
  EXPECT_EQ(NullAllelesToHomozygotes(c.run), 1);
  EXPECT_EQ(c.genotype(0, "A"), std::make_pair(99, 99));
  EXPECT_EQ(c.code(0, "A"), 4);
  EXPECT_NE(c.log().find("\nMarker M1 : 1 putative null-alleles to missing(20061221)"), std::string::npos);
  UniformConNullAlleles(c.run);
  // The confirmed null at M2 is recoded from -2 to n_alleles + 1, and that code reads back as
  // "null".
  EXPECT_EQ(c.genotype(1, "A"), std::make_pair(1, c.locus(1).n_alleles + 1));
  EXPECT_EQ(StringMarkerAllele(c.run, 1, c.locus(1).n_alleles + 1), "null");
  // Nothing left to convert.
  EXPECT_EQ(NullAllelesToHomozygotes(c.run), 0);
  EXPECT_NE(c.console.str().find("\nNo putative alleles found"), std::string::npos);
}

TEST(StringMarkerAllele, TextsOfCodedAlleles) {
  // The four loci are numeric, SNP letters, excluded, and numeric with a confirmed null.
  MarkerCase c({{"A", "0", "0", "12 15  a g  3 5  2 $$"}, {"B", "0", "0", "- 15  c -  7 7  4 2"}}, 4);
  c.run.mrkrlcs[2].excluded = 1;
  CodeMarkerAlleles(c.run);
  struct Case {
    int locus, value;
    const char* text;
  } cases[] = {{0, 1, "12"}, {0, 2, "15"}, {0, 99, "-"}, {0, -1, "$"},   {0, -2, "$$"},  {0, 3, "null"}, {1, 1, "A"},
               {1, 2, "C"},  {1, 3, "G"},  {2, 1, "E"},  {3, 3, "null"}, {3, 4, "null"}, {3, 2, "4"}};
  for (const Case& k : cases)
    EXPECT_EQ(StringMarkerAllele(c.run, k.locus, k.value), k.text) << k.locus << "," << k.value;
  try {
    // M1 has two alleles, so code 3 (n + 1) is "null" and code 4 is out of range and throws.
    StringMarkerAllele(c.run, 0, 4);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "\nERROR in StringMarkerAllele(): locus M1,value 4\naborting Morvane (0.99130)");
  }
}

// A locus of 98 alleles, the most a locus can hold: the missing code 99
// equals n_alleles + 1 there.
std::vector<PedLine> ninety_eight_alleles(const std::string& first_scores) {
  std::vector<PedLine> lines;
  // Founders F1..F49 score 2k-1 and 2k, which gives the 98 labels 1..98.
  for (int k = 1; k <= 49; ++k)
    lines.push_back({strfmt("F%d", k), "0", "0", strfmt("%d %d", 2 * k - 1, 2 * k)});
  // With "1 2" all 98 labels stay. With "1 $$", label 2 drops out, leaving 97 labels plus the
  // confirmed null.
  lines[0].scores = first_scores;
  // Z has no scores, so its code is 99, one past the 98 alleles.
  lines.push_back({"Z", "0", "0", "- -"});
  return lines;
}

TEST(CodeMarkerAlleles, NinetyEightAllelesKeepMissingAndNullApart) {
  {
    // 98 ordinary alleles: a missing score stays missing in every text.
    MarkerCase c(ninety_eight_alleles("1 2"), 1);
    SampleMarkers(c.run, 1);
    EXPECT_EQ(c.locus(0).n_alleles, 98);
    // With 98 ordinary alleles, code 99 still reads as missing and not as a null.
    EXPECT_EQ(StringMarkerAllele(c.run, 0, 99), "-");
    SampleMarkers(c.run, 2);
    const std::string cm = c.file("CMdata.dat");
    // The pedigree line written for Z keeps "- -".
    EXPECT_NE(cm.find("\n1 \tZ \t0 \t0  - -\n"), std::string::npos) << cm;
  }
  {
    // 97 ordinary alleles and a confirmed null: the null of a founder
    // without offspring survives the recoding after the zero-error stage.
    MarkerCase c(ninety_eight_alleles("1 $$"), 1);
    c.run.par.MSegAlpha = 0.01;
    SampleMarkers(c.run, 1);
    EXPECT_EQ(c.locus(0).n_alleles, 98);
    // F1's confirmed null holds code 98, the last allele, with error code 0.
    EXPECT_EQ(c.genotype(0, "F1"), std::make_pair(1, 98));
    EXPECT_EQ(c.code(0, "F1"), 0);
    EXPECT_EQ(StringMarkerAllele(c.run, 0, 98), "null");
    SampleMarkers(c.run, 2);
    const std::string cm = c.file("CMdata.dat");
    // The first line of CMdata.dat writes F1's null back as "$$".
    EXPECT_EQ(cm.substr(0, cm.find('\n') + 1), "1 \tF1 \t0 \t0  1 $$\n");
  }
}

TEST(CheckHtzInbred_M, HeterozygousAnywhereInTheRange) {
  MarkerCase c({{"A", "0", "0", "1 1  1 2  2 2"}}, 3);
  // The raw scores are used here without coding, and each locus gets its own heho[0] value before
  // the calls.
  c.run.mrkrlcs[0].heho[0] = 0;
  c.run.mrkrlcs[1].heho[0] = 1;
  c.run.mrkrlcs[2].heho[0] = 2;
  EXPECT_EQ(CheckHtzInbred_M(c.run, 0, 0, 0), 0);
  // A is 1/2 at the middle locus, so any range that covers it returns 1. The ranges 0..0 and 2..2
  // hold only homozygotes and return 0.
  EXPECT_EQ(CheckHtzInbred_M(c.run, 0, 0, 2), 1);
  EXPECT_EQ(CheckHtzInbred_M(c.run, 0, 2, 2), 0);
}

TEST(FindHomozAncestors, ClimbsThroughQualifyingAncestorsOnly) {
  // G1 homozygous, G2 heterozygous (stops the climb), P missing, X selfed.
  MarkerCase c({{"G0", "0", "0", "4 4"},
                {"G1", "G0", "0", "1 1"},
                {"G2", "0", "0", "1 2"},
                {"P", "G1", "G2", "- -"},
                {"Q", "0", "0", "3 3"},
                {"X", "P", "Q", "1 1"},
                {"S", "X", "SELFED", "1 1"}},
               1);
  CodeMarkerAlleles(c.run);
  std::vector<int> list;
  // The return value equals the list length. The climb goes from S up through X, then its parents
  // P and Q, then G1 and G0. P passes although missing, and G2 is left out.
  EXPECT_EQ(FindHomozAncestors(c.run, 0, c.index("S"), list), 6);
  EXPECT_EQ(list,
            (std::vector<int>{c.index("S"), c.index("X"), c.index("P"), c.index("Q"), c.index("G1"), c.index("G0")}));
}

}  // namespace
}  // namespace morvane::test
