// The run sequence, the seed renewal, the command line and the templates.
#include <sys/wait.h>

#include <cstdlib>
#include <regex>

#include "driver/templates.h"
#include "driver/chain.h"
#include "driver_fixture.h"
#include "numlib/run_lock.h"
#include "../support/xml_check.h"
#include "numlib/format.h"
#include "numlib/random.h"

namespace morvane::testing {
namespace {

// The seed lines of a parameter file, in order.
std::vector<long long> SeedLines(const std::string& text) {
  // A generated seed line is "seed", exactly 16 spaces, the value, then "  ; generated: " and a
  // stamp; a hand-written "seed 4711" has only one space and is skipped.
  static const std::regex line("seed {16}(-?[0-9]+) *  ; generated: .+");
  std::vector<long long> seeds;
  std::istringstream in(text);
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, line)) seeds.push_back(std::stoll(m[1]));
  return seeds;
}

// Gives the seed that a run which read this seed should append: SeedRun on a fresh generator
// returns it, so the tests can predict the value without running a chain.
long long NextSeed(long long seed) {
  Rng rng;
  return SeedRun(rng, seed);
}

// A whole run must finish with status 0, leave the parameter file as it was and append exactly one
// generated seed line derived from the seed it read, 4711.
TEST(DriverRunSequence, RunsToTheEndAndAppendsTheNextSeed) {
  DriverFiles dir(WholeRun(), kRunDataFile);
  const std::string before = ReadFile(dir.par_path());
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { EXPECT_EQ(RunMorvane(run), 0); });
  ASSERT_EQ(out.status, 0) << out.message;

  const std::string after = ReadFile(dir.par_path());
  // The old text must remain an unchanged prefix: the renewal appends and never rewrites.
  ASSERT_EQ(after.substr(0, before.size()), before);
  const std::vector<long long> seeds = SeedLines(after.substr(before.size()));
  ASSERT_EQ(seeds.size(), 1u) << after.substr(before.size());
  EXPECT_EQ(seeds[0], NextSeed(4711));
  EXPECT_EQ(session.run().iseed, seeds[0]);

  // The generator goes on from the seed that was read, not from the new one
  // (looked at right after the seed renewal: the chain draws from it later).
  {
    // Stopped right after NewSeed, the generator must give the same first draw as one seeded from
    // 4711 by SeedRun, so writing the new seed does not reseed this run's draws.
    DriverFiles fresh(WholeRun(), kRunDataFile);
    Session start(fresh.path());
    ASSERT_EQ(start.Do([](morvane::Run& run) {
                     InitGlobalVariables(run);
                     NewSeed(run);
                   }).status,
              0);
    Rng expected;
    SeedRun(expected, 4711);
    EXPECT_EQ(start.run().rng.genrand_int32(), expected.genrand_int32());
  }

  // The console names the parameter file and gives the new seed right-aligned in 20 columns.
  EXPECT_NE(out.console.find(strfmt("\nseed written to '%s' (use next run)  :%20lld", dir.par_path().c_str(), seeds[0])),
            std::string::npos);
  // The steps in their order.
  size_t at = 0;
  // Each mark is searched for from where the previous one was found, so the console must show the
  // steps in this order; a missing or swapped step fails here.
  for (const char* mark : {"\nMorvane\n", "Disclaimer Morvane", "EFFECTIVE CONTENT PARAMETER FILE",
                           "INTERPRETATION PARAMETER VARIABLES", "lines in datafile", "DYNAMIC MEMORY ALLOCATION",
                           "\nDATA FILE\n", "MAP FILE - LINKAGE GROUPS", "MCMC PARAMETERS", "SEED PARAMETERS",
                           "START  MARKOV  CHAIN", "\nstarted  ", "\nfinished ", "\nTallyra\n"}) {
    const size_t next = out.console.find(mark, at);
    ASSERT_NE(next, std::string::npos) << mark;
    at = next;
  }
  // The report closes with a line feed, a 79-dash rule and another line feed: 81 characters.
  EXPECT_EQ(out.console.substr(out.console.size() - 81), "\n" + std::string(79, '-') + "\n");
}

