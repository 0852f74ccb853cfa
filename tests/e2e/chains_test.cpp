// Several chains end to end: morvane --chains 2 on the QTL example, the pooled
// post-processing against each chain's own, repeatability, and a failing
// chain.
#include <cmath>

#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

// Rows of a CSV file as fields; quotes are removed, and a comma inside them
// stays in its field.
std::vector<std::vector<std::string>> Csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(ReadFile(path))) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (char ch : line) {
      if (ch == '"')
        quoted = !quoted;
      else if (ch == ',' && !quoted)
        f.emplace_back();
      else
        f.back() += ch;
    }
    rows.push_back(f);
  }
  return rows;
}

// The shortened QTL example, run once with two chains for every test here.
class SeveralChains : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new ExampleRun("qtl");
    run_->Set("length", "3000");
    run_->Set("thinning", "10");
    result_ = new ExampleRun::Result(run_->Morvane("--chains 2"));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete result_;
    run_ = nullptr;
    result_ = nullptr;
  }
  // One chain post-processed alone, as a one-chain run: its sample files
  // with the run's inputs in a directory of their own, then tallyra -d.
  static std::string AloneDir(int k) {
    const std::string out = run_->dir() + "/../alone" + std::to_string(k);
    fs::create_directories(out);
    for (const auto& e : fs::directory_iterator(run_->file("chain" + std::to_string(k))))
      if (e.is_regular_file() && (e.path().extension() == ".out" || e.path().filename() == "wrtgtp.nms"))
        fs::copy_file(e.path(), out + "/" + e.path().filename().string(), fs::copy_options::overwrite_existing);
    for (const char* f : {"morvane.par", "plants.map", "plants.dat"})
      fs::copy_file(run_->file(f), out + "/" + f, fs::copy_options::overwrite_existing);
    const ExampleRun::Result r = run_->Tallyra("-d " + out);
    EXPECT_EQ(r.status, 0) << r.console;
    return out;
  }
  static ExampleRun* run_;
  static ExampleRun::Result* result_;
};
ExampleRun* SeveralChains::run_ = nullptr;
ExampleRun::Result* SeveralChains::result_ = nullptr;

TEST_F(SeveralChains, EachChainHasItsFilesAndThePoolHasTheResults) {
  ASSERT_EQ(result_->status, 0) << result_->console;
  for (const char* chain : {"chain1", "chain2"})
    for (const char* f : {"genpar.out", "iqtl.out", "nui2.out", "morvane.log", "morVANE.xml", "prediction.csv"})
      EXPECT_TRUE(fs::exists(run_->file(std::string(chain) + "/" + f))) << chain << "/" << f;
  // Different seeds, different chains.
  EXPECT_NE(ReadFile(run_->file("chain1/genpar.out")), ReadFile(run_->file("chain2/genpar.out")));
  // The pooled results sit in the run directory; its own sample files are gone.
  for (const char* f : {"summary.csv", "convergence.csv", "NQTL_PostProb.csv", "talLYRA.xml"})
    EXPECT_TRUE(fs::exists(run_->file(f))) << f;
  EXPECT_FALSE(fs::exists(run_->file("genpar.out")));
  EXPECT_EQ(Csv(run_->file("summary.csv"))[0].back(), "ess_tail");
  const std::string conv = ReadFile(run_->file("convergence.csv"));
  for (const char* row : {"\"nQTL\",", "\"resvar[height,height]\",", "\"QTL on LG1\","})
    EXPECT_NE(conv.find(row), std::string::npos) << row;
  EXPECT_NE(result_->console.find("2 chains pooled"), std::string::npos);
  // The design and the phenotypic variance come from the data file beside
  // the parameter file: pooled results give the shares and scaled variances.
  const auto results = Csv(run_->file("QTLresults.csv"));
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[0].back(), "share_of_phenotypic_variance");
  for (size_t r = 1; r < results.size(); ++r) EXPECT_NE(results[r].back(), "NA") << "row " << r;
  EXPECT_NE(ReadFile(run_->file("summary.csv")).find("\"qtlshare.outbred[height]\""), std::string::npos);
}

