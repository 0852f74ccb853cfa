// The finite polygenic model end to end on a pedigree simulated here: about
// 1,000 plants in three generations of full-sib families, three bi-allelic
// genes without markers and heritability 0.4. Morvane samples the model with
// the number of genes fixed (recovery of the variances) and sampled by
// reversible jumps, writes the four FPM files, and Tallyra reads them back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

struct Simulated {
  std::string data;
  double var_g = 0.0;  // realised genetic variance among all plants
  double var_e = 0.0;
  double var_f = 0.0;  // additive variance 2 p q a^2 from the founders' allele frequencies
};

// Founders (cohort 1) in pairs, full-sib families (cohort 2), then families
// of pairs of plants from different families (cohort 3). Genes with allele
// frequency 0.5 and additive effects a, so that 3 (2 p q a^2) = 0.4.
Simulated Simulate(unsigned seed, int n_genes, double h2) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  const double a = std::sqrt(h2 / (0.5 * n_genes));
  struct P {
    int p1, p2, cohort;
    std::vector<int> h1, h2;
  };
  std::vector<P> plants;
  for (int f = 0; f < 40; ++f) {
    P p{0, 0, 1, {}, {}};
    for (int g = 0; g < n_genes; ++g) {
      p.h1.push_back(u(rng) < 0.5);
      p.h2.push_back(u(rng) < 0.5);
    }
    plants.push_back(p);
  }
  auto child = [&](int m, int f, int cohort) {
    P c{m + 1, f + 1, cohort, {}, {}};
    for (int g = 0; g < n_genes; ++g) {
      c.h1.push_back(u(rng) < 0.5 ? plants[m].h1[g] : plants[m].h2[g]);
      c.h2.push_back(u(rng) < 0.5 ? plants[f].h1[g] : plants[f].h2[g]);
    }
    plants.push_back(c);
  };
  for (int fam = 0; fam < 20; ++fam)
    for (int k = 0; k < 10; ++k) child(2 * fam, 2 * fam + 1, 2);
  for (int fam = 0; fam < 40; ++fam) {
    const int m = 40 + 10 * (fam % 20) + fam / 20, f = 40 + 10 * ((fam + 7) % 20) + 5 + fam / 20;
    for (int k = 0; k < 19; ++k) child(m, f, 3);
  }
  Simulated s;
  for (int k = 0; k < n_genes; ++k) {
    double c = 0;
    for (size_t f = 0; f < 40; ++f) c += plants[f].h1[static_cast<size_t>(k)] + plants[f].h2[static_cast<size_t>(k)];
    const double p = c / 80.0;
    s.var_f += 2 * p * (1 - p) * a * a;
  }
  std::vector<double> gv;
  s.data = "; simulated: cohort name parent1 parent2 field block y m1 m1 m2 m2\n";
  double sg = 0, sg2 = 0, se2 = 0;
  for (size_t i = 0; i < plants.size(); ++i) {
    double g = 0.0;
    for (int k = 0; k < n_genes; ++k) g += a * ((plants[i].h1[k] == 0 ? 0.5 : -0.5) + (plants[i].h2[k] == 0 ? 0.5 : -0.5));
    const double e = std::sqrt(1.0 - h2) * z(rng);
    sg += g;
    sg2 += g * g;
    se2 += e * e;
    auto name = [](int k) { return k == 0 ? std::string("0") : "S" + std::string(4 - std::to_string(k).size(), '0') + std::to_string(k); };
    char line[200];
    std::snprintf(line, sizeof line, "%d %s %s %s 1 1 %.4f - - - -\n", plants[i].cohort, name(static_cast<int>(i) + 1).c_str(),
                  name(plants[i].p1).c_str(), name(plants[i].p2).c_str(), 10.0 + g + e);
    s.data += line;
  }
  const double n = static_cast<double>(plants.size());
  s.var_g = sg2 / n - (sg / n) * (sg / n);
  s.var_e = se2 / n;
  return s;
}

void Configure(ExampleRun& run, const Simulated& sim, int indicFPM, int maximFPM, const std::string& length,
               const std::string& thinning = "10") {
  WriteFile(run.file("sim.dat"), sim.data);
  run.Set("datafile", "sim.dat");
  run.Set("ncolT", "1");
  run.Set("indiT", "1");
  run.Set("namesT", "y");
  run.Set("indiN", "-1 -1");
  run.Set("indicFPM", std::to_string(indicFPM));
  run.Set("maximFPM", std::to_string(maximFPM));
  run.Set("priorFPM", "3");
  run.Set("addGENE", "5");
  run.Set("domGENE", "0");
  run.Set("length", length);
  run.Set("thinning", thinning);
  run.Set("writeGTP", "all");
  run.Set("VARgroup", "1");
  run.Set("seed", "2718");
}

