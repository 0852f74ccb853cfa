// Whole runs of the nuisance example: determinism against a golden copy, and
// the chain length steered by the effective-sample-size target.
#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

// The nuisance example cut to 1000 sweeps: the 100 samples the
// post-processing stage needs at least, in a fraction of the example's time.
void Shorten(ExampleRun& run) { run.Set("length", "1000"); }

// Same inputs and seed line, same samples, byte for byte. The golden copy
// changes only with a deliberate change of the sampling sequence: rewrite it
// by running this test once with MORVANE_UPDATE_GOLDEN=1 set.
TEST(EndToEndChain, SameSeedGivesTheSameSamplesAsTheGoldenCopy) {
  ExampleRun first("nuisance"), second("nuisance");
  for (ExampleRun* run : {&first, &second}) {
    Shorten(*run);
    const ExampleRun::Result r = run->Morvane();
    ASSERT_EQ(r.status, 0) << r.console;
    // Progress at every monitor interval (standard error is no terminal here).
    EXPECT_TRUE(InOrder(r.console, {"\nsweep 100 of 1000 (10%), ", "\nsweep 1000 of 1000 (100%), done"}));
  }
  for (const char* name : {"genpar.out", "nui2.out"}) {
    const std::string samples = ReadFile(first.file(name));
    ASSERT_FALSE(samples.empty()) << name;
    EXPECT_TRUE(SameText(samples, ReadFile(second.file(name)))) << name;
  }
  const std::vector<std::vector<std::string>> rows = SampleRows(first.file("genpar.out"));
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back().front(), "1000");

  const std::string golden = std::string(MORVANE_TEST_DATA) + "/golden/nuisance_genpar.out";
  if (std::getenv("MORVANE_UPDATE_GOLDEN")) WriteFile(golden, ReadFile(first.file("genpar.out")));
  ASSERT_TRUE(fs::exists(golden));
  EXPECT_TRUE(SameText(ReadFile(first.file("genpar.out")), ReadFile(golden)))
      << "genpar.out differs from " << golden;
}

// A QTL run (the marker example, whose parameter file maps up to three QTL
// on two linkage groups): same seed, same QTL samples, byte for byte, with
// one thread (keyword threads) and with two (option -t).
TEST(EndToEndChain, SameSeedGivesTheSameQtlSamplesWhateverTheThreads) {
  ExampleRun first("start"), second("start");
  first.Set("threads", "1");
  for (ExampleRun* run : {&first, &second}) {
    run->Set("length", "1000");
    const ExampleRun::Result r = run->Morvane(run == &second ? "-t 2" : "");
    ASSERT_EQ(r.status, 0) << r.console;
  }
  // The haplotype report follows the sampled phases; its date line aside.
  auto undated = [](const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text))
      if (line.rfind("; date", 0) != 0) out += line + "\n";
    return out;
  };
  for (const char* name : {"genpar.out", "iqtl.out", "gqtl.out", "mhaplotypes.csv"}) {
    const std::string samples = undated(ReadFile(first.file(name)));
    ASSERT_FALSE(samples.empty()) << name;
    EXPECT_TRUE(SameText(samples, undated(ReadFile(second.file(name))))) << name;
  }
  EXPECT_EQ(SampleRows(first.file("iqtl.out")).size(), 100u);
}

// A QTL run with founder relationships (the marker example's four parents at
// three positions, threshold mode): the chain moves QTL on the IBD positions,
// by the joint move or, with PLinkSoft 0, by carrying cluster alleles over.
TEST(EndToEndChain, FounderRelationshipRunMovesQtlOnTheIbdPositions) {
  const std::string ibd =
      "; founder IBD at three positions\nnind 4\nindnr indname\n1 Elstar\n2 Fiesta\n3 Topaz\n4 Rubinola\n"
      "npos 3\nposnr chr posmap\n1 1 10.0\n2 1 40.0\n3 2 20.0\ninbred 1\n"
      "1.00 0.95 0.10 0.20\n0.95 1.00 0.20 0.10\n0.10 0.20 1.00 0.30\n0.20 0.10 0.30 1.00\n"
      "1.0 0.5 0.5 0.5\n0.5 1.0 0.5 0.5\n0.5 0.5 1.0 0.5\n0.5 0.5 0.5 1.0\n"
      "1.0 0.2 0.92 0.1\n0.2 1.0 0.1 0.1\n0.92 0.1 1.0 0.1\n0.1 0.1 0.1 1.0\n";
  struct Case {
    const char* plink;
    const char* move;  // the monitor row of the move that must be accepted sometimes
  };
  for (const Case& c : {Case{"-1", "[2] LocGtpF"}, Case{"0", "[6] P-Link"}}) {
    SCOPED_TRACE(c.plink);
    ExampleRun run("start");
    WriteFile(run.file("founders.ibd"), ibd);
    run.Set("length", "1000");
    run.Set("fibdfile", "founders.ibd");
    run.Set("FIBDthreshold", "0.9");
    run.Set("PLinkSoft", c.plink);
    const ExampleRun::Result r = run.Morvane();
    ASSERT_EQ(r.status, 0) << r.console;
    // The acceptance blocks are in acceptance.log.
    const std::string log = ReadFile(run.file("acceptance.log"));
    const size_t row = log.rfind(c.move);
    ASSERT_NE(row, std::string::npos) << log;
    const std::vector<std::string> words = Words(log.substr(row, log.find('\n', row) - row));
    ASSERT_GE(words.size(), 3u);
    EXPECT_GT(std::stod(words[2]), 0.0) << c.move;
    EXPECT_EQ(SampleRows(run.file("iqtl.out")).size(), 100u);
  }
}