// Without a final line feed, the appended seed would run on into "seed 4711", so the run must
// first add the missing line feed.
TEST(DriverRunSequence, SeedLineStartsOnItsOwnLine) {
  DriverFiles dir(WholeRun(), kRunDataFile);
  std::string text = ReadFile(dir.par_path());
  text.pop_back();  // "seed 4711" without its line feed
  WriteFile(dir.par_path(), text);
  {
    Session session(dir.path());
    ASSERT_EQ(session.Do([](morvane::Run& run) { RunMorvane(run); }).status, 0);
  }
  const std::string after = ReadFile(dir.par_path());
  EXPECT_EQ(after.substr(0, text.size() + 1), text + "\n");
  Session second(dir.path());
  // A second read of the file takes the appended seed rather than 4711, so a later seed line
  // overrides an earlier one.
  ASSERT_EQ(second.Do([](morvane::Run& run) { InitParameters(run); }).status, 0);
  EXPECT_EQ(second.run().iseed, NextSeed(4711));
}

// Appending to a missing file must throw FatalError without creating the file, and a write that
// fails for lack of space must throw too.
TEST(DriverRunSequence, AppendFailsWholeOrNotAtAll) {
  TempDir dir;
  try {
    AppendLineToFile(dir.file("absent.par"), "seed 1\n");
    ADD_FAILURE() << "no error for a missing file";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "\nERROR: cannot append the new seed to parameter file " + dir.file("absent.par") +
                                         "\nAborting Morvane (0.99130,16.FEB.2016)");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.par")));
  if (std::filesystem::exists("/dev/full")) {  // every write fails: no space left
    EXPECT_THROW(AppendLineToFile("/dev/full", "seed 1\n"), FatalError);
  }
}

// The short usage text that the malformed command lines below print.
const char* kUsage =
    "\nUsage: morvane [-d working_directory] [-p parameter_file]\n(morvane --help lists the options and files)\n";

TEST(DriverCommandLine, UsageAndDirectoryErrors) {
  struct Case {
    std::vector<const char*> argv;
    std::string output;
  };
  // Each case returns 1: an unknown option, a bare word, an option with no value, a lone "-", a
  // missing directory, or a thread count that is not an integer from 1 to 1024.
  const std::vector<Case> cases = {
      {{"morvane", "-x", "a"}, kUsage},
      {{"morvane", "trial"}, kUsage},
      {{"morvane", "-d"}, kUsage},
      {{"morvane", "-p", "x.par", "-d"}, kUsage},
      {{"morvane", "-", "x"}, kUsage},
      {{"morvane", "-d", "/nonexistent/morvane/dir"}, "Unable to locate the directory: /nonexistent/morvane/dir\n\n"},
      {{"morvane", "-t", "0"}, "\nThe number of threads (-t) must be an integer from 1 to 1024, not '0'\n"},
      {{"morvane", "-t", "2x"}, "\nThe number of threads (-t) must be an integer from 1 to 1024, not '2x'\n"},
      {{"morvane", "-t"}, kUsage},
  };
  for (const Case& c : cases) {
    std::ostringstream con, err;
    EXPECT_EQ(MorvaneMain(static_cast<int>(c.argv.size()), c.argv.data(), con, err), 1);
    // argv[1] is streamed so a failing case names its first argument.
    EXPECT_EQ(con.str(), c.output) << c.argv[1];
  }
}