struct Posterior {
  double mean = 0.0, sd = 0.0;
};
Posterior Column(const std::vector<std::vector<std::string>>& rows, size_t col, size_t burn) {
  double s = 0, s2 = 0, n = 0;
  for (size_t r = burn; r < rows.size(); ++r) {
    const double v = std::stod(rows[r][col]);
    s += v;
    s2 += v * v;
    ++n;
  }
  Posterior p;
  p.mean = s / n;
  p.sd = std::sqrt(std::max(0.0, s2 / n - p.mean * p.mean));
  return p;
}

// genpar.out columns for one trait: iteration, log likelihood, mean,
// residual, TIM, nQTL, QTL variance, nFPM, FPM variance.
constexpr size_t kVerr = 3, kNfpm = 7, kVfpm = 8;

TEST(EndToEndFpm, FixedNumberOfGenesRecoversTheVariancesAndTallyraReadsTheFiles) {
  const Simulated sim = Simulate(77, 3, 0.4);
  ExampleRun run("nuisance");
  Configure(run, sim, 2, 3, "10000", "25");
  // Rows of an earlier run must not survive in cumgtp.out.
  WriteFile(run.file("cumgtp.out"), "\nstale row of an earlier run");
  const ExampleRun::Result r = run.Morvane();
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(InOrder(r.console, {"FPM: included", "READ SAMPLES ON FPM VARIABLES", "READ SAMPLES ON FPM GENOTYPES",
                                  "READ SAMPLES ON FPM COHORT VARIANCES", "(nFPM)"}));
  // cumgtp.out: at sweep 10000 every plant's three counters per gene sum to
  // 10000.
  const auto cum = SampleRows(run.file("cumgtp.out"));
  ASSERT_EQ(cum.size(), 1000u);
  ASSERT_EQ(cum[0].size(), 1u + 3u * 3u);
  for (size_t gene = 0; gene < 3; ++gene)
    EXPECT_EQ(std::stoi(cum[7][1 + 3 * gene]) + std::stoi(cum[7][2 + 3 * gene]) + std::stoi(cum[7][3 + 3 * gene]), 10000);
  EXPECT_EQ(ReadFile(run.file("cumgtp.out")).find("stale"), std::string::npos);
  const auto genpar = SampleRows(run.file("genpar.out"));
  const auto ifpm = SampleRows(run.file("ifpm.out"));
  const auto gfpm = SampleRows(run.file("gfpm.out"));
  const auto coh = SampleRows(run.file("cohfpm.out"));
  ASSERT_EQ(genpar.size(), 400u);
  ASSERT_EQ(ifpm.size(), genpar.size());
  ASSERT_EQ(gfpm.size(), genpar.size());
  ASSERT_EQ(coh.size(), genpar.size());
  EXPECT_EQ(ifpm[0].size(), 2u + 3u * 4u);  // F, N, then 3 genes x (1 frequency + 3 effects)
  EXPECT_EQ(gfpm[0].size(), 3u * 1000u);
  EXPECT_EQ(coh[0].size(), 3u);
  EXPECT_EQ(genpar[5][kNfpm], "3");
  EXPECT_NE(ReadFile(run.file("ifpm.out")).find("; - FPM = Finite Polygene Model"), std::string::npos);
  const Posterior vfpm = Column(genpar, kVfpm, 100), verr = Column(genpar, kVerr, 100);
  std::printf("\n[fpm recovery, mode 2] vFPM %.3f (sd %.3f) truth %.3f (realised %.3f); vERR %.3f (sd %.3f) truth %.3f "
              "(realised %.3f)\n",
              vfpm.mean, vfpm.sd, 0.4, sim.var_g, verr.mean, verr.sd, 0.6, sim.var_e);
  EXPECT_NEAR(vfpm.mean, 0.4, 0.35 * 0.4);
  EXPECT_NEAR(verr.mean, 0.6, 0.35 * 0.6);
  // The FPM means enter the predictions, the genes' values the breeding
  // values.
  EXPECT_TRUE(fs::exists(run.file("prediction.csv")));
  EXPECT_NE(ReadFile(run.file("MQTRegionsEBV.csv")).find("RQTR(FPM)"), std::string::npos);
}

