// The input checks on whole runs: marker checks with the cleaned data file
// that later runs prefer, and a data file whose children precede their
// parents.
#include <algorithm>
#include <random>
#include <set>

#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The data lines of a data file (comments and blank lines left out) as words.
std::vector<std::vector<std::string>> DataRows(const std::string& path) { return SampleRows(path); }

TEST(EndToEndMarkers, CheckedOnceThenTheCleanedDataFileIsUsed) {
  ExampleRun run("start");
  // A scoring error: EF01, a seedling of Elstar (3/1 at M1_01) x Fiesta (2/4),
  // scored 1/1.
  const std::string good = "EF01     Elstar   Fiesta    2  24.44   6.73   3 2 ";
  const std::string bad = "EF01     Elstar   Fiesta    2  24.44   6.73   1 1 ";
  const std::string data = ReadFile(run.file("seedlings.dat"));
  ASSERT_NE(data.find(good), std::string::npos);
  WriteFile(run.file("seedlings.dat"), Replace(data, good, bad));

  const ExampleRun::Result first = run.Morvane();
  ExpectRunToTheEnd(first, run);
  EXPECT_TRUE(InOrder(first.console, {"MARKER SEGREGATION CHECK", "Deletion of erroneous marker genotypes",
                                      "Cleaned Marker data written to file " + run.file("CMseedlings.dat") + "\n",
                                      "START  MARKOV  CHAIN"}));
  // The report holds the deleted genotype and nothing else.
  const std::string consistency = ReadFile(run.file("mconsistency.csv"));
  EXPECT_TRUE(InOrder(consistency, {"\nmarker,,,,,,,,,M1_01,M1_02,M1_03,M1_04,M2_01,M2_02,M2_03\n",
                                    "\nSUM({[#),1,,,,,,,,1,0,0,0,0,0,0\n", "\nEF01,1,1,0,0,0,0,0,0,{,.,.,.,.,.,.\n"}));
  // The cleaned data file is the data file with that genotype missing.
  std::vector<std::vector<std::string>> expected = DataRows(run.file("seedlings.dat"));
  ASSERT_EQ(expected.size(), 28u);
  ASSERT_EQ(expected[4][1], "EF01");
  expected[4][7] = expected[4][8] = "-";
  EXPECT_EQ(DataRows(run.file("CMseedlings.dat")), expected);

  // A second run takes the cleaned file and checks nothing again: no new
  // error, the consistency report stays as it was; the marker log starts anew
  // and the first run's log is kept one generation back.
  const std::string log = ReadFile(run.file("marker.log"));
  const ExampleRun::Result second = run.Morvane();
  ExpectRunToTheEnd(second, run);
  EXPECT_NE(second.console.find("File CMseedlings.dat also found: overrules initial file seedlings.dat!"),
            std::string::npos);
  for (const char* mark : {"MARKER SEGREGATION CHECK", "Deletion of erroneous", "putative segregation errors",
                           "Cleaned Marker data written"})
    EXPECT_EQ(second.console.find(mark), std::string::npos) << mark;
  EXPECT_EQ(ReadFile(run.file("mconsistency.csv")), consistency);
  EXPECT_EQ(ReadFile(run.file("marker.log.1")), log);
  EXPECT_EQ(ReadFile(run.file("marker.log")).find("Realised deletion"), std::string::npos);

  // The user corrects the data file: the cleaned copy of the old version is
  // ignored with one line saying why, the corrected data are checked (no
  // error left) and a new copy is written, which the next run takes.
  WriteFile(run.file("seedlings.dat"), data);
  const ExampleRun::Result corrected = run.Morvane();
  ExpectRunToTheEnd(corrected, run);
  EXPECT_TRUE(InOrder(corrected.console,
                      {"\nWARNING: CMseedlings.dat ignored: it was written from another version of seedlings.dat"
                       " (size or checksum differ); reading seedlings.dat",
                       "MARKER SEGREGATION CHECK", "Cleaned Marker data written"}));
  EXPECT_EQ(corrected.console.find("Deletion of erroneous"), std::string::npos);
  EXPECT_EQ(corrected.console.find("overrules initial file"), std::string::npos);
  EXPECT_EQ(DataRows(run.file("CMseedlings.dat")), DataRows(run.file("seedlings.dat")));
  const ExampleRun::Result fourth = run.Morvane();
  EXPECT_NE(fourth.console.find("File CMseedlings.dat also found: overrules initial file seedlings.dat!"),
            std::string::npos);

  // Checked as a data file of its own, the cleaned data hold no error at all.
  ExampleRun clean("start");
  fs::copy_file(run.file("CMseedlings.dat"), clean.file("clean.dat"));
  clean.Set("datafile", "clean.dat");
  const ExampleRun::Result third = clean.Morvane();
  ExpectRunToTheEnd(third, clean);
  EXPECT_NE(third.console.find("MARKER SEGREGATION CHECK"), std::string::npos);
  EXPECT_EQ(third.console.find("Deletion of erroneous"), std::string::npos);
  EXPECT_TRUE(InOrder(ReadFile(clean.file("mconsistency.csv")),
                      {"\nSUM({[#),0,,,,,,,,0,0,0,0,0,0,0\n", "\nSUM(}/),,,,,,,0,,0,0,0,0,0,0,0\n"}));
}