TEST_F(SeveralChains, PooledResultsAreTheWeightedResultsOfTheChains) {
  ASSERT_EQ(result_->status, 0) << result_->console;
  std::vector<std::vector<std::vector<std::string>>> post, samples;
  std::vector<double> kept;
  for (int k = 1; k <= 2; ++k) {
    const std::string out = AloneDir(k);
    post.push_back(Csv(out + "/NQTL_PostProb.csv"));
    samples.push_back(Csv(out + "/samples.csv"));
    kept.push_back(static_cast<double>(samples.back().size() - 1));
  }
  // NQTL_PostProb.csv: the average of the chains' tables weighted by their
  // kept samples (three decimals printed). A table ends at the largest
  // number of QTL its samples hold: the columns beyond are 0.
  const auto pooled = Csv(run_->file("NQTL_PostProb.csv"));
  auto cell = [](const std::vector<std::vector<std::string>>& t, size_t r, const std::string& column) {
    for (size_t c = 0; c < t[0].size(); ++c)
      if (t[0][c] == column && r < t.size() && c < t[r].size()) return std::stod(t[r][c]);
    return 0.0;
  };
  for (const auto& t : post) ASSERT_EQ(t.size(), pooled.size());
  for (size_t r = 1; r < pooled.size(); ++r)
    for (size_t c = 1; c < pooled[0].size(); ++c) {
      const std::string& n = pooled[0][c];
      const double expected = (kept[0] * cell(post[0], r, n) + kept[1] * cell(post[1], r, n)) / (kept[0] + kept[1]);
      EXPECT_NEAR(std::stod(pooled[r][c]), expected, 1.5e-3) << "row " << r << " column " << n;
    }
  // Every pooled mean is the mean over all kept samples of both chains.
  const auto summary = Csv(run_->file("summary.csv"));
  const auto& head = samples[0][0];
  int checked = 0;
  for (size_t r = 1; r < summary.size(); ++r)
    for (size_t j = 0; j < head.size(); ++j) {
      if (head[j] != summary[r][0]) continue;
      double sum = 0.0, n = 0.0;
      for (const auto& s : samples)
        for (size_t i = 1; i < s.size(); ++i, n += 1.0) sum += std::stod(s[i][j]);
      const double mean = std::stod(summary[r][1]);
      EXPECT_NEAR(mean, sum / n, 1e-5 * std::max(1.0, std::fabs(mean))) << summary[r][0];
      ++checked;
    }
  EXPECT_GE(checked, 3);
}

TEST_F(SeveralChains, SameSeedSameChains) {
  ASSERT_EQ(result_->status, 0) << result_->console;
  ExampleRun again("qtl");
  again.Set("length", "3000");
  again.Set("thinning", "10");
  const ExampleRun::Result r = again.Morvane("--chains 2");
  ASSERT_EQ(r.status, 0) << r.console;
  for (const char* f : {"chain1/genpar.out", "chain2/genpar.out", "chain1/iqtl.out", "chain2/iqtl.out",
                        "NQTL_PostProb.csv", "summary.csv", "convergence.csv"})
    EXPECT_EQ(ReadFile(again.file(f)), ReadFile(run_->file(f))) << f;
}

TEST(SeveralChainsFailure, AFailingChainStopsTheRunAndNothingIsPooled) {
  ExampleRun run("qtl");
  run.Set("length", "3000");
  run.Set("thinning", "10");
  WriteFile(run.file("chain2"), "a file where chain 2's directory belongs\n");
  const ExampleRun::Result r = run.Morvane("--chains 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("chain 2 of 2 failed"), std::string::npos) << r.console;
  EXPECT_FALSE(fs::exists(run.file("summary.csv")));
  EXPECT_FALSE(fs::exists(run.file("NQTL_PostProb.csv")));
}

}  // namespace
}  // namespace morvane::e2e
