// Map file: coordinates, exclusion by weight, prior masses, window table and
// the error messages of bad maps.

#include "input_fixture.h"

namespace morvane::testing {
namespace {

// Writes the map text as map.txt, the name TestRun puts in par.mapfile. indiC says per group
// whether it is included, and mrkrC gives its number of marker lines.
struct MapRun : TestRun {
  MapRun(ivector indiC, ivector mrkrC, const std::string& map, int indicQTL = 1)
      : TestRun(layout(indiC, mrkrC, indicQTL)) {
    dir.write("map.txt", map);
  }
  static Layout layout(ivector indiC, ivector mrkrC, int indicQTL) {
    Layout l;
    l.indiC = std::move(indiC);
    l.mrkrC = std::move(mrkrC);
    l.indicQTL = indicQTL;
    return l;
  }
  // Both entries start at -1, so a test can see whether ReadMap wrote them.
  double summary[2] = {-1, -1};
  void read() { ReadMap(run, summary); }
};

TEST(InputReadMap, TwoGroupsGiveCoordinatesLengthAndSummary) {
  // Exercises a comment line, a blank line, the 'Group' keyword with a '##' comment, and comma and
  // tab separators.
  MapRun m({1, 1}, {2, 2}, "; two groups\nchrom Chr1\nM1 0\nM2 50\n\nGroup LG2 ## second\nM3,0\nM4\t50\n");
  m.read();
  const auto& mk = m.run.mrkrlcs;
  ASSERT_EQ(mk.size(), 4u);
  // genome_pos is 100 times the 1-based group number plus the position in Morgan. For example, M2
  // at 50 cM in group 1 gives 100 + 0.5 = 100.5.
  EXPECT_DOUBLE_EQ(mk[0].genome_pos, 100.0);
  EXPECT_DOUBLE_EQ(mk[1].genome_pos, 100.5);
  EXPECT_DOUBLE_EQ(mk[2].genome_pos, 200.0);
  EXPECT_DOUBLE_EQ(mk[3].genome_pos, 200.5);
  EXPECT_EQ(mk[3].name, "M4");
  // The group field is 0-based: M4, in the second group, has group 1.
  EXPECT_EQ(mk[3].group, 1);
  EXPECT_DOUBLE_EQ(m.run.par.genome_length, 1.0);
  // summary[0] is the average interval in Morgan, (0.5 + 0.5) / 2. summary[1] is 2.0 here, the
  // count of both intervals and groups.
  EXPECT_DOUBLE_EQ(m.summary[0], 0.5);
  EXPECT_DOUBLE_EQ(m.summary[1], 2.0);
  const ChromRecord& c2 = m.run.chr[1];
  EXPECT_EQ(c2.name, "LG2");
  // first_marker and last_marker are 0-based indices into mrkrlcs.
  EXPECT_EQ(c2.first_marker, 2);
  EXPECT_EQ(c2.last_marker, 3);
  EXPECT_DOUBLE_EQ(c2.map_length, 0.5);
  // The group's prior mass is its share of the genome length: 0.5 of 1.0.
  EXPECT_DOUBLE_EQ(c2.prior_mass, 0.5);
  const std::string out = m.out.str();
  EXPECT_NE(out.find("READING MAP\n"), std::string::npos);
  // The log echoes the first and last content lines, skipping the leading comment line.
  EXPECT_NE(out.find("first_line\nchrom Chr1\nlast_line\nM4\t50\n"), std::string::npos);
  EXPECT_NE(out.find("\n\nTotal genome length =     1.00 Morgan"), std::string::npos);
  EXPECT_NE(out.find("  2   chromosomes, average distance  50.00 cM\n"), std::string::npos);
  EXPECT_NE(out.find("chrom LG2             "
                     "   2 loci,  INcluded   prior mass = 0.500\n"),
            std::string::npos);
}

TEST(InputReadMap, GroupKeywords) {
  struct Case {
    const char* keyword;
    const char* error;  // "" = accepted
  } cases[] = {{"chrom", ""},
               {"chr", ""},
               {"c", ""},
               {"Group", ""},
               {"CHROMOSOME", ""},
               {"groups", ""},
               {"LG1", "\nincorrect name in mapfile: LG1(2)\n line 1 of map.txt: a linkage group starts with a line 'group <name>' (or 'chrom <name>') aborting\n"},
               {"grp", "\nincorrect name in mapfile: grp(0)\n line 1 of map.txt: a linkage group starts with a line 'group <name>' (or 'chrom <name>') aborting\n"},
               {"Linkage", "\nincorrect name in mapfile: Linkage(1)\n line 1 of map.txt: a linkage group starts with a line 'group <name>' (or 'chrom <name>') aborting\n"}};
  // Each keyword heads a one-group, two-marker map. Because the comparison is exact, an accepted
  // keyword must leave an empty error, and each refused one must give its full message.
  for (const Case& c : cases) {
    MapRun m({1}, {2}, std::string(c.keyword) + " G1\nA 0\nB 10\n");
    EXPECT_EQ(m.error_of([&] { m.read(); }), c.error) << c.keyword;
  }
}

TEST(InputReadMap, BadMapsStopWithTheirMessage) {
  struct Case {
    std::string map;
    const char* message;
  } cases[] = {
      {"chrom G1\nA 0\nB -0.1\n",
       "\nError: negative map position NOT allowed\n check file map.txt\n linkage group 1\n marker locus 2"
       "\n map position -0.1 aborting\n"},
      // Physical line numbers, comment and blank lines counted.
      {"chrom G1\nA 10\n; a comment\n\nB 10\nC 9.5\n",
       "\nError: map positions must not decrease within a linkage group\n check file map.txt\n linkage group 1"
       "\n marker locus 3\n map position 9.5\n marker C at 9.5 cM (line 6 of map.txt) comes after marker B at 10 cM:"
       "\n list the markers of a linkage group in increasing map position aborting\n"},
      {"; map\nchrom G1 x\nA 0\nB 10\n",
       "\nL2 chrom G1 x[0]chrom[1]G1[2]x\nerror number of columns in map.txt: 3 vs. 2 aborting\n"},
      {"chrom G1\nA 0 1 7\nB 10\n", "\nerror number of columns in map.txt: 4\nA 0 1 7 aborting\n"},
      {"chrom G1\nA 0 0\nB 10\nC 20\n",
       "\n\nABORTION: Improper specification on Exclusion of Markers in map file"
       "\n Exclusion NOT allowed for first and last marker of a chromosome!\n First marker on chromosome = 1"},
      {"chrom G1\nA 0\nB 10\nC 20 0\n",
       "\n\nABORTION: Improper specification on Exclusion of Markers in map file"
       "\n Exclusion NOT allowed for first and last marker of a chromosome!\n Last marker on chromosome = 1"},
      {"chrom G1\nA 0\nB 10\nC 20\n", ""},  // a good map among the bad ones
      {"chrom G1\nA 0\nB 10\n",
       "\nERROR: map file map.txt ends early in linkage group 1 (G1)\n 2 of 3 marker lines found aborting\n"},
      {"chrom G1\nA 0\nB 10\nchrom G2\nC 0\nD 5\n",
       "\nERROR: linkage group 1 (G1) in map.txt has 2 marker lines, 3 expected (mrkrC)"
       "\n line L4 looks like the header of the next group: chrom G2 aborting\n"},
      {"chrom G1\nA 0\nB ten\nC 20\n",
       "\nError: map position is not a number\n check file map.txt\n linkage group 1\n marker locus 2"
       "\n map position ten aborting\n"},
      {"chrom G1\nA 0\nB inf\nC 20\n",
       "\nError: map position is not a number\n check file map.txt\n linkage group 1\n marker locus 2"
       "\n map position inf aborting\n"},
      {"chrom G1\nA 0\nB 9800\nC 1e30\n",
       "\nError: map position beyond 9800 cM NOT allowed\n check file map.txt\n linkage group 1\n marker locus 2"
       "\n map position 9800 aborting\n"},
      {"chrom G1\nA 0\nB 9799.9\nC 9799.9\n", ""},
      {"chrom G1\nA 0\nB 10 heavy\nC 20\n",
       "\nError: marker weight must be a number >= 0\n check file map.txt\n linkage group 1\n marker locus 2"
       "\n weight heavy aborting\n"},
      // Two markers of one name, or a group name used twice, would mix their
      // results; a decimal comma would silently become a weight.
      {"chrom G1\nA 0\nB 10\nA 20\n",
       "\nERROR: marker name 'A' appears twice in map file map.txt: lines 2 and 4\n give each marker its own name "
       "aborting\n"},
      {"chrom G1\nA 0\nB 15,5\nC 20\n",
       "\nERROR: line 3 of map.txt: position '15,5' has a decimal comma\n write 15.5 (a weight follows the position "
       "after a blank) aborting\n"},
      {"chrom G1\nA,0\nB,15,5\nC,20\n", ""},  // comma-separated throughout: 15 cM, weight 5
      {"chrom G1\nA 0\nMarker_with_a_name_of_32_chars__ 10\nC 20\n",
       "\nERROR: the marker name 'Marker_with_a_name_of_32_chars__' on line 3 of map.txt has 32 characters; names may"
       " have at most 31\n shorten the name\nNow exiting Morvane"},
      // Characters, not bytes: 31 letters of another script are a valid name
      // (62 bytes); a Latin-1 byte is refused with its line.
      {"chrom G1\nA 0\n\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 10\nC 20\n", ""},
      {"chrom G1\nA 0\nB\xe9 10\nC 20\n",
       "\nERROR: the marker name 'B\xef\xbf\xbd' on line 3 of map.txt is not UTF-8 text (it holds bytes of another "
       "encoding, such as Latin-1)\n save the file as UTF-8, or write the name with plain letters\nNow exiting Morvane"},
  };
  // Every case runs one included group of three markers and compares the whole error text. A good
  // map must therefore give an empty string, and a two-marker map runs out early.
  for (size_t k = 0; k < std::size(cases); ++k) {
    MapRun m({1}, {3}, cases[k].map);
    // Edge checks in the table: equal positions pass (A and B both at 10), and 9799.9 cM passes
    // while 9800 is refused. Names of 31 characters pass and 32 fail. A file comma-separated
    // throughout reads '15,5' as position 15 with weight 5.
    EXPECT_EQ(m.error_of([&] { m.read(); }), cases[k].message) << "case " << k;
  }
  // Two groups both named G1 stop the run, and the message gives both line numbers.
  MapRun twice({1, 1}, {2, 2}, "chrom G1\nA 0\nB 10\nchrom G1\nC 0\nD 10\n");
  EXPECT_EQ(twice.error_of([&] { twice.read(); }),
            "\nERROR: linkage group name 'G1' appears twice in map file map.txt: lines 1 and 4"
            "\n give each linkage group its own name aborting\n");
  // The file holds only group 1 of the 2 expected.
  MapRun early({1, 1}, {2, 2}, "chrom G1\nA 0\nB 10\n");
  EXPECT_EQ(early.error_of([&] { early.read(); }),
            "\nERROR: map file map.txt ends before linkage group 2 of 2"
            "\n expected a header line (chrom <name>) followed by 2 marker lines aborting\n");
  // With indicQTL 1 and no included group, the run aborts. By contrast, all_out below uses
  // indicQTL 0 and is accepted.
  MapRun none({0}, {2}, "chrom G1\nA 0\nB 10\n", 1);
  EXPECT_EQ(none.error_of([&] { none.read(); }), "\n\nABORTION: No chromosomes available for QTL analysis");
}

TEST(InputReadMap, ExcludedGroupsAreReadButNotStored) {
  // Skip is excluded by indiC 0, Keep holds three markers, and the trailing 'chrom Extra' line is
  // surplus.
  MapRun m({0, 1}, {2, 3}, "chrom Skip\nX 0\nY 5\nchrom Keep\nA 0\nB 10\nC 30\nchrom Extra\n", 0);
  m.read();
  // Only Keep's three markers are stored.
  ASSERT_EQ(m.run.mrkrlcs.size(), 3u);
  EXPECT_EQ(m.run.chr[0].name, "Skip");
  EXPECT_EQ(m.run.chr[0].first_marker, -1);
  EXPECT_DOUBLE_EQ(m.run.chr[0].prior_mass, 0.0);
  EXPECT_DOUBLE_EQ(m.run.mrkrlcs[0].genome_pos, 200.0);  // group number counts excluded groups
  // C at 30 cM in group 2 gives 200 + 0.3.
  EXPECT_DOUBLE_EQ(m.run.mrkrlcs[2].genome_pos, 200.3);
  // The average covers Keep's intervals only: (0.1 + 0.2) / 2 = 0.15.
  EXPECT_NEAR(m.summary[0], 0.15, 1e-12);
  EXPECT_NE(m.out.str().find("  1   chromosome , average distance  15.00 cM"), std::string::npos);
  // Lines after the last expected group cause only a warning.
  EXPECT_NE(m.out.str().find("WARNING: 1 lines after the last linkage group in map.txt are ignored"),
            std::string::npos);

  MapRun all_out({0}, {2}, "chrom G1\nA 0\nB 10\n", 0);
  // All groups excluded with indicQTL 0 gives no error and a genome length of 0.
  EXPECT_EQ(all_out.error_of([&] { all_out.read(); }), "");
  EXPECT_DOUBLE_EQ(all_out.run.par.genome_length, 0.0);
}

TEST(InputReadMap, WeightsShapeThePriorMass) {
  // Inner weight 0 excludes the marker; its interval keeps the weight of the
  // marker before it. Weight 2 doubles the density right of the marker.
  MapRun m({1}, {5}, "chrom G1\nA 0\nB 10 2\nC 20 0\nD 30\nE 40\n");
  m.read();
  const auto& mk = m.run.mrkrlcs;
  // Weight 0 on inner marker C excludes that marker alone.
  EXPECT_EQ(mk[2].excluded, 1);
  EXPECT_EQ(mk[1].excluded + mk[3].excluded, 0);
  // Unnormalised: 0.1*1 + 0.1*2 + 0.1*2 (C takes B's weight) + 0.1*1 = 0.6.
  EXPECT_NE(m.out.str().find("Total unnormalized prior mass QTL locations 0.60000"), std::string::npos);
  // Each weight is divided by the unnormalised total of 0.6, so the interval masses add up to 1.
  EXPECT_NEAR(mk[0].map_weight, 1 / 0.6, 1e-12);
  EXPECT_NEAR(mk[1].map_weight, 2 / 0.6, 1e-12);
  EXPECT_NEAR(mk[2].map_weight, 2 / 0.6, 1e-12);
  EXPECT_NEAR(mk[3].map_weight, 1 / 0.6, 1e-12);
  EXPECT_DOUBLE_EQ(mk[4].map_weight, 1.0);  // last marker: no interval, not normalised
  // The single group takes the whole prior mass.
  EXPECT_NEAR(m.run.chr[0].prior_mass, 1.0, 1e-12);
  EXPECT_NE(m.out.str().find("\nExcluded: 3 C\n NOTE:\nExclusion done by NON-informative marker scores"),
            std::string::npos);
}

TEST(InputReadMap, PriorMassSplitsOverGroupsByLength) {
  MapRun m({1, 1}, {2, 3}, "chrom A\na1 0\na2 100\nchrom B\nb1 0\nb2 100\nb3 300\n");
  m.read();
  // Lengths of 1 and 3 Morgan split the mass 1/4 and 3/4.
  EXPECT_NEAR(m.run.chr[0].prior_mass, 0.25, 1e-12);
  EXPECT_NEAR(m.run.chr[1].prior_mass, 0.75, 1e-12);
  EXPECT_NEAR(m.summary[0], 4.0 / 3.0, 1e-12);  // intervals of 1, 1 and 2 Morgan
}

TEST(InputWindowSamplingMap, TableAndCheckLog) {
  TestRun t;
  // With maximQTL 2, WindowSamplingMap also writes check.log.
  t.run.par.maximQTL = 2;
  const double summary[2] = {0.1, 9};
  WindowSamplingMap(t.run, summary);
  // Fourteen entries. The log pairs twinv[k] as P(twin) with twinv[k+7] as twin, for example 0.30
  // with 0.0200.
  const double expect[14] = {0.3, 0.3, 0.2, 0.1, 0.1, 0, 0, 0.02, 0.03, 0.05, 0.1, 0.2, 0, 0};
  for (int k = 0; k < 14; ++k) EXPECT_NEAR(t.run.twinv[k], expect[k], 1e-15) << k;
  const std::string log = t.dir.read("check.log");
  // rfind at 0 checks that the log begins with the heading and the first row.
  EXPECT_EQ(log.rfind("\n\nWINDOWS SAMPLING QTL MAP POSITION\nP(twin)    0.30\ttwin    0.0200", 0), 0u);
  // Rows with zero probability are printed too.
  EXPECT_NE(log.find("\nP(twin)    0.00\ttwin    0.0000"), std::string::npos);

  TestRun quiet;  // maximQTL 0: table only
  WindowSamplingMap(quiet.run, summary);
  // No check.log is created in this case.
  EXPECT_FALSE(quiet.dir.exists("check.log"));
}

}  // namespace
}  // namespace morvane::testing
