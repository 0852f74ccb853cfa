// The standalone post-processor on a finished run: the same report and files
// as the stage Morvane ran in-process, and its stop on a damaged sample file.
#include "e2e_fixture.h"
#include "numlib/format.h"

namespace morvane::e2e {
namespace {

const std::string kStars = std::string(78, '*');

// The post-processing report: from the stage's start banner to its finish
// banner, time stamps masked. What follows (Morvane's 79 dashes, the
// standalone program's 80) is checked apart.
std::string TallyraReport(const std::string& console) {
  const size_t from = console.find("\n" + kStars + "\nSTART: ");
  const size_t finish = console.rfind("\nFINISH: ");
  if (from == std::string::npos || finish == std::string::npos || finish < from) return "<no report>";
  const size_t to = console.find(kStars + "\n", finish);
  if (to == std::string::npos) return "<no finish banner>";
  return MaskTimes(console.substr(from, to + kStars.size() + 1 - from));
}

// One finished run of the shortened nuisance example.
class EndToEndTallyra : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.Set("length", "1000");
    morvane_ = run_.Morvane();
    ASSERT_EQ(morvane_.status, 0) << morvane_.console;
  }
  ExampleRun run_{"nuisance"};
  ExampleRun::Result morvane_;
};

TEST_F(EndToEndTallyra, RerunReproducesTheReportAndFiles) {
  const std::map<std::string, std::string> before = run_.Snapshot();
  for (const char* name : {"VC.gch", "VCp.asc"}) EXPECT_TRUE(before.count(name)) << name;

  const ExampleRun::Result tallyra = run_.Tallyra("-d " + run_.dir());
  ASSERT_EQ(tallyra.status, 0) << tallyra.console;
  const std::string report = TallyraReport(morvane_.console);
  ASSERT_NE(report.find("\nTallyra\n"), std::string::npos) << report;
  EXPECT_TRUE(SameText(TallyraReport(tallyra.console), report));
  EXPECT_EQ(tallyra.console.substr(tallyra.console.size() - 82), strfmt("\n%s\n", std::string(80, '-').c_str()));
  EXPECT_EQ(morvane_.console.substr(morvane_.console.size() - 81), strfmt("\n%s\n", std::string(79, '-').c_str()));

  // Every file is rewritten with the same bytes (the report's time rows
  // aside), and no file is added.
  const std::map<std::string, std::string> after = run_.Snapshot();
  ASSERT_EQ(after.size(), before.size());
  const std::regex time_row("\n(Starting|Completion) time,[^\n]*");
  for (const auto& [name, text] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(SameText(std::regex_replace(after.at(name), time_row, ""), std::regex_replace(text, time_row, "")))
        << name;
  }
}

// A QTL run (the marker example, up to three QTL): the standalone program
// rewrites every QTL result file with the same bytes.
TEST(EndToEndTallyraQtl, RerunOfAQtlRunReproducesItsFiles) {
  ExampleRun run("start");
  run.Set("length", "1000");
  const ExampleRun::Result morvane = run.Morvane();
  ASSERT_EQ(morvane.status, 0) << morvane.console;
  const std::map<std::string, std::string> before = run.Snapshot();
  for (const char* name : {"iqtl.out", "NQTL_BayesFac.csv", "NQTL_PostProb.csv", "MQTRegions.new", "QTLintensity.svg",
                           "NQTL.svg"})
    EXPECT_TRUE(before.count(name)) << name;
  const ExampleRun::Result tallyra = run.Tallyra("-d " + run.dir());
  ASSERT_EQ(tallyra.status, 0) << tallyra.console;
  // The same bytes, the report's time rows aside.
  const std::map<std::string, std::string> after = run.Snapshot();
  ASSERT_EQ(after.size(), before.size());
  const std::regex time_row("\n(Starting|Completion) time,[^\n]*");
  for (const auto& [name, text] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(SameText(std::regex_replace(after.at(name), time_row, ""), std::regex_replace(text, time_row, "")))
        << name;
  }
}