TEST(EndToEndFpm, SampledNumberOfGenesReportsItsAcceptanceAndTheNfpmTable) {
  const Simulated sim = Simulate(77, 3, 0.4);
  ExampleRun run("nuisance");
  Configure(run, sim, 1, 6, "6000");
  const ExampleRun::Result r = run.Morvane();
  ASSERT_EQ(r.status, 0) << r.console;
  // The acceptance blocks go to acceptance.log; the console has one line each.
  const std::string acceptance = ReadFile(run.file("acceptance.log"));
  EXPECT_NE(acceptance.find("Accepted RJS_FPM"), std::string::npos);
  EXPECT_EQ(r.console.find("Accepted RJS_FPM"), std::string::npos);
  EXPECT_NE(r.console.find("FPM births "), std::string::npos);
  const auto genpar = SampleRows(run.file("genpar.out"));
  ASSERT_EQ(genpar.size(), 600u);
  std::vector<int> count(7, 0);
  for (size_t i = 150; i < genpar.size(); ++i) ++count[static_cast<size_t>(std::stoi(genpar[i][kNfpm]))];
  const Posterior vfpm = Column(genpar, kVfpm, 150), n = Column(genpar, kNfpm, 150);
  std::printf("\n[fpm mode 1] nFPM posterior mean %.2f; counts 0..6:", n.mean);
  for (int c : count) std::printf(" %d", c);
  std::printf("; vFPM %.3f (sd %.3f)\n", vfpm.mean, vfpm.sd);
  const size_t at = acceptance.rfind("Accepted RJS_FPM");
  std::printf("%s\n", acceptance.substr(at, 200).c_str());
  // Tallyra's nFPM table counts the genes from the nFPM column: its
  // posterior mean agrees with the column's (Tallyra drops its own burn-in).
  const size_t table = r.console.find("PRIOR & POSTERIOR & BAYES FACTOR (nFPM)");
  ASSERT_NE(table, std::string::npos);
  const size_t post = r.console.find("\nposterior ", table);
  ASSERT_NE(post, std::string::npos);
  std::istringstream row(r.console.substr(post + 11, 200));
  double tallyra_mean = 0.0, total = 0.0;
  for (int k = 0; k <= 6; ++k) {
    double p = 0.0;
    row >> p;
    tallyra_mean += k * p;
    total += p;
  }
  EXPECT_NEAR(total, 1.0, 0.02);
  EXPECT_NEAR(tallyra_mean, n.mean, 0.3);
  EXPECT_GT(n.mean, 0.5);
}

TEST(EndToEndFpm, ManySmallGenesAgreeWithTheInfinitesimalModel) {
  // Twenty genes of equal small effect: the finite model with ten genes and
  // the infinitesimal model estimate one genetic variance. Both on the same
  // scale: vFPM is the additive variance 2 p q a^2 summed over the genes at
  // the frequencies of the founder population (no dominance here), vTIM the
  // additive variance of the founder population; neither is the realised
  // variance among the plants. The finite model's effects take the
  // inverse-Wishart update of their prior variance (code 2), which adds no
  // information of its own, as the infinitesimal model's variance has none;
  // under code 5 the Beta(2, 10) prior of that variance (mode at a tenth of
  // twice the phenotypic variance) pulls vFPM down by about half a
  // posterior SD on data like these. The infinitesimal model's variance mixes slowly under its plant-by-plant
  // draws (two chains of 3,000 sweeps gave 0.498 and 0.551 on these data,
  // chains of 20,000 sweeps 0.495 and 0.510), so its chain is the longer one;
  // its sweeps are cheap.
  const Simulated sim = Simulate(91, 20, 0.4);
  ExampleRun fpm("nuisance"), tim("nuisance");
  Configure(fpm, sim, 2, 10, "4000");
  fpm.Set("addGENE", "2");
  Configure(tim, sim, 0, 0, "20000", "50");
  tim.Set("indicTIM", "1");
  tim.Set("TIMnumrm", "1");
  for (ExampleRun* run : {&fpm, &tim}) {
    const ExampleRun::Result r = run->Morvane();
    ASSERT_EQ(r.status, 0) << r.console;
  }
  constexpr size_t kVtim = 4;
  const Posterior vfpm = Column(SampleRows(fpm.file("genpar.out")), kVfpm, 100);
  const Posterior vtim = Column(SampleRows(tim.file("genpar.out")), kVtim, 100);
  std::printf("\n[fpm vs tim, 20 small genes] vFPM %.3f (sd %.3f), vTIM %.3f (sd %.3f), founder population %.3f, "
              "realised %.3f\n",
              vfpm.mean, vfpm.sd, vtim.mean, vtim.sd, sim.var_f, sim.var_g);
  // Long chains put the two posterior means 0.08 apart here (0.42-0.43 and
  // 0.50-0.51): within the infinitesimal model's posterior SD (0.11) and,
  // narrowly, the finite model's (0.09); the first is checked, so that the
  // Monte-Carlo error of these chains (about 0.02) cannot decide the test.
  EXPECT_LT(std::fabs(vfpm.mean - vtim.mean), vtim.sd);
  EXPECT_NEAR(vtim.mean, sim.var_f, 2.0 * vtim.sd);
}

}  // namespace
}  // namespace morvane::e2e