TEST(EndToEndPedigree, ShuffledDataFileIsReadInSortedOrder) {
  ExampleRun run("nuisance");
  run.Set("length", "1000");
  std::string comments;
  std::vector<std::string> lines;
  for (const std::string& line : Lines(ReadFile(run.file("nuisance.dat"))))
    if (line.empty() || line[0] == ';')
      comments += line + "\n";
    else
      lines.push_back(line);
  std::mt19937 shuffle_rng(20240611);
  std::shuffle(lines.begin(), lines.end(), shuffle_rng);
  std::string shuffled = comments;
  for (const std::string& line : lines) shuffled += line + "\n";
  WriteFile(run.file("nuisance.dat"), shuffled);

  const ExampleRun::Result first = run.Morvane();
  ASSERT_EQ(first.status, 0) << first.console;
  EXPECT_NE(first.console.find("\nPedigree was NOT sorted: Sorted pedigree in file 'morvane.sort'"), std::string::npos);
  const std::string log = ReadFile(run.file("pedsort.log"));
  EXPECT_TRUE(InOrder(log, {"\nWARNING: 1st parent(", "\n\nAFTER sorting:"}));

  // The sorted file: the same plants, every parent on a line before its children.
  const std::vector<std::vector<std::string>> sorted = DataRows(run.file("morvane.sort"));
  std::multiset<std::vector<std::string>> expected, got(sorted.begin(), sorted.end());
  for (const std::string& line : lines) expected.insert(Words(line));
  EXPECT_EQ(got, expected);
  std::set<std::string> seen;
  for (const std::vector<std::string>& row : sorted) {
    ASSERT_GE(row.size(), 4u);
    for (size_t p : {2, 3})
      EXPECT_TRUE(row[p] == "0" || seen.count(row[p])) << row[1] << " before its parent " << row[p];
    seen.insert(row[1]);
  }

  // A run on the sorted file finds it in order and, from the same seed line,
  // samples exactly as the first run: that one read its plants in this order.
  ExampleRun again("nuisance");
  again.Set("length", "1000");
  fs::copy_file(run.file("morvane.sort"), again.file("morvane.sort"));
  again.Set("datafile", "morvane.sort");
  const ExampleRun::Result second = again.Morvane();
  ASSERT_EQ(second.status, 0) << second.console;
  EXPECT_NE(second.console.find("\nPedigree sorted OK"), std::string::npos);
  EXPECT_EQ(second.console.find("Pedigree was NOT sorted"), std::string::npos);
  EXPECT_TRUE(SameText(ReadFile(again.file("genpar.out")), ReadFile(run.file("genpar.out"))));
  EXPECT_TRUE(SameText(ReadFile(again.file("nui2.out")), ReadFile(run.file("nui2.out"))));
}

}  // namespace
}  // namespace morvane::e2e
