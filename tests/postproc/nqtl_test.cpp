// Number of QTL: priors, posteriors, Bayes factors, the CSV tables and the
// transition analysis, on hand-made chains whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "numlib/random.h"
#include "qtl_fixtures.h"

namespace morvane {
namespace {

using testing::Q;
using testing::QtlContext;
using testing::QtlRunSetup;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;

std::vector<Sample> Chain(int rows, const std::function<Sample(int)>& at) {
  std::vector<Sample> s;
  for (int r = 0; r < rows; ++r) s.push_back(at(r));
  return s;
}

struct NqtlCase {
  const char* name;
  QtlRunSetup setup;
  std::function<Sample(int)> sample;
  std::vector<std::vector<double>> post;  // rows written: expected posteriors
  const char* postprob_csv;
  const char* bayesfac_csv;
  const char* console;  // a line the console must show
};

TEST(NumberOfQtl, HandMadeChainsGiveKnownTables) {
  QtlRunSetup one;  // one linkage group 0-40 cM, maximQTL 3, Poisson prior mean 1
  QtlRunSetup two = one;
  two.groups = {{0, 20, 40}, {0, 40}};
  QtlRunSetup uniform = one;
  uniform.priorQTL = 0.0;
  const std::vector<NqtlCase> cases = {
      {"never leaves 0 QTL", one, [](int) { return Sample{}; }, {{1.0, 1e-6, 1e-6, 1e-6}}, "chrom,0\n0,1.00\n",
       "chrom,1_0\n0,-27.6\n", "\nBayesF         -27.6   NA    NA "},
      {"alternates between 1 and 2 QTL", one,
       [](int r) {
         if (r % 2 == 0) return Sample{Q{1, 10.0}};
         return Sample{Q{1, 10.0}, Q{1, 30.0}};
       },
       {{1e-6, 0.5, 0.5, 1e-6}}, "chrom,0,1,2\n0,0.00,0.50,0.50\n", "chrom,1_0,2_1,3_2\n0,26.2,1.4,-24.0\n",
       "\nBayesF          26.2   1.4 -24.0"},
      // With priorQTL 0 the sampler's prior on the count is uniform: the
      // Bayes factors are the posterior ratios.
      {"uniform prior", uniform,
       [](int r) {
         if (r % 2 == 0) return Sample{Q{1, 10.0}};
         return Sample{Q{1, 10.0}, Q{1, 30.0}};
       },
       {{1e-6, 0.5, 0.5, 1e-6}}, "chrom,0,1,2\n0,0.00,0.50,0.50\n", "chrom,1_0,2_1,3_2\n0,26.2,0.0,-26.2\n",
       "\nprior      0.250 0.250 0.250 0.250"},
      {"two groups with known counts", two,
       [](int r) {
         if (r % 2 == 0) return Sample{Q{1, 10.0}, Q{2, 20.0}};
         return Sample{Q{1, 10.0}};
       },
       {{1e-6, 1.0, 1e-6, 1e-6}, {0.5, 0.5, 1e-6, 1e-6}}, "chrom,0,1\n1,0.000,1.000\n2,0.500,0.500\n",
       "chrom,1_0,2_1\n1,29.0,-24.7\n2,1.4,-23.3\n", "\nchr LG2    0.500 0.500 0     0    "},
  };
  for (const NqtlCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ostringstream con;
    TallyraContext T = QtlContext(dir, c.setup, Chain(200, c.sample), con);
    MPPnQTL(T);
    WriteNQTLcsv(T);
    const size_t first = T.postprob.size() == 1 || c.post.size() == 1 ? 0 : 1;
    for (size_t r = 0; r < c.post.size(); ++r)
      for (size_t n = 0; n < c.post[r].size(); ++n)
        EXPECT_NEAR(T.postprob[first + r][n], c.post[r][n], 1e-12) << "row " << first + r << " n " << n;
    EXPECT_EQ(ReadFile(dir.file("NQTL_PostProb.csv")), c.postprob_csv);
    EXPECT_EQ(ReadFile(dir.file("NQTL_BayesFac.csv")), c.bayesfac_csv);
    EXPECT_NE(con.str().find(c.console), std::string::npos) << con.str();
  }
}

TEST(NumberOfQtl, GroupPriorIsTheShareOfTheGenomePrior) {
  // Truncated Poisson(1) on 0..3 thinned by p = 0.5, by hand.
  const dvector genome = PriorNumberGenes(3, 1.0, "test");
  const dvector half = PriorNumberOnGroup(genome, 0.5);
  const double expect[4] = {0.6171875, 0.3046875, 0.0703125, 0.0078125};
  for (int n = 0; n < 4; ++n) EXPECT_NEAR(half[static_cast<size_t>(n)], expect[n], 1e-12);
  // The whole genome keeps the genome prior; no share keeps no QTL.
  const dvector all = PriorNumberOnGroup(genome, 1.0), none = PriorNumberOnGroup(genome, 0.0);
  for (int n = 0; n < 4; ++n) {
    EXPECT_NEAR(all[static_cast<size_t>(n)], genome[static_cast<size_t>(n)], 1e-12);
    EXPECT_NEAR(none[static_cast<size_t>(n)], n == 0 ? 1.0 : 0.0, 1e-12);
  }
  // Far from the truncation the share is Poisson with the thinned mean.
  const dvector wide = PriorNumberOnGroup(PriorNumberGenes(60, 2.0, "test"), 0.25);
  for (int n = 0; n < 5; ++n) EXPECT_NEAR(wide[static_cast<size_t>(n)], DensPoisson(n, 0.5), 1e-9);
  // Mean 0: the uniform prior the sampler then uses.
  for (double v : PriorNumberGenes(4, 0.0, "test")) EXPECT_DOUBLE_EQ(v, 0.2);
}

TEST(NumberOfQtl, TransitionAnalysis) {
  QtlRunSetup setup;
  {
    // Blocks of ten samples with 1 and with 2 QTL: the reversed transition
    // matrix is [[90/99, 9/99], [10/100, 90/100]], second eigenvalue 0.809.
    TempDir dir;
    std::ostringstream con;
    TallyraContext T = QtlContext(dir, setup, Chain(200, [](int r) {
                                    if ((r / 10) % 2 == 0) return Sample{Q{1, 10.0}};
                                    return Sample{Q{1, 10.0}, Q{1, 30.0}};
                                  }),
                                  con);
    ConvergenceQTLnumber(T);
    const std::string out = con.str();
    EXPECT_NE(out.find("\nChromosome-wide"), std::string::npos);
    EXPECT_NE(out.find("\nmodel_Q1    0.452  0.045"), std::string::npos) << out;
    EXPECT_NE(out.find("          0.809  ["), std::string::npos) << out;
    EXPECT_NE(out.find("          21          10"), std::string::npos) << out;  // thinning, 1 + 200 / 21.7
    EXPECT_EQ(out.find("genome"), std::string::npos);  // one group: no genome row
  }
  {
    // Counts drawn independently from sample to sample on three groups: the
    // chain forgets its state at once, so every second eigenvalue is small.
    QtlRunSetup three = setup;
    three.groups = {{0, 100}, {0, 80}, {0, 70}};
    three.maximQTL = 5;
    for (unsigned seed = 1; seed <= 10; ++seed) {
      std::mt19937 gen(seed);
      std::vector<Sample> samples;
      for (int r = 0; r < 1000; ++r) {
        Sample s;
        if (gen() % 100 < 95) s.push_back(Q(1, 42.0));
        if (gen() % 100 < 70) s.push_back(Q(2, 79.0));
        if (gen() % 100 < 30) s.push_back(Q(1 + static_cast<int>(gen() % 3), 30.0));
        samples.push_back(s);
      }
      TempDir dir;
      std::ostringstream con;
      TallyraContext T = QtlContext(dir, three, samples, con);
      ConvergenceQTLnumber(T);
      const std::string out = con.str();
      const size_t at = out.find("\n     genome     ");
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_LT(std::stod(out.substr(at + 17, 15)), 0.2) << "seed " << seed << out.substr(at - 200, 300);
    }
  }
  {
    TempDir dir;
    std::ostringstream con;
    TallyraContext T = QtlContext(dir, setup, Chain(150, [](int) { return Sample{Q{1, 10.0}}; }), con);
    ConvergenceQTLnumber(T);
    EXPECT_NE(con.str().find("No Suggestion thinning factor"), std::string::npos) << con.str();
  }
}

}  // namespace
}  // namespace morvane