// With a target effective sample size the chain grows until the target is met
// or lengthUDMax caps it. The first check, one sweep before sweep 1000, sees
// 99 samples, too few for an estimate, and doubles the chain.
TEST(EndToEndChain, EffectiveSampleSizeTargetExtendsTheChain) {
  const std::string check = "\n\nCheck MCMC convergence: Target-ESS = ";
  const std::string grown = "\nNo convergence        : Length increased up to ";
  const std::string reached = "\nConvergence reached   : Stopping MCMC simulation";
  const std::string capped = "\nUser-defined maximum chain length (1500) reached!";
  const std::string capped_by = "the user-defined maximum chain length (1500) is reached: the chain stops there\n";
  struct Case {
    const char* name;
    const char* ess;
    const char* max;
    std::vector<std::string> lines;  // in this order
    std::string absent;
    size_t rows;
  };
  const std::vector<Case> cases = {
      {"target met after one doubling",
       "10",
       "0",
       {check + "10", grown + "2000\n", check + "10", reached},
       capped,
       200},
      {"target out of reach, capped",
       "100000",
       "1500",
       // One message per check, with the length the chain will have.
       {check + "100000", "\nNo convergence        : 2000 sweeps wanted, but " + capped_by, check + "100000",
        "\nNo convergence        : 3000 sweeps wanted, but " + capped_by},
       reached,
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExampleRun run("nuisance");
    Shorten(run);
    run.Set("ess", c.ess);
    run.Set("lengthUDMax", c.max);
    const ExampleRun::Result r = run.Morvane();
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(InOrder(r.console, c.lines));
    EXPECT_EQ(r.console.find(c.absent), std::string::npos);
    // The chain really ran to the new length, and the samples were processed.
    const std::vector<std::vector<std::string>> rows = SampleRows(run.file("genpar.out"));
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.back().front(), std::to_string(c.rows * 10));
    EXPECT_TRUE(InOrder(r.console, {"\nfinished ", "\nTallyra\n", "FINISH: "}));
  }
}

// A new user's run: a trait named like a keyword, a misspelt keyword, no ess
// line. The names change no setting, the typo is named with its line, the
// missing ess is reported once although the chain re-reads the file at every
// sample, and the results carry the user's names.
TEST(EndToEndChain, FirstRunOfANewUser) {
  ExampleRun run("nuisance");
  Shorten(run);
  run.Set("namesT", "yield length");
  std::string par;
  for (const std::string& line : Lines(ReadFile(run.par())))
    if (Words(line).empty() || Words(line)[0] != "ess") par += line + "\n";
  WriteFile(run.par(), par + "thining 5\n");
  const ExampleRun::Result r = run.Morvane();
  ASSERT_EQ(r.status, 0) << r.console;

  EXPECT_EQ(SampleRows(run.file("genpar.out")).size(), 100u);  // the length line, not "length" the trait
  EXPECT_NE(r.console.find("'thining' is not a keyword; the line is ignored (did you mean 'thinning'?)"),
            std::string::npos);
  const std::string missing_ess = "WARNING: pattern ess";
  ASSERT_NE(r.console.find(missing_ess), std::string::npos);
  EXPECT_EQ(r.console.find(missing_ess), r.console.rfind(missing_ess));

  const std::vector<std::string> summary = Lines(ReadFile(run.file("summary.csv")));
  ASSERT_GE(summary.size(), 7u);
  EXPECT_EQ(summary[0], "parameter,mean,sd,q2.5,q50,q97.5,mcse,ess,rhat,ess_bulk,ess_tail");
  for (const char* name : {"\"mean[yield]\",", "\"mean[length]\",", "\"resvar[yield,length]\",",
                           "\"var(block)[length,length]\","}) {
    bool found = false;
    for (const std::string& line : summary) found = found || line.rfind(name, 0) == 0;
    EXPECT_TRUE(found) << name;
  }
  const std::vector<std::string> samples = Lines(ReadFile(run.file("samples.csv")));
  ASSERT_GT(samples.size(), 1u);
  EXPECT_EQ(samples[0].rfind("iteration,loglik,\"mean[yield]\",\"mean[length]\",", 0), 0u);
  EXPECT_EQ(Words(samples.back()).size(), 1u);  // no blanks: one comma-separated record
}

}  // namespace
}  // namespace morvane::e2e