TEST_F(EndToEndTallyra, DamagedSampleFileStops) {
  const std::string genpar = run_.file("genpar.out");
  const std::string original = ReadFile(genpar);
  // The 50th sample row damaged in one way per case.
  enum class Damage { DropLast, NoNumber, LongToken, SwapWithNext, EndlessLine };
  const std::string long_token = "x" + std::string(5000, '7');
  int line_of_row50 = 0;  // line of the file that holds the 50th sample row
  std::string iter50, iter51;
  auto damaged = [&](Damage d) {
    std::vector<std::string> lines = Lines(original);
    int row = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      std::string& l = lines[k];
      if (l.empty() || l[0] == ';' || Words(l).empty() || ++row != 50) continue;
      line_of_row50 = static_cast<int>(k) + 1;
      iter50 = Words(l)[0];
      iter51 = Words(lines[k + 1])[0];
      if (d == Damage::DropLast) l = l.substr(0, l.find_last_not_of(' ', l.find_last_of(' ')) + 1);
      if (d == Damage::NoNumber) l.replace(l.find_last_of(' ') + 1, std::string::npos, "x1.5");
      if (d == Damage::LongToken) l.replace(l.find_last_of(' ') + 1, std::string::npos, long_token);
      if (d == Damage::SwapWithNext) std::swap(l, lines[k + 1]);
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // A last line that never ends, past the longest line a reader takes.
    if (d == Damage::EndlessLine) text += std::string((size_t{64} << 20) + 10, '1');
    return text;
  };
  const size_t columns = SampleRows(genpar).front().size();
  damaged(Damage::NoNumber);
  const int lines_in_file = static_cast<int>(Lines(original).size());
  struct Case {
    const char* name;
    Damage damage;
    std::string message;
  };
  const std::string head = "\nERROR in reading file " + genpar;
  const std::vector<Case> cases = {
      {"row with a column missing", Damage::DropLast,
       head + "\ninconsistent no. of columns (" + std::to_string(columns - 1) +
           ")at row 50\nexpected no. of columns = " + std::to_string(columns) + "\n\nAborting Tallyra"},
      {"item that is no number", Damage::NoNumber,
       head + strfmt("\nitem 'x1.5' at line %d, column %d", line_of_row50, static_cast<int>(columns)) +
           " is not a number\n\nAborting Tallyra"},
      // A long item is cut in the message.
      {"long item that is no number", Damage::LongToken,
       head + "\nitem '" + long_token.substr(0, 40) +
           strfmt("...' at line %d, column %d", line_of_row50, static_cast<int>(columns)) +
           " is not a number\n\nAborting Tallyra"},
      {"rows out of order", Damage::SwapWithNext,
       head + "\niteration " + iter50 + " at sample row 51 does not exceed the iteration " + iter51 +
           " before it (rows must be in the order of the chain)"},
      {"line without end", Damage::EndlessLine,
       head + strfmt("\nline %d is longer than 64 MB", lines_in_file + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(genpar, damaged(c.damage));
    const ExampleRun::Result r = run_.Tallyra("-d " + run_.dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console.substr(0, 5000);
    EXPECT_EQ(r.console.find(long_token), std::string::npos);
    EXPECT_EQ(r.console.find("FINISH: "), std::string::npos);
  }
}

// A full disk while the results are written (a file-size limit stands in
// for it): the run stops with status 1 and names the file, prints no
// FINISH, and every earlier result file is kept whole, with no temporary
// file left beside it.
TEST_F(EndToEndTallyra, WriteFailureStopsAndKeepsTheEarlierFiles) {
  const std::map<std::string, std::string> before = run_.Snapshot();
  const std::string out = run_.file("../tallyra_console.txt"), code = run_.file("../tallyra_status.txt");
  // The limit (in blocks of 1,024 bytes) holds for the program only: its
  // console goes through a pipe to a process without it. SIGXFSZ is
  // ignored, so a write past the limit fails with EFBIG instead of killing.
  const std::string command = "cd '" + run_.dir() + "' && ( trap '' XFSZ; ulimit -f 4; '" + TALLYRA_BINARY + "' -d '" +
                              run_.dir() + "'; echo $? > '" + code + "' ) 2>&1 | cat > '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string console = ReadFile(out);
  EXPECT_EQ(ReadFile(code), "1\n") << console;
  const size_t at = console.find("Cannot write '" + run_.dir() + "/");
  ASSERT_NE(at, std::string::npos) << console;
  EXPECT_NE(console.find("': File too large", at), std::string::npos) << console;
  EXPECT_EQ(console.find("\nFINISH: "), std::string::npos) << console;
  // Each result file is either the earlier one or this run's, whole (the
  // rerun writes the same bytes but for the time rows); no temporary file
  // is left beside them.
  const std::map<std::string, std::string> after = run_.Snapshot();
  EXPECT_EQ(after.size(), before.size());
  const std::regex time_row("\n(Starting|Completion) time,[^\n]*");
  for (const auto& [name, text] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(SameText(std::regex_replace(after.at(name), time_row, ""), std::regex_replace(text, time_row, "")))
        << name;
  }
}

// Samples are read only with the parameters of the run that wrote them: an
// edited parameter file (other trait names, another model) stops Tallyra
// with what differs, instead of reporting the samples under its names.
TEST_F(EndToEndTallyra, SamplesOfAnotherRunAreRefused) {
  ASSERT_TRUE(fs::exists(run_.file("samples.stamp")));
  const std::string par = ReadFile(run_.par());
  struct Case {
    const char* keyword;
    const char* value;
    const char* message;  // "" when the samples still belong to the parameters
  };
  const Case cases[] = {
      {"namesT", "grain height", "written by a run with traits 'yield height', but morvane.par now gives 'grain height'"},
      {"indiT", "1 0", "written by a run with traits 'yield height', but morvane.par now gives 'yield'"},
      {"indicTIM", "1", "written by a run with indicTIM '0', but morvane.par now gives '1'"},
      {"TprobMQTR", "0.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    WriteFile(run_.par(), par);
    run_.Set(c.keyword, c.value);
    const ExampleRun::Result r = run_.Tallyra("-d " + run_.dir());
    if (*c.message == '\0') {
      EXPECT_EQ(r.status, 0) << r.console;
    } else {
      EXPECT_EQ(r.status, 1) << r.console;
      EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    }
  }
}

// A sample file name that is a symbolic link to itself: the run stops with
// the path and the reason, not with an uncaught exception.
TEST_F(EndToEndTallyra, LoopingSymbolicLinkIsNamed) {
  run_.Set("indicTIM", "1");  // so that the infinitesimal model's samples are looked for
  fs::remove(run_.file("samples.stamp"));  // as after a run without the stamp, which had no such model
  std::filesystem::create_symlink("tim.out", run_.file("tim.out"));
  const ExampleRun::Result r = run_.Tallyra("-d " + run_.dir());
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_NE(r.console.find("ERROR: cannot use '"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("tim.out': Too many levels of symbolic links"), std::string::npos) << r.console;
}

}  // namespace
}  // namespace morvane::e2e
