// The common mistakes in data and map files stop the run with a message that
// names the fix, and a run that stops before its chain leaves the parameter
// file byte for byte as the user wrote it (no seed line appended).
#include "driver_fixture.h"
#include "input/input.h"

namespace morvane::testing {
namespace {

struct InputCase {
  const char* name;
  std::string data;                    // data file (kDataFile when empty)
  std::string map;                     // map file (kMapFile when empty)
  std::vector<std::string> fragments;  // parts of the message, in order
  ParFile par = ParFile();
};

// kDataFile with one line replaced.
std::string DataWith(const std::string& from, const std::string& to) { return ReplaceAll(kDataFile, from, to); }

TEST(DriverInputErrors, NameTheFixAndLeaveTheParameterFileAlone) {
  const std::vector<InputCase> cases = {
      {"a marker with one score",
       DataWith("1 B 0 0 2 11.5 3.1   2 2  1 2   A A  2 2", "1 B 0 0 2 11.5 3.1   2 2  1 2   A A  2"),
       "",
       {"wrong number of columns in file test.dat, line 3", "14 items; 15 are expected: 4 + ncolN 1 + ncolT 2 + 2 x 4",
        "(two scores per marker)", "every marker takes two scores"}},
      {"a decimal comma", DataWith("10.5 3.2", "10,5 3.2"), "", {"line 2", "'10,5' looks like a number with a decimal comma", "write 10.5"}},
      {"a name with a blank", DataWith("1 A 0 0", "1 Red Delicious 0 0"), "",
       {"line 2", "16 items; 15 are expected", "Is a name written with a blank", "Red_Delicious"}},
      {"names in literal quotes", DataWith("1 A 0 0", "1 \"A\" \"0\" \"0\""), "",
       {"line 2 of test.dat: \"A\" is written in quotes", "quote = FALSE"}},
      {"a header row", "cohort name p1 p2 block yield height a b c d e f g h\n" + std::string(kDataFile), "",
       {"line 1 of test.dat: the cohort code 'cohort' is not a whole number", "header row? Comment it out with ';'"}},
      {"a parent without a line", DataWith("2 C A B", "2 C A Bx"), "",
       {"2nd parent Bx", "no line of the file is plant Bx", "Every parent needs a line of its own"}},
      {"a map without a group line", "", "m1 0.0\nm2 10.0\ngroup 2\nm3 0.0\nm4 20.0\n",
       {"incorrect name in mapfile: m1", "line 1 of test.map: a linkage group starts with a line 'group <name>' (or"
        " 'chrom <name>')"}},
      {"a map without a group line, markers with weights", "", "m1 0.0 1\nm2 10.0 1\ngroup 2\nm3 0.0\nm4 20.0\n",
       {"error number of columns in test.map: 3 vs. 2", "line 1 of test.map: a linkage group starts with a line"
        " 'group <name>'"}},
      {"a map position with a decimal comma", "", "group 1\nm1 0.0\nm2 10,5\ngroup 2\nm3 0.0\nm4 20.0\n",
       {"line 3 of test.map: position '10,5' has a decimal comma", "write 10.5"}},
      {"a required keyword missing", "", "", {"pattern length", "not in file"}, ParFile().remove("length")},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    DriverFiles dir(c.par, c.data.empty() ? kDataFile : c.data);
    if (!c.map.empty()) WriteFile(dir.file("test.map"), c.map);
    const std::string before = ReadFile(dir.par_path());
    Session session(dir.path());
    const Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
    EXPECT_EQ(out.status, 1);
    size_t at = 0;
    for (const std::string& f : c.fragments) {
      const size_t next = out.message.find(f, at);
      EXPECT_NE(next, std::string::npos) << "missing: " << f << "\nin: " << out.message;
      if (next != std::string::npos) at = next + f.size();
    }
    EXPECT_EQ(ReadFile(dir.par_path()), before);
  }
}

// "NA", as R writes a missing value, is a missing marker score.
TEST(DriverInputErrors, NAIsAMissingMarkerScore) {
  DriverFiles dir(ParFile(), DataWith("1 B 0 0 2 11.5 3.1   2 2", "1 B 0 0 2 11.5 3.1   NA NA"));
  Session session(dir.path());
  const Outcome out = session.Do([](morvane::Run& run) {
    InitGlobalVariables(run);
    double summary[2];
    ReadMap(run, summary);
    ReadIndividuals(run);
  });
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_EQ(session.run().mrkrlcs[0].allele1[1], 0);
  EXPECT_EQ(session.run().mrkrlcs[0].allele2[1], 0);
}

// The seed for the next run is announced before the chain and appended only
// as the chain starts: a run without a chain (viewer export only) leaves the
// parameter file as it was.
TEST(DriverInputErrors, NoChainNoSeedLine) {
  DriverFiles dir(ParFile().add("sibgramV 2"), kRunDataFile);
  const std::string before = ReadFile(dir.par_path());
  Session session(dir.path());
  const Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_NE(out.console.find("seed for the next run: "), std::string::npos);
  EXPECT_EQ(out.console.find("seed written to"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.par_path()), before);
}

}  // namespace
}  // namespace morvane::testing

namespace morvane::testing {
namespace {

// The marker reports are written before the chain, and so before the seed
// line is appended: the run summary still links them as this run's files.
TEST(DriverSeedLine, SummaryLinksTheReportsWrittenBeforeTheChain) {
  DriverFiles dir(ParFile(), kRunDataFile);
  Session session(dir.path());
  const Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
  ASSERT_EQ(out.status, 0) << out.message;
  const std::string summary = ReadFile(dir.file("morVANE.xml"));
  EXPECT_NE(summary.find("marker.log"), std::string::npos);
  EXPECT_NE(summary.find("mconsistency.csv"), std::string::npos);
  EXPECT_GT(std::filesystem::last_write_time(dir.par_path()), std::filesystem::last_write_time(dir.file("mconsistency.csv")));
}

}  // namespace
}  // namespace morvane::testing
