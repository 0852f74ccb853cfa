// Data file: pedigree sorting, parent designations, traits and missing
// values, marker scores, cohorts, and the messages of bad pedigrees.

#include "input_fixture.h"

namespace morvane::testing {
namespace {

// The layout of shuffled.dat: one nuisance column, two traits, one group of
// two markers.
Layout shuffled_layout() {
  // The vectors give the column layout: indiN, indiT and indiC hold one flag per nuisance column,
  // trait column and marker group, and mrkrC holds the number of markers in each group. So indiC
  // {1} keeps the single group that mrkrC gives two markers.
  Layout l;
  l.indiN = {1};
  l.indiT = {1, 1};
  l.indiC = {1};
  l.mrkrC = {2};
  return l;
}

// Reads a file whose children come before their parents. It checks the sorted order, the console
// note, the warnings and moves in pedsort.log, and the morvane.sort file. It then reads that sort
// file a second time, which must need no sorting.
TEST(InputReadIndividuals, ChildrenBeforeParentsAreSortedAndSortFileReadsBackSorted) {
  TestRun t(shuffled_layout(), fixture("shuffled.dat"));
  ReadIndividuals(t.run);
  // Every parent comes before its children: P1 and P2 before F1a, and P3 and P1 before F1b.
  const std::vector<std::string> sorted = {"P1", "P2", "F1a", "P3", "F1b", "F2a", "F2b"};
  EXPECT_EQ(t.names(), sorted);
  EXPECT_NE(t.out.str().find("\nPedigree was NOT sorted: Sorted pedigree in file 'morvane.sort'"), std::string::npos);

  const std::string log = t.dir.read("pedsort.log");
  // rfind with start position 0 can only match at the beginning, so this checks that the log opens
  // with these two warnings.
  EXPECT_EQ(log.rfind("\nWARNING: 1st parent(1) AFTER individual(3)  F2a F1a F1b"
                      "\nWARNING: 1st parent(2) AFTER individual(3)  F2b F1a SELFED",
                      0),
            0u);
  // The blank line and "AFTER sorting:" come straight after this warning, so it is the last
  // warning before the table of moves.
  EXPECT_NE(log.find("\nWARNING: 2nd parent(4) AFTER individual(5)  F1b P3 P1\n\nAFTER sorting:"), std::string::npos);
  // P1 (file line 5) moved to position 1; F1a stays at position 3.
  EXPECT_NE(log.find(strfmt("\n   5:   1   0   0 %25s %25s %25s", "P1", "0", "0")), std::string::npos);
  // Each row of the move table gives the new position, then the line, parent1 and parent2 numbers,
  // then the three names padded to 25 characters.
  EXPECT_NE(log.find(strfmt("\n   1:   6   3   5 %25s %25s %25s", "F2a", "F1a", "F1b")), std::string::npos);
  // F1a keeps its position, and no row starts with its number, so only lines that changed position
  // get a row.
  EXPECT_EQ(log.find("\n   3:"), std::string::npos);

  // A second run on the sorted file finds it in order.
  const std::string sort_file = t.dir.read("morvane.sort");
  // The sort file must not open with F2a, which comes early in the unsorted order.
  EXPECT_EQ(sort_file.rfind("\n2 F2a", 0), std::string::npos);
  // The sort file keeps each line's own spacing and opens with P1 then P2, the first two names of
  // the sorted order.
  EXPECT_EQ(sort_file.rfind("\n1 P1   0    0       1  1.0  1.0   1 1  G G\n1 P2", 0), 0u);
  // Feeding the sort file back in with the same layout must give the same names without moving
  // anything.
  TestRun again(shuffled_layout(), sort_file);
  ReadIndividuals(again.run);
  EXPECT_NE(again.out.str().find("\nPedigree sorted OK"), std::string::npos);
  EXPECT_EQ(again.names(), sorted);
  // An input that is already in order leaves no sort file and an empty log.
  EXPECT_FALSE(again.dir.exists("morvane.sort"));
  EXPECT_EQ(again.dir.read("pedsort.log"), "");
}

// Checks each individual's record after sorting, along with the founder and cohort summaries,
// trait status, marker alleles and the pedigree text.
TEST(InputReadIndividuals, RecordsOfTheShuffledPedigree) {
  TestRun t(shuffled_layout(), fixture("shuffled.dat"));
  // Three cohort codes occur in the file (1, 2 and 3), and n_cohorts is set to that count before
  // reading.
  t.run.par.n_cohorts = 3;
  ReadIndividuals(t.run);
  const RunParams& par = t.run.par;
  const auto& obs = t.run.obs;
  // Parents are 1-based positions in the sorted order, with 0 for an unknown parent. Where an
  // inbred designation replaces parent2, parent2 holds that designation's constant (kInbred or
  // kSelfed). In these rows inbred_source is parent2 when that is a position, otherwise parent1,
  // and 0 for founders. The cohort field is the 1-based index into cohort_codes.
  struct Expect {
    const char* name;
    int parent1, parent2, inbred_source;
    double generation;
    int cohort;
  } expect[] = {{"P1", 0, 0, 0, 0, 1},  {"P2", 0, kInbred, 0, 0, 1}, {"F1a", 1, 2, 2, 1, 1},      {"P3", 0, 0, 0, 0, 2},
                {"F1b", 4, 1, 1, 1, 1}, {"F2a", 3, 5, 5, 2, 3},      {"F2b", 3, kSelfed, 3, 2, 3}};
  // The expected generation is one more than the mean of the parents' generations. For example F2a
  // has parents F1a (1) and F1b (1), so (1+1)/2+1 = 2. F2b is a selfing of F1a, so 1+1 = 2.
  for (size_t j = 0; j < obs.size(); ++j) {
    SCOPED_TRACE(expect[j].name);
    EXPECT_EQ(obs[j].name, expect[j].name);
    EXPECT_EQ(obs[j].parent1, expect[j].parent1);
    EXPECT_EQ(obs[j].parent2, expect[j].parent2);
    EXPECT_EQ(obs[j].inbred_source, expect[j].inbred_source);
    EXPECT_DOUBLE_EQ(obs[j].generation, expect[j].generation);
    EXPECT_EQ(obs[j].cohort, expect[j].cohort);
  }
  EXPECT_EQ(par.inbred_population, 1);
  EXPECT_DOUBLE_EQ(par.max_generation, 2.0);
  // The founders are P1, P2 and P3, at sorted positions 1, 2 and 4, and each counts two alleles,
  // so 3 x 2 = 6.
  EXPECT_EQ(par.n_founders, 3);
  EXPECT_EQ(par.n_founder_alleles, 6);
  EXPECT_EQ(par.founder_list, (ivector{1, 2, 4}));
  // Cohorts holding founders (codes 1 and 3) come first.
  EXPECT_EQ(par.cohort_codes, (ivector{1, 3, 2}));
  // With codes ordered {1,3,2}, P3's cohort index 2 is code 3, and F2a and F2b's index 3 is code
  // 2. Code 2 is the only cohort without founders.
  EXPECT_EQ(par.cohort_has_founders, (ivector{1, 1, 0}));
  // The rows give code, founder flag, size and founder count. Code 1 holds P1, P2, F1a and F1b, of
  // which P1 and P2 are founders. Code 3 holds only P3, and code 2 holds F2a and F2b.
  EXPECT_NE(t.out.str().find("\n  id.coh   w.fndr    n.coh   n.fndr\n       1        1        4        2"
                             "\n       3        1        1        1\n       2        0        2        0"),
            std::string::npos);

  // Traits: F2b keeps its observed first trait (two traits), F1b has none.
  EXPECT_EQ(obs[6].y_status, (ivector{1, 0}));
  // Status codes as these tests use them: 1 is observed, 0 is missing beside another observed
  // trait, and 9 marks every trait when the individual keeps none.
  EXPECT_DOUBLE_EQ(obs[6].y_obs[0], 4.0);
  EXPECT_EQ(obs[4].y_status, (ivector{9, 9}));
  EXPECT_EQ(obs[0].X_nuis, (ivector{1, 1}));
  EXPECT_EQ(obs[4].first_nuisance, 2);

  // Marker scores: letters, null allele, N and "-".
  const MarkerLocus& m1 = t.run.mrkrlcs[0];
  const MarkerLocus& m2 = t.run.mrkrlcs[1];
  // A negative allele, here -1 for P3, is a null allele. An allele of 0, as at P3 in m2, is a
  // missing score.
  EXPECT_EQ(m1.allele1, (i16vector{1, 2, 1, 1, 2, 1, 2}));
  EXPECT_EQ(m1.allele2, (i16vector{1, 2, 1, -1, 1, 2, 2}));
  // Letters become integer labels. The sort file shows P1 scored G G for this marker, stored here
  // as 3 3.
  EXPECT_EQ(m2.allele1, (i16vector{3, 4, 1, 0, 2, 1, 1}));
  EXPECT_EQ(m2.allele2, (i16vector{3, 4, 1, 0, 2, 2, 2}));
  EXPECT_EQ(m1.is_snp, 0);
  EXPECT_EQ(m2.is_snp, 1);

  // Pedigree text: first 7 columns, right-aligned per column.
  EXPECT_EQ(t.run.par.pnt_ready, 1);
  // Each line holds the first seven columns, tab-separated and right-aligned to the column's
  // widest entry. P2's first parent is written as "*" and its second as INBRED.
  const std::string first_two =
      "1 \t P1 \t  0 \t     0 \t1 \t1.0 \t1.0 \n"
      "1 \t P2 \t  * \tINBRED \t1 \t1.5 \t1.1 \n";
  EXPECT_EQ(t.run.PNTstring.substr(0, first_two.size()), first_two);
  // first_two holds two lines of equal width, so seven lines of that width make 7 * size / 2
  // characters. This holds only if every line pads to the same width.
  EXPECT_EQ(t.run.PNTstring.size(), 7 * first_two.size() / 2);
}

// Each bad input must stop the read with exactly the message given. Line numbers count comment and
// blank lines. The message about a wrong number of items spells out the expected count from the
// layout.
TEST(InputReadIndividuals, BadPedigreesStopWithTheirMessage) {
  // This prefix is shared by every case where only one parent is given, or where a designation
  // stands with no known parent.
  const std::string head = "\n\nError:  Single parent known";
  struct Case {
    std::string data;
    std::string message;
  } cases[] = {
      // Line numbers as an editor counts them, comment and blank lines included.
      {"1 A 0 0 1\n; comment\n1 A 0 0 2\n",
       "\nERROR: duplication of individual found!\nName: A\nLine 1    \nLine 3     1  A  0  0  2 \nNow exiting "
       "Morvane"},
      {"1 A 0 0 1\n; comment\n1 B X A 1\n",
       "\nERROR: 1st parent X (3) not in pedigree!\n plant B on line 3 of data.dat names X as its first parent, but no "
       "line of the file is plant X.\n Every parent needs a line of its own (a founder is written: name 0 0); names "
       "are case-sensitive."},
      {"1 A 0 0 1\n1 B A Y 1\n",
       "\nERROR: 2nd parent Y (2) not in pedigree!\n plant B on line 2 of data.dat names Y as its second parent, but no "
       "line of the file is plant Y.\n Every parent needs a line of its own (a founder is written: name 0 0); names "
       "are case-sensitive."},
      // A name split by a blank shifts the parents and adds an item.
      {"1 A 0 0 1\n1 Red Delicious A 0 1\n",
       "\nERROR: 1st parent Delicious (2) not in pedigree!\n plant Red on line 2 of data.dat names Delicious as its "
       "first parent, but no line of the file is plant Delicious.\n Every parent needs a line of its own (a founder is "
       "written: name 0 0); names are case-sensitive.\n the line has 6 items; 5 are expected: 4 + ncolN 0 + ncolT 1 + 2 "
       "x 0 marker loci (two scores per marker).\n Is a name written with a blank (or a comma) in it? Names may not contain blanks or commas; "
       "write Red_Delicious, not Red Delicious."},
      {"1 A 0 0 1\n\n1 B A 0 1\n", head + "\nIndividual B [3]\nParents    A\n           0\nPs. Also check #columns for "
                                          "(a)traits, (b)nuisances, (c)markers"},
      {"1 A 0 0 1\n1 B - A 1\n", head + "\nIndividual B [2]\nParents    0\n           A\nPs. Also check #columns for "
                                        "(a)traits, (b)nuisances, (c)markers"},
      {"1 A 0 0 1\n1 B * DBHPLD 1\n",
       head +
           "\nIndividual B [2]\nParents    0\n           DBHPLD\ninproper use of doubled haploid or selfed individual"
           "\nfounders may only be defined as INBRED"},
      {"1 A 0 0 1\n1 B 0 -777 1\n",
       head + "\nIndividual B [2]\nParents    0\n           -777\ninproper use of doubled haploid or selfed individual"
              "\nfounders may only be defined as INBRED"},
      {"; plants\n1 A 0 0 1\n1 B SELFED A 1\n", "\nError in parent identification 3 B parents: SELFED A"},
      {"1 A 0 0 1\n1 B -1000 A 1\n", "\nError in parent identification 2 B parents: -1000 A"},
      {"1 A B SELFED 1\n1 B A SELFED 1\n",
       "\nERROR: the pedigree contains a cycle: individual A (line 1) is among its own ancestors"
       "\n B (line 2) has parent A (line 1)\n A (line 1) has parent B (line 2)\nNow exiting Morvane"},
      {"1 A 0 0 1\n1 B B A 1\n",
       "\nERROR: the pedigree contains a cycle: individual B (line 2) is among its own ancestors"
       "\n B (line 2) has parent B (line 2)\nNow exiting Morvane"},
      {"1 A 0 0 1\n\n1 B 0 0\n",
       "\nerror number of columns in data.dat: 5, line 3 contains 4 columns aborting\n the line has 4 items; 5 are "
       "expected: 4 + ncolN 0 + ncolT 1 + 2 x 0 marker loci (two scores per marker).\n Check the numbers of trait, nuisance and marker columns "
       "in the parameter file (ncolT, ncolN, nmrkrC) against the line: every marker takes two scores, one per allele."},
      {"1 A 0 0 1\n1 B 0\n",
       "\nerror number of columns in data.dat: 5, line 2 contains 3 columns aborting\n the line has 3 items; 5 are "
       "expected: 4 + ncolN 0 + ncolT 1 + 2 x 0 marker loci (two scores per marker).\n Check the numbers of trait, nuisance and marker columns "
       "in the parameter file (ncolT, ncolN, nmrkrC) against the line: every marker takes two scores, one per allele."},
      {"; plants\n1 A 0 0 50,7\n",
       "\nerror number of columns in data.dat: 5, line 2 contains 6 columns aborting\n the line has 6 items; 5 are "
       "expected: 4 + ncolN 0 + ncolT 1 + 2 x 0 marker loci (two scores per marker).\n '50,7' looks like a number with a decimal comma: a "
       "comma separates items in the data file; write 50.7."},
      {"1 A 0 0 1\n; comment\n1 Name_of_exactly_32_characters___ 0 0 1\n",
       "\nERROR: the name of an individual 'Name_of_exactly_32_characters___' on line 3 of data.dat has 32 "
       "characters; names may have at most 31\n shorten the name\nNow exiting Morvane"},
      {"1 A 0 0 1\n1 P\xe4rent 0 0 1\n",
       "\nERROR: the name of an individual 'P\xef\xbf\xbdrent' on line 2 of data.dat is not UTF-8 text (it holds bytes "
       "of another encoding, such as Latin-1)\n save the file as UTF-8, or write the name with plain letters"
       "\nNow exiting Morvane"},
      {"1 A 0 0 NA\n",
       "\nERROR: trait value NA of individual A (trait column 1, line 1 of data.dat) is not a number"
       "\n missing values are \"-\" or a code listed with the keyword misvalT\nNow exiting Morvane"},
      {"; plants\n1 A 0 0 nan\n",
       "\nERROR: trait value nan of individual A (trait column 1, line 2 of data.dat) is not a number"
       "\n missing values are \"-\" or a code listed with the keyword misvalT\nNow exiting Morvane"},
      {"x A 0 0 1\n", "\nERROR: cohort code x of individual A is not an integer (line 1 of data.dat)\n The line starts with 'x', not a cohort code: is it a header row? Comment it out with ';' at the start of the line.\nNow exiting Morvane"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    // The default Layout has one trait column and no nuisance or marker columns, so a data line
    // needs 4 + 1 = 5 items.
    TestRun t(Layout(), cases[k].data);
    EXPECT_EQ(t.error_of([&] { ReadIndividuals(t.run); }), cases[k].message) << "case " << k;
  }
  // A cycle through three individuals below a founder names one of them.
  TestRun three(Layout(), "1 F 0 0 1\n1 A C F 1\n1 B A F 1\n1 C B F 1\n");
  const std::string err = three.error_of([&] { ReadIndividuals(three.run); });
  EXPECT_EQ(err.rfind("\nERROR: the pedigree contains a cycle: individual ", 0), 0u) << err;
  // The cycle F is not part of names A with parent C, so the report follows the cycle's own parent
  // links.
  EXPECT_NE(err.find("A (line 2) has parent C (line 4)"), std::string::npos) << err;

  TestRun codes(Layout(), "1 A 0 0 1\n");
  // This code list, ten letters after a leading blank, is refused with the message below.
  codes.run.par.misvalT = " a b c d e f g h i j";
  EXPECT_EQ(codes.error_of([&] { ReadIndividuals(codes.run); }),
            "too many strings (>10) for missing values, aborting\n");
  TestRun fibd(Layout(), "1 A 0 0 1\n1 B 0 0 1\n");
  // Presetting nind to 3 while the file has two lines is reported as a mismatch between the
  // pedigree and the FIBD files.
  fibd.run.par.nind = 3;
  EXPECT_EQ(fibd.error_of([&] { ReadIndividuals(fibd.run); }),
            "\nError in number of founders\n different in pedigree & FIBD files\nNow exiting Morvane");
}

TEST(InputReadIndividuals, DesignationsAndGenerations) {
  // Designations are given both as words and as numbers. The expectations below map -777 to
  // kSelfed, -1000 to kInbred and -555 to kDoubledHaploid. INBRED after a known first parent reads
  // as kSelfed, as for B.
  TestRun t(Layout(),
            "1 A 0 INBRED 1\n1 B A INBRED 1\n1 C A -777 1\n1 D A DBHPLD 1\n1 E 0 -1000 1\n1 F D E 1\n1 G F -555 1\n");
  ReadIndividuals(t.run);
  struct Expect {
    int parent1, parent2, inbred_source;
    double generation;
  } expect[] = {{0, kInbred, 0, 0}, {1, kSelfed, 1, 1}, {1, kSelfed, 1, 1},          {1, kDoubledHaploid, 1, 1},
                {0, kInbred, 0, 0}, {4, 5, 5, 1.5},     {6, kDoubledHaploid, 6, 2.5}};
  for (size_t j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(t.run.obs[j].parent1, expect[j].parent1);
    EXPECT_EQ(t.run.obs[j].parent2, expect[j].parent2);
    EXPECT_EQ(t.run.obs[j].inbred_source, expect[j].inbred_source);
    EXPECT_DOUBLE_EQ(t.run.obs[j].generation, expect[j].generation);
  }
  // A and E, with an unknown first parent and an inbred designation, are still founders, at
  // positions 1 and 5.
  EXPECT_EQ(t.run.par.founder_list, (ivector{1, 5}));
  EXPECT_NE(
      t.out.str().find("\n\nINBRED population\nNumber of individuals          7 \nNumber of founders             2 "),
      std::string::npos);

  TestRun outbred(Layout(), "1 A 0 0 1\n1 B 0 0 1\n1 C A B 1\n");
  ReadIndividuals(outbred.run);
  // No designation appears anywhere, and the population is reported as OUTBRED.
  EXPECT_EQ(outbred.run.par.inbred_population, 0);
  EXPECT_NE(outbred.out.str().find("\n\nOUTBRED population"), std::string::npos);
}

// Plants coded SELFED, INBRED or DBHPLD are expected homozygous: one that is
// heterozygous at 2 or more and more than 5% of its scored markers gets one
// warning naming the likely coding. Ten markers, A and B inbred parents.
TEST(InputReadIndividuals, HeterozygousPlantsCodedHomozygousAreReported) {
  // One trait column (the default) plus one included group of ten markers, so each data line
  // carries twenty scores.
  Layout l;
  l.indiC = {1};
  l.mrkrC = {10};
  // Each pair is one marker's two scores. homA and homB are homozygous for different alleles, and
  // het is heterozygous at all ten markers.
  const std::string homA = "  1 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1";
  const std::string homB = "  2 2  2 2  2 2  2 2  2 2  2 2  2 2  2 2  2 2  2 2";
  const std::string het = "  1 2  1 2  1 2  1 2  1 2  1 2  1 2  1 2  1 2  1 2";
  const std::string two_het = "  1 2  2 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1";
  const std::string one_het = "  1 2  1 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1  1 1";
  // Zeros are missing scores, so only the first two markers count as scored, and both are
  // heterozygous.
  const std::string sparse = "  1 2  2 1  0 0  0 0  0 0  0 0  0 0  0 0  0 0  0 0";  // 2 of 2 scored
  struct Case {
    std::string plant;  // the line of the plant after the parents A, B and their F1
    std::string expected;  // "" for no warning
  } cases[] = {
      {"1 F2 F1 SELFED 1" + het,
       "\nWARNING: plant F2 is coded SELFED (a line selfed to homozygosity) but is heterozygous at 10 of its 10 scored "
       "markers (100%).\n  If it is one generation of selfing of F1 (an F2 or S1 plant), write F1 in both parent "
       "columns: F2 F1 F1"},
      {"1 F2 F1 INBRED 1" + two_het, "\nWARNING: plant F2 is coded SELFED (a line selfed to homozygosity) but is "
                                     "heterozygous at 2 of its 10 scored markers (20%)."},
      {"1 X 0 INBRED 1" + sparse,
       "\nWARNING: plant X is coded INBRED (an inbred line, homozygous at every locus) but is heterozygous at 2 of its 2 "
       "scored markers (100%).\n  If it is not an inbred line, code it as a founder with unknown parents: X 0 0"},
      {"1 D F1 DBHPLD 1" + het, "\nWARNING: plant D is coded DBHPLD (a doubled haploid, homozygous at every locus)"},
      {"1 F2 F1 SELFED 1" + one_het, ""},  // one score: a genotyping error, not a coding
      {"1 F2 F1 F1 1" + het, ""},          // the right coding of an F2
      {"1 S F1 SELFED 1" + homA, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    // A and B are homozygous inbred parents. F1 is heterozygous, but it has real parents, so it
    // must not be warned about. The tested plant comes last.
    TestRun t(l, "1 A 0 INBRED 1" + homA + "\n1 B 0 INBRED 1" + homB + "\n1 F1 A B 1" + het + "\n" + c.plant + "\n");
    ReadIndividuals(t.run);
    const std::string out = t.out.str();
    if (c.expected.empty()) {
      EXPECT_EQ(out.find("WARNING: plant"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.expected), std::string::npos) << out;
      // The warning text was found, so equal first and last positions mean it appears only once.
      EXPECT_EQ(out.find("WARNING: plant"), out.rfind("WARNING: plant"));  // one warning, for that plant only
    }
  }
}

// Each case sets the missing-value codes and the analysed trait columns, reads one line for A, and
// checks its trait status and stored values. Missing values are stored as 0.
TEST(InputReadIndividuals, TraitValuesAndMissingCodes) {
  struct Case {
    std::string misvalT;
    ivector indiT;
    std::string traits;
    ivector status;
    dvector y;
  } cases[] = {
      {"", {1}, "2.5", {1}, {2.5}},
      {"", {1}, "-", {9}, {0}},
      {" -99", {1}, "-99", {9}, {0}},
      {" -99", {1}, "-99.0", {9}, {0}},  // numeric code matches by value
      {" NA", {1}, "NA", {9}, {0}},
      {" NA", {1}, "0", {1}, {0}},  // a text code does not make the value 0 missing
      {" NA -9", {1, 1}, "NA 3", {0, 1}, {0, 3}},
      {"", {1, 1}, "- -", {9, 9}, {0, 0}},
      {"", {1, 0, 1}, "1 x 3", {1, 1}, {1, 3}},        // columns not analysed are not read
      {"", {1, 1, 1}, "1 - 3", {9, 9, 9}, {0, 0, 0}},  // partial phenotypes dropped with three traits
  };
  // The second case shows a plain "-" is missing even with no misvalT codes. The "NA 3" case shows
  // one missing trait beside an observed one gives status 0, not 9.
  for (size_t k = 0; k < std::size(cases); ++k) {
    Layout l;
    // A 0 flag in indiT skips that column, so "x" in the middle column is never parsed, and y_obs
    // holds only the two analysed values.
    l.indiT = cases[k].indiT;
    l.misvalT = cases[k].misvalT;
    TestRun t(l, "1 A 0 0 " + cases[k].traits + "\n");
    ReadIndividuals(t.run);
    EXPECT_EQ(t.run.obs[0].y_status, cases[k].status) << "case " << k;
    EXPECT_EQ(t.run.obs[0].y_obs, cases[k].y) << "case " << k;
  }
  Layout three;
  three.indiT = {1, 1, 1};
  // With three traits a partial phenotype is dropped, and the warning prints the missing value as
  // 0.0000.
  TestRun t(three, "1 A 0 0 1 - 3\n");
  ReadIndividuals(t.run);
  EXPECT_NE(t.out.str().find("\nWARNING: deleting PARTIAL phenotypes: A     1.0000     0.0000     3.0000"),
            std::string::npos);
}

TEST(InputReadIndividuals, MarkerScoresOfIncludedGroupsOnly) {
  Layout l;
  // The first marker group, of one marker, is excluded. Its junk scores are skipped unread, and
  // only the three markers of the second group are stored.
  l.indiC = {0, 1};
  l.mrkrC = {1, 3};
  TestRun t(l, "1 A 0 0 1  junk junk  $ $$  12 0  - *\n1 B 0 0 1  x y  n N  t g  b B\n");
  ReadIndividuals(t.run);
  const auto& mk = t.run.mrkrlcs;
  ASSERT_EQ(mk.size(), 3u);
  // "$" becomes -1 and "$$" becomes -2, the null alleles named by nullalleleP and nullalleleC. "n"
  // and "N" are missing, stored as 0.
  EXPECT_EQ(mk[0].allele1, (i16vector{-1, 0}));
  EXPECT_EQ(mk[0].allele2, (i16vector{-2, 0}));
  // Letters are case-insensitive: "t" gives 4 and "g" gives 3, and "b" and "B" both give 5. "-"
  // and "*" are missing.
  EXPECT_EQ(mk[1].allele1, (i16vector{12, 4}));
  EXPECT_EQ(mk[1].allele2, (i16vector{0, 3}));
  EXPECT_EQ(mk[2].allele1, (i16vector{0, 5}));
  EXPECT_EQ(mk[2].allele2, (i16vector{0, 5}));
  EXPECT_EQ(mk[0].is_snp + mk[1].is_snp + mk[2].is_snp, 2);
  EXPECT_EQ(mk[0].is_snp, 0);

  // Counting items from 1, x2 is the eleventh: 1 A 0 0 1, then 0 0 for the skipped group, then 1 1
  // and 1 x2. It is thus the second stored marker, named M2 here.
  TestRun bad(l, "1 A 0 0 1  0 0  1 1  1 x2  1 1\n");
  bad.run.mrkrlcs[1].name = "M2";
  EXPECT_EQ(bad.error_of([&] { ReadIndividuals(bad.run); }),
            "\nERROR: marker score x2 of individual A (marker M2) is not an allele code\n line 1 of data.dat, column "
            "11. A score is an integer allele label, one of the letters A C G T B,\n a missing score (- 0 * N NA), or a "
            "null allele (nullalleleP $, nullalleleC $$)\nNow exiting Morvane");
  // Labels are stored in two bytes until coding.
  TestRun big(l, "1 A 0 0 1  0 0  1 1  1 40000  1 1\n");
  // 40000 is above 32767, the largest value two bytes can hold as a signed number.
  big.run.mrkrlcs[1].name = "M2";
  EXPECT_EQ(big.error_of([&] { ReadIndividuals(big.run); }),
            "\nERROR: marker score 40000 of individual A (marker M2) is larger than 32767; renumber the alleles of "
            "this marker\n line 1 of data.dat, column 11\nNow exiting Morvane");
  // -1 and -2 are the null alleles as numbers; below that a score is a slip.
  TestRun negative(l, "1 A 0 0 1  0 0  1 1  1 -3  1 1\n");
  negative.run.mrkrlcs[1].name = "M2";
  EXPECT_EQ(negative.error_of([&] { ReadIndividuals(negative.run); }),
            "\nERROR: marker score -3 of individual A (marker M2) is negative\n line 1 of data.dat, column 11. Allele "
            "labels are whole numbers from 1 to 32767; write a missing score as 0 or -, and null alleles as $ "
            "(nullalleleP) or $$ (nullalleleC)\nNow exiting Morvane");
}

TEST(InputReadIndividuals, NuisanceFlagsGenotypeOutputAndIncidence) {
  Layout l;
  // Nuisance columns come before the trait, so each line reads cohort, name, two parents, then two
  // nuisance values and one trait. The column flagged 3 chooses which individuals get their
  // genotypes written, since writeGTP is NUISANCE.
  l.indiN = {3, 1};
  l.writeGTP = "NUISANCE";
  TestRun t(l, "1 A 0 0 1 - 1\n1 B 0 0 0 2 1\n1 C A B 1 - 1\n1 D A B 1 4 -\n");
  ReadIndividuals(t.run);
  EXPECT_EQ(t.run.par.n_wrtgtp, 3);
  // A, C and D have 1 in the output column and B has 0, giving positions 1, 3 and 4.
  EXPECT_EQ(t.run.par.wrtgtp_list, (ivector{1, 3, 4}));
  EXPECT_EQ(t.run.obs[1].wrtgtp, 0);
  EXPECT_EQ(t.run.obs[2].X_nuis, (ivector{1, 1, 0}));
  // indiN is indexed from 1 by column here. After reading, the output column is flagged -1, and
  // the second column stays in the model.
  EXPECT_EQ(t.run.par.indiN[1][0], -1);  // the output column leaves the model
  EXPECT_EQ(t.run.par.indiN[2][0], 1);
  // Phenotyped individuals without a class in a model column.
  const std::string out = t.out.str();
  // A and C have "-" in the second nuisance column, a model column, and they have a trait value.
  // Each gets one incidence line, with its name padded to 32 characters.
  EXPECT_NE(out.find(strfmt("\n %32s Incidence nuisance %d", "A", 3)), std::string::npos);
  EXPECT_NE(out.find(strfmt("\n %32s Incidence nuisance %d", "C", 3)), std::string::npos);
  EXPECT_EQ(out.find(strfmt("\n %32s Incidence", "D")), std::string::npos);  // no phenotype
}

// The move-and-restart sort exactly as described, on line indexes: when the
// line at position h has its first parent further down, that parent moves up
// to h and the scan restarts at 0; else the same for the second parent; else
// h advances. Returns false when it does not finish.
bool reference_order(const ivector& p1, const ivector& p2, ivector& order) {
  // order[position] holds a line index. Every line starts in its own position.
  const int n = static_cast<int>(p1.size());
  order.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // A negative line marks an unknown parent, and its position is -1, which never counts as further
  // down.
  auto pos = [&](int line) {
    return line < 0 ? -1 : static_cast<int>(std::find(order.begin(), order.end(), line) - order.begin());
  };
  long steps = 0;
  for (int h = 0; h < n;) {
    // A cycle makes the moves repeat forever, so exceeding the step cap is taken as not finishing.
    if (++steps > 20000) return false;  // a finishing run on 40 lines needs far fewer
    const auto l = static_cast<size_t>(order[static_cast<size_t>(h)]);
    int o = pos(p1[l]);
    // The second parent is looked at only when the first is unknown or already at or above h.
    if (o <= h) o = pos(p2[l]);
    if (o > h) {
      std::rotate(order.begin() + h, order.begin() + o, order.begin() + o + 1);
      h = 0;
      continue;
    }
    ++h;
  }
  return true;
}

TEST(InputPedigreeOrder, AgreesWithTheDescribedSortOnRandomPedigrees) {
  // A fixed seed makes every trial the same on each run.
  std::mt19937 gen(20160216);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + static_cast<int>(gen() % 40);
    // Individuals in an order where parents come first, then shuffled lines.
    ivector b1(static_cast<size_t>(n), -1), b2(static_cast<size_t>(n), -1);
    // Parents are drawn only from smaller indexes, so before shuffling the pedigree has no cycle.
    // About a quarter of individuals are founders, and about a third of the rest lack a second
    // parent.
    for (int i = 1; i < n; ++i) {
      if (gen() % 4 == 0) continue;  // founder
      b1[static_cast<size_t>(i)] = static_cast<int>(gen() % static_cast<unsigned>(i));
      if (gen() % 3 != 0) b2[static_cast<size_t>(i)] = static_cast<int>(gen() % static_cast<unsigned>(i));
    }
    // line_of maps each individual to its line in a shuffled file, so parents often come after
    // their children.
    ivector line_of(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) line_of[static_cast<size_t>(i)] = i;
    std::shuffle(line_of.begin(), line_of.end(), gen);
    ivector p1(static_cast<size_t>(n), -1), p2(static_cast<size_t>(n), -1);
    for (int i = 0; i < n; ++i) {
      const auto l = static_cast<size_t>(line_of[static_cast<size_t>(i)]);
      // Parent links are translated from individual indexes to line indexes. Lines with no parent
      // keep -1.
      if (b1[static_cast<size_t>(i)] >= 0) p1[l] = line_of[static_cast<size_t>(b1[static_cast<size_t>(i)])];
      if (b2[static_cast<size_t>(i)] >= 0) p2[l] = line_of[static_cast<size_t>(b2[static_cast<size_t>(i)])];
    }
    // Every third pedigree gets a cycle: an ancestor takes a descendant as parent.
    const bool make_cycle = trial % 3 == 0 && n > 2;
    if (make_cycle) {
      // This finds the last individual with a known first parent. Index 0 never has one, so child
      // 0 means none was found.
      int child = n - 1;
      while (child > 0 && b1[static_cast<size_t>(child)] < 0) --child;
      // The child's first parent is given the child as its own first parent, which closes a
      // two-line cycle.
      if (child > 0)
        p1[static_cast<size_t>(line_of[static_cast<size_t>(b1[static_cast<size_t>(child)])])] =
            line_of[static_cast<size_t>(child)];
    }
    ivector fast, ref, cycle;
    // pedigree_order must agree with the reference on whether the sort finishes, and, when it
    // does, on the exact order. When it does not, it fills cycle with line indexes.
    const bool ok = pedigree_order(p1, p2, fast, cycle);
    const bool ref_ok = reference_order(p1, p2, ref);
    ASSERT_EQ(ok, ref_ok) << "trial " << trial;
    if (ok) {
      EXPECT_EQ(fast, ref) << "trial " << trial;
    } else {
      // The reported lines form a cycle: each a parent of the one before, the
      // first a parent of the last.
      ASSERT_FALSE(cycle.empty());
      for (size_t k = 0; k < cycle.size(); ++k) {
        // For k = 0 the entry before is the last, so the check wraps around and closes the cycle.
        const auto child = static_cast<size_t>(cycle[k == 0 ? cycle.size() - 1 : k - 1]);
        EXPECT_TRUE(p1[child] == cycle[k] || p2[child] == cycle[k]) << "trial " << trial;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::testing