// -h, --help and --version in an option position print and end with status
// 0 before anything is read; as the value of -d they name a directory.
TEST(DriverCommandLine, HelpAndVersion) {
  struct Case {
    std::vector<const char*> argv;
    std::string begins;
  } cases[] = {
      {{"morvane", "-h"}, "Usage: morvane [-d working_directory] [-p parameter_file]\n"},
      {{"morvane", "--help"}, "Usage: morvane [-d working_directory] [-p parameter_file]\n"},
      {{"morvane", "-p", "x.par", "--help"}, "Usage: morvane"},
      {{"morvane", "--version"}, "morvane 0.99130 (16.FEB.2016)\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream con, err;
    // Help and version return 0, even when they come after other options such as -p x.par.
    EXPECT_EQ(MorvaneMain(static_cast<int>(c.argv.size()), c.argv.data(), con, err), 0) << c.argv.back();
    EXPECT_EQ(con.str().substr(0, c.begins.size()), c.begins);
    EXPECT_EQ(con.str().back(), '\n');
  }
  const std::string help = MorvaneHelp("morvane");
  // The full help names both options, the files read and written in the directory, and the
  // documentation start page, which must exist under MORVANE_DOCS_DIR.
  for (const char* part : {"-d DIR", "-p FILE", "Reads (in DIR)", "Writes (in DIR)", "genpar.out", "summary.csv",
                           "/docs (start with first-analysis.md)"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  EXPECT_TRUE(std::filesystem::exists(std::string(MORVANE_DOCS_DIR) + "/first-analysis.md"));
  std::ostringstream con, err;
  // After -d, "-h" is taken as a directory name, so the run ends with the missing-directory error
  // and status 1.
  const char* dir_named_h[] = {"morvane", "-d", "-h"};
  EXPECT_EQ(MorvaneMain(3, dir_named_h, con, err), 1);
  EXPECT_EQ(con.str(), "Unable to locate the directory: -h\n\n");
}

// Worked numbers: 100 sweeps in 2 s is 0.02 s each, so the 900 left take 18 s; 10 of 1000000 in
// 100 s leaves 999990 x 10 s = 9999900 s, about 115.7 days, shown truncated as 115 d 17 h.
TEST(DriverChainProgress, SweepsPercentageAndTimeLeft) {
  struct Case {
    long long done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 1000, 0.0, "sweep 0 of 1000 (0%), time left not yet known"},
      {100, 1000, 2.0, "sweep 100 of 1000 (10%), about 18 s left"},
      {250, 1000, 30.0, "sweep 250 of 1000 (25%), about 1 min 30 s left"},
      {1000, 100000, 60.0, "sweep 1000 of 100000 (1%), about 1 h 39 min left"},
      {10, 1000000, 100.0, "sweep 10 of 1000000 (0%), about 115 d 17 h left"},
      {2000, 2000, 12.0, "sweep 2000 of 2000 (100%), done"},
      {900, 1000, 0.1, "sweep 900 of 1000 (90%), less than a second left"},
  };
  // The percentage is truncated too, so 10 of a million is 0%; with no sweeps done there is no
  // estimate, a finished chain says "done", and under a second left has its own wording.
  for (const Case& c : cases) EXPECT_EQ(ProgressLine(c.done, c.total, c.seconds), c.line);
}

// Upper-case options and the longer "-Par" are accepted in place of -d, -p and -t.
TEST(DriverCommandLine, OptionsAndDefaults) {
  morvane::Run run;
  const char* argv[] = {"morvane", "-D", "/data/trial", "-Par", "trial.par", "-T", "3"};
  EXPECT_EQ(run.par.threads_option, 0);
  ParseCommandLine(7, argv, run);
  EXPECT_EQ(run.par.threads_option, 3);
  EXPECT_EQ(run.project_dirF, "/data/trial");
  EXPECT_EQ(run.project_parF, "trial.par");
  // parameter_path joins the directory and a relative file name with "/".
  EXPECT_EQ(run.parameter_path(), "/data/trial/trial.par");

  const char* none[] = {"morvane"};
  // Without -d the directory comes from PWD, so the test sets PWD and then restores or removes it
  // to leave the environment as it was.
  const char* pwd = std::getenv("PWD");
  const std::string saved = pwd ? pwd : "";
  setenv("PWD", "/from/pwd", 1);
  ParseCommandLine(1, none, run);
  EXPECT_EQ(run.project_dirF, "/from/pwd");
  EXPECT_EQ(run.project_parF, "morvane.par");
  if (pwd) setenv("PWD", saved.c_str(), 1);
  else unsetenv("PWD");

  run.project_parF = "/elsewhere/run.par";  // an absolute parameter file stays as given
  EXPECT_EQ(run.parameter_path(), "/elsewhere/run.par");
}

// The built program, as users call it.
int Morvane(const std::string& cd, const std::string& args, const std::string& output) {
  const std::string command = "cd '" + cd + "' && PWD='" + cd + "' '" + MORVANE_BINARY + "' " + args + " > '" +
                              output + "' 2>&1";
  const int status = std::system(command.c_str());
  // Returns the exit status, or -1 when the program did not exit normally, for example when a
  // signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two runs in a row must chain their seeds: the second reads the line the first appended and
// appends the next one.
TEST(DriverProgram, TwoRunsAppendTwoSeeds) {
  DriverFiles dir(WholeRun(), kRunDataFile);
  const std::string out = dir.file("console.txt");
  ASSERT_EQ(Morvane(dir.path(), "", out), 0) << ReadFile(out);
  ASSERT_EQ(Morvane(dir.path(), "", out), 0) << ReadFile(out);
  const std::vector<long long> seeds = SeedLines(ReadFile(dir.par_path()));
  ASSERT_EQ(seeds.size(), 2u);
  EXPECT_EQ(seeds[0], NextSeed(4711));
  EXPECT_EQ(seeds[1], NextSeed(seeds[0]));  // the second run started from the first one's seed
}

// Two runs in one directory would interleave their sample rows: while one
// run holds the directory, a second stops at once and changes nothing.
TEST(DriverProgram, SecondRunInTheSameDirectoryStops) {
  DriverFiles dir(WholeRun(), kRunDataFile);
  const std::string out = dir.file("console.txt");
  const std::string before = ReadFile(dir.par_path());
  {
    // The lock is held by this test process, so the blocked run must report this process's id;
    // leaving the scope releases the lock.
    RunDirLock first(dir.path(), "Morvane");
    EXPECT_EQ(Morvane(dir.path(), "", out), 1);
    const std::string console = ReadFile(out);
    EXPECT_NE(console.find("\nERROR: another run is using directory " + dir.path() + " (Morvane, process " +
                           std::to_string(::getpid()) + ")"),
              std::string::npos)
        << console;
    EXPECT_EQ(ReadFile(dir.par_path()), before);  // no seed line appended
    EXPECT_FALSE(std::filesystem::exists(dir.file("genpar.out")));
  }
  EXPECT_EQ(Morvane(dir.path(), "", out), 0) << ReadFile(out);  // free again once the first run ends
}

// A chain that ran to its end with fewer samples than the post-processing
// needs is a complete run: status 0 and a message that says what to change.
TEST(DriverProgram, ShortChainEndsWithStatusZeroAndSaysHowToGetMoreSamples) {
  // length 500 with thinning 10 keeps 500 / 10 = 50 samples, below the 100 the post-processing
  // needs.
  DriverFiles dir(WholeRun().set("length", "length 500"), kRunDataFile);
  const std::string out = dir.file("console.txt");
  ASSERT_EQ(Morvane(dir.path(), "", out), 0) << ReadFile(out);
  const std::string console = ReadFile(out);
  EXPECT_NE(console.find("\nInsufficient number of samples to allow statistical inferences"
                         "\nThe chain kept 50 samples; the post-processing needs at least 100."
                         "\nFor more samples raise 'length' or lower 'thinning' in the parameter file (now length 500"
                         " and thinning 10 keep 50 samples)."),
            std::string::npos)
      << console;
  // This is not reported as an early termination, and the chain's own output is still written.
  EXPECT_EQ(console.find("Early termination"), std::string::npos);
  EXPECT_EQ(console.find("START: "), std::string::npos);  // no post-processing
  EXPECT_TRUE(std::filesystem::exists(dir.file("genpar.out")));
}

// A console report written to a full device is lost: the run says so on
// standard error and ends with status 1.
TEST(DriverProgram, ConsoleOnAFullDeviceIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  DriverFiles dir(WholeRun(), kRunDataFile);
  const std::string err = dir.file("stderr.txt");
  // Standard output goes to a device where every write fails, while standard error goes to a file
  // so the failure message can be read.
  const std::string command = "cd '" + dir.path() + "' && PWD='" + dir.path() + "' '" + MORVANE_BINARY +
                              "' > /dev/full 2> '" + err + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(err).find("ERROR: the console report could not be written"), std::string::npos)
      << ReadFile(err);
}

// A rerun that keeps no sample reports that, never the earlier run's samples
// left in the directory.
TEST(DriverProgram, RunWithoutSamplesDoesNotReportAnEarlierRunsSamples) {
  // The first run leaves samples behind; appending "length 5" then overrides the length for the
  // rerun, and with thinning 10 it keeps no sample.
  DriverFiles dir(WholeRun(), kRunDataFile);
  const std::string out = dir.file("console.txt");
  ASSERT_EQ(Morvane(dir.path(), "", out), 0) << ReadFile(out);
  ASSERT_TRUE(std::filesystem::exists(dir.file("genpar.out")));
  WriteFile(dir.par_path(), ReadFile(dir.par_path()) + "length 5\n");
  ASSERT_EQ(Morvane(dir.path(), "", out), 0) << ReadFile(out);
  const std::string console = ReadFile(out);
  EXPECT_NE(console.find("\nInsufficient number of samples to allow statistical inferences"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("START: "), std::string::npos);  // no post-processing
  // The earlier run's result files must be gone, so nothing from that run is reported as this
  // run's output.
  EXPECT_FALSE(std::filesystem::exists(dir.file("genpar.out")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nui2.out")));
}

// The directory is given relative to its parent and the parameter file by name; then each failure
// path is checked in turn.
TEST(DriverProgram, OptionsRelativeDirectoryAndErrors) {
  DriverFiles dir(WholeRun(), kRunDataFile);
  std::filesystem::rename(dir.par_path(), dir.file("other.par"));
  const std::string parent = std::filesystem::path(dir.path()).parent_path().string();
  const std::string name = std::filesystem::path(dir.path()).filename().string();
  const std::string out = dir.file("console.txt");

  // The run succeeds from the parent directory and appends its seed to other.par.
  EXPECT_EQ(Morvane(parent, "-d " + name + " -p other.par", out), 0) << ReadFile(out);
  EXPECT_EQ(SeedLines(ReadFile(dir.file("other.par"))).size(), 1u);

  EXPECT_EQ(Morvane(parent, "-d " + name, out), 1);  // morvane.par is missing: templates
  EXPECT_NE(ReadFile(out).find("ERROR! Cannot find parameter file!"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.file(kTemplateParQTL)));

  // indiT now lists one trait where two are expected; the check must fail before anything is
  // appended, leaving bad.par exactly as it was written.
  WriteFile(dir.file("bad.par"), ReplaceAll(ReadFile(dir.file("other.par")), "indiT 1 1", "indiT 1"));
  const std::string bad = ReadFile(dir.file("bad.par"));
  // -P in upper case selects the parameter file, as -p does.
  EXPECT_EQ(Morvane(dir.path(), "-P bad.par", out), 1);
  EXPECT_NE(ReadFile(out).find("\nERROR: indiT # traits (2 vs 1) in " + dir.file("bad.par")), std::string::npos);
  EXPECT_EQ(ReadFile(dir.file("bad.par")), bad);

  EXPECT_EQ(Morvane(dir.path(), "-q x", out), 1);
  EXPECT_NE(ReadFile(out).find("[-d working_directory] [-p parameter_file]"), std::string::npos);
}

// With no morvane.par, the run stops with status 1, writes all five templates into the directory
// and explains them between a fixed head and tail.
TEST(DriverTemplates, WrittenWhenTheParameterFileIsMissing) {
  TempDir dir;
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
  EXPECT_EQ(out.status, 1);
  const std::string head = "\nERROR! Cannot find parameter file!\n  dir: " + dir.path() + "\n file: morvane.par\n\n";
  const std::string tail = "\n\nNow exiting Morvane (0.99130)\n";
  ASSERT_EQ(out.message.substr(0, head.size()), head);
  ASSERT_EQ(out.message.substr(out.message.size() - tail.size()), tail);
  std::istringstream help(out.message.substr(head.size(), out.message.size() - head.size() - tail.size()));
  int lines = 0;
  // Every help line is 74 characters wide, the width of the framed help box, and there must be
  // more than 20 of them.
  for (std::string line; std::getline(help, line); ++lines) EXPECT_EQ(line.size(), 74u) << line;
  EXPECT_GT(lines, 20);
  for (const char* name : {kTemplateParQTL, kTemplateParIBD, kTemplateDatQTL, kTemplateDatIBD, kTemplateMap}) {
    EXPECT_NE(out.message.find(name), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  }
}

// A mistyped -p in the directory of a finished run: its summary and the
// templates the user edited stay; only absent templates are written, and the
// help says which were kept. In a fresh directory the template summary is
// valid and links the templates.
TEST(DriverTemplates, ExistingSummaryAndEditedTemplatesAreKept) {
  {
    // In an empty directory the summary XML is written with no kept-files note; when xmllint is
    // present, it must validate against its schema and link the three QTL template input files.
    TempDir fresh;
    Session session(fresh.path());
    Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
    const std::string xml = fresh.file("morVANE.xml");
    ASSERT_TRUE(std::filesystem::exists(xml));
    EXPECT_EQ(out.message.find("Kept as they are"), std::string::npos);
    if (testsupport::HaveXmllint()) {
      EXPECT_EQ(testsupport::SchemaErrors(xml), "");
      EXPECT_EQ(testsupport::XPath(xml, "//Section[@Title=\"Input files\"]/Paragraph[@Type=\"linkedDictionary\"]"),
                "\nInput parameters file , morvane_templateQTL.par\nData file , morvane_templateQTL.dat\n"
                "Map file , morvane_template.map\n");
    }
  }
  TempDir dir;
  // An earlier run's summary and a user-edited template already exist here, and the mistyped
  // parameter file name below makes the run fall back to templates.
  WriteFile(dir.file("morVANE.xml"), "summary of an earlier run");
  WriteFile(dir.file(kTemplateParQTL), "edited by the user");
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) {
    run.project_parF = "morvane.pra";  // mistyped
    RunMorvane(run);
  });
  EXPECT_EQ(ReadFile(dir.file("morVANE.xml")), "summary of an earlier run");
  EXPECT_EQ(ReadFile(dir.file(kTemplateParQTL)), "edited by the user");
  for (const char* name : {kTemplateParIBD, kTemplateDatQTL, kTemplateDatIBD, kTemplateMap})
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  const size_t at = out.message.find("| Kept as they are (already present, not replaced):");
  ASSERT_NE(at, std::string::npos) << out.message;
  // The kept list runs from its heading to the next blank framed line, which is a "|", 72 spaces
  // and a "|".
  const std::string kept = out.message.substr(at, out.message.find("|" + std::string(72, ' ') + "|", at) - at);
  EXPECT_NE(kept.find("|    morVANE.xml "), std::string::npos) << kept;
  EXPECT_NE(kept.find("|    morvane_templateQTL.par "), std::string::npos) << kept;
  // A template written fresh in this run must not be listed as kept.
  EXPECT_EQ(kept.find("morvane_templateIBD.par"), std::string::npos) << kept;
}

// Following the help text: the templates, renamed, make a run.
TEST(DriverTemplates, RunAfterRenaming) {
  TempDir dir;
  {
    morvane::Run run;
    run.project_dirF = dir.path();
    // Writes the template files that the cases below copy under the default names morvane.par,
    // morvane.dat and morvane.map.
    CreateTemplateParameterFile(run);
  }
  struct Case {
    const char* par;
    const char* dat;
    // n_qtl after the run: whatever the QTL chain holds at its end (-1), or
    // the initial number of the IBD template, which runs no chain.
    int n_individuals, indicQTL, n_qtl;
  };
  // The QTL template has 211 individuals and indicQTL 1; the IBD template has 11 individuals,
  // indicQTL 2 and a fixed n_qtl of 1.
  for (const Case& c : {Case{kTemplateParQTL, kTemplateDatQTL, 211, 1, -1}, Case{kTemplateParIBD, kTemplateDatIBD, 11, 2, 1}}) {
    SCOPED_TRACE(c.par);
    // Each in a directory of its own: a QTL run leaves its cleaned data file
    // "CMmorvane.dat" behind, which a later run there would read instead.
    TempDir work;
    std::filesystem::copy_file(dir.file(c.par), work.file("morvane.par"));
    std::filesystem::copy_file(dir.file(c.dat), work.file("morvane.dat"));
    std::filesystem::copy_file(dir.file(kTemplateMap), work.file("morvane.map"));
    Session session(work.path());
    Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
    // The last argument is true only for the IBD case, indicQTL 2.
    ExpectRunToTheEnd(out, work.path(), c.indicQTL == 2);
    const RunParams& p = session.run().par;
    EXPECT_EQ(p.n_individuals, c.n_individuals);
    EXPECT_EQ(p.n_founders, 5);
    EXPECT_EQ(p.model.indicQTL, c.indicQTL);
    if (c.n_qtl >= 0) {
      EXPECT_EQ(p.n_qtl, c.n_qtl);
    } else {
      // A QTL chain can end with any number of QTL from 0 to maximQTL, so only that range is
      // checked.
      EXPECT_GE(p.n_qtl, 0);
      EXPECT_LE(p.n_qtl, p.maximQTL);
    }
    EXPECT_EQ(p.max_alleles, 6);  // scores 1 to 5 and a spare null slot
    EXPECT_EQ(p.n_markers, 6);
  }
}

}  // namespace
}  // namespace morvane::testing
