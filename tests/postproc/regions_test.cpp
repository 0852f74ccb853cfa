// QTL intensity, thresholds and marked QTL regions: sample sets with known
// clusters, user region files (good, empty, malformed), and the variance
// explained by a QTL.
#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <functional>
#include <sstream>

#include "numlib/error.h"
#include "qtl_fixtures.h"

namespace morvane {
namespace {

using testing::Q;
using testing::QtlContext;
using testing::QtlRunSetup;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;
using testing::WriteFile;

// Calls at(r) for r = 0 .. rows - 1 and collects the samples in that order.
std::vector<Sample> Chain(int rows, const std::function<Sample(int)>& at) {
  std::vector<Sample> s;
  for (int r = 0; r < rows; ++r) s.push_back(at(r));
  return s;
}

// The three steps every region test runs, in this order, before regions are summarised.
void Intensity(TallyraContext& T) {
  CreateMatQTL(T);
  CalcChromGridQTL(T);
  CalcThresholdsHPIregionQTLpositions(T);
}

// Every sample has a QTL in 30.2-30.6 cM of LG1; every tenth sample also one
// in the background (2k + 0.5 cM, k = 0..19), so bin 30 holds 201 samples.
Sample Cluster(int r) {
  // Positions cycle through 30.2 to 30.6 cM every five rows, all inside bin 30, with frequency
  // 0.5, additive effect 1 and no dominance.
  Sample s{Q(1, 30.2 + 0.1 * (r % 5), 0.5, 1.0, 0.0)};
  // r = 0, 10, ..., 190 gives k = 0..19; r = 150 lands at 30.5 cM, the one background QTL inside
  // bin 30.
  if (r % 10 == 0) s.push_back(Q(1, 2.0 * (r / 10) + 0.5, 0.5, 1.0, 0.0));
  return s;
}

TEST(MarkedRegions, SharpClusterGivesOneRegionAtItsBin) {
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 40}};
  TempDir dir;
  std::ostringstream con;
  TallyraContext T = QtlContext(dir, setup, Chain(200, Cluster), con);
  Intensity(T);
  // 200 cluster QTL plus 20 background QTL.
  EXPECT_EQ(T.nsmplQTL, 220);
  // Bin values are divided by the 200 samples: 201 QTL in bin 30, and 1 in bin 2 from r = 10 at
  // 2.5 cM.
  EXPECT_NEAR(T.chrom[0].bin_value[30], 201.0 / 200, 1e-12);
  EXPECT_NEAR(T.chrom[0].bin_value[2], 1.0 / 200, 1e-12);
  // 220 QTL over 200 samples gives 1.1 expected QTL on LG1.
  EXPECT_NEAR(T.chrom[0].expected, 1.1, 1e-12);
  EXPECT_EQ(T.chrom[1].nsmpl, 0);
  // 0.9 * 220 / 200 = 0.99 is passed by bin 30 alone.
  EXPECT_NEAR(T.genome_threshold, 1.005, 1e-12);
  const std::string used = SummarizeHPDRegionsQTLpositions(T);
  EXPECT_EQ(used, dir.file("MQTRegions.new"));
  const std::string out = con.str();
  EXPECT_NE(out.find("\nLG1    [  30,  30]     0   30    1.005  "), std::string::npos) << out;
  // The region is written in genome coordinates, from the smallest to the largest clustered
  // position: 30.2 and 30.6 cM.
  EXPECT_NE(ReadFile(dir.file("MQTRegions.new")).find("\n    100.3020    100.3060  ;  1.005"), std::string::npos);
  ASSERT_EQ(T.nMQTRegions, 1);
  // Every cluster QTL is tagged, background QTL only inside the region.
  for (int r = 0; r < 200; ++r) {
    EXPECT_EQ(T.iqtlMQTR[static_cast<size_t>(r)][0], 1) << r;
    if (r % 10 == 0) {
      // Only r = 150, at 30.5 cM, lies inside the region.
      EXPECT_EQ(T.iqtlMQTR[static_cast<size_t>(r)][1], r == 150 ? 1 : 0) << r;
    }
  }
  // Additive effect 1, p = 0.5, no dominance: AV = 2 pq a^2 = 0.5.
  EXPECT_NE(out.find("    1.000     0.500       0.502 "), std::string::npos) << out;
  // The region file read back covers the same samples.
  EXPECT_NE(out.find("\n\nSUM( Prob ) =    1.005"), std::string::npos);
}

TEST(MarkedRegions, RegionAtTheEndOfALinkageGroupIsKept) {
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 40}};
  TempDir dir;
  std::ostringstream con;
  // 39.6 .. 40.0 cM: bins 39 and 40, the group's last bin.
  TallyraContext T = QtlContext(dir, setup, Chain(200, [](int r) { return Sample{Q(1, 39.6 + 0.1 * (r % 5))}; }), con);
  Intensity(T);
  SummarizeHPDRegionsQTLpositions(T);
  ASSERT_EQ(T.nMQTRegions, 1) << con.str();
  // The bounds are the extreme sample positions, 39.6 and 40.0 cM.
  EXPECT_NEAR(T.MQTRegion[0][0], 100.396, 1e-9);
  EXPECT_NEAR(T.MQTRegion[0][1], 100.40, 1e-9);
  EXPECT_NE(con.str().find("\nLG1    [  39,  40]     1   39    1.000  "), std::string::npos) << con.str();
}

TEST(MarkedRegions, ChainWithoutQtlSamplesHasNoRegions) {
  QtlRunSetup setup;
  TempDir dir;
  std::ostringstream con;
  TallyraContext T = QtlContext(dir, setup, Chain(120, [](int) { return Sample{}; }), con);
  Intensity(T);
  EXPECT_NE(con.str().find("WARNING no samples available for inferences on QTL positions"), std::string::npos);
  // With no QTL samples the threshold stays 0 and no region can be marked.
  EXPECT_EQ(T.genome_threshold, 0.0);
  SummarizeHPDRegionsQTLpositions(T);
  EXPECT_EQ(T.nMQTRegions, 0);
  EXPECT_NE(con.str().find("No Marked QT Regions read from file"), std::string::npos);
}

TEST(MarkedRegions, UserRegionFile) {
  struct Case {
    const char* name;
    const char* inp;
    const char* error;    // fatal message part, or nullptr
    int regions;          // regions in use
    const char* console;  // a text the console must show
  };
  // Cases with a null error are not fatal: rejected regions are reported on the console and left
  // out of the count. A region is still kept when it holds no QTL sample.
  const Case cases[] = {
      {"empty", "; nothing but a comment\n\n", nullptr, 0, "No Marked QT Regions read from file"},
      {"copy of the generated file with its comment", "; edited\n  100.3000  100.3100  ; 1.005\n", nullptr, 1,
       "\nLG1    [  30,  31]     1   30    1.005  "},
      {"three numbers", "100.30 100.31\n100.30 100.31 0.5\n", "Incorrect number of strings in file", 0, "line 2"},
      {"not a number", "abc 100.31\n", "is not a number", 0, "line 1"},
      {"group that does not exist", "500.10 500.20\n", nullptr, 0, "its start lies on no linkage group of the map"},
      {"end before start", "100.35 100.30\n", nullptr, 0, "its end lies before its start"},
      {"crosses into another group", "100.35 200.10\n", nullptr, 0, "it crosses into another linkage group"},
      {"end far beyond every group", "100.30 6666666666666666\n", nullptr, 0, "it crosses into another linkage group"},
      {"start far beyond every group", "1e300 1e301\n", nullptr, 0, "its start lies on no linkage group of the map"},
      {"region without QTL samples", "100.11 100.12\n", nullptr, 1, "(no QTL sample in region 1)"},
  };
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ostringstream con;
    TallyraContext T = QtlContext(dir, setup, Chain(200, Cluster), con);
    Intensity(T);
    // The .inp file is written after Intensity, and the summary reads it in place of the generated
    // regions.
    WriteFile(dir.file("MQTRegions.inp"), c.inp);
    if (c.error) {
      try {
        SummarizeHPDRegionsQTLpositions(T);
        ADD_FAILURE() << "no error";
      } catch (const FatalError& e) {
        // A fatal message must contain the error, the file name and the line.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("MQTRegions.inp"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.console), std::string::npos) << e.what();
      }
      continue;
    }
    // The returned path names the region file actually used, here the .inp file instead of
    // MQTRegions.new.
    EXPECT_EQ(SummarizeHPDRegionsQTLpositions(T), dir.file("MQTRegions.inp"));
    EXPECT_EQ(T.nMQTRegions, c.regions);
    EXPECT_NE(con.str().find(c.console), std::string::npos) << con.str();
  }
  {
    SCOPED_TRACE("a directory in place of the region file");
    TempDir dir;
    std::ostringstream con;
    TallyraContext T = QtlContext(dir, setup, Chain(200, Cluster), con);
    Intensity(T);
    std::filesystem::create_directory(dir.file("MQTRegions.inp"));
    try {
      SummarizeHPDRegionsQTLpositions(T);
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("MQTRegions.inp' cannot be read"), std::string::npos) << e.what();
    }
  }
}

TEST(MarkedRegions, FindIndexOnSortedLocations) {
  QtlRunSetup setup;
  TempDir dir;
  std::ostringstream con;
  // Two QTL per sample at 10 + 10r and 15 + 10r cM give six sorted locations.
  TallyraContext T =
      QtlContext(dir, setup, Chain(3, [](int r) { return Sample{Q(1, 10.0 + 10 * r), Q(1, 15.0 + 10 * r)}; }), con);
  CreateMatQTL(T);  // locations 100.10 .15 .20 .25 .30 .35
  // The last column holds the locations.
  const int col = T.nparQTL - 1;
  struct Case {
    int direction, start;
    double x;
    int row;
  } cases[] = {{0, 0, 100.20, 2}, {0, 0, 100.21, 3}, {0, 0, 100.36, -1}, {0, 4, 100.10, 4},
               {1, 0, 100.20, 2}, {1, 0, 100.09, -1}, {1, 0, 101.0, 5},  {2, 0, 100.2, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(FindIndexmatQTL(T, c.direction, c.start, col, c.x), c.row) << c.direction << " " << c.x;
}

// Additive variance from its definition: the variance of the best linear
// prediction of the genotypic value from the number of Q alleles under
// Hardy-Weinberg proportions.
double RegressionVarA(double p, double a, double d) {
  // The regression's explained variance is sxg^2 / sxx. Example p = 0.5, a = 1, d = 0: mx = 1, mg
  // = 0, sxx = 0.5, sxg = 0.5, so 0.5. sxx is 0 when p is 0 or 1, which the table avoids.
  const double q = 1.0 - p;
  const double f[3] = {q * q, 2 * p * q, p * p};  // 0, 1, 2 copies of Q
  // Genotypic values for 0, 1 and 2 copies: -a, d, a.
  const double g[3] = {-a, d, a};
  double mx = 0, mg = 0;
  for (int k = 0; k < 3; ++k) {
    mx += f[k] * k;
    mg += f[k] * g[k];
  }
  double sxx = 0, sxg = 0;
  for (int k = 0; k < 3; ++k) {
    sxx += f[k] * (k - mx) * (k - mx);
    sxg += f[k] * (k - mx) * (g[k] - mg);
  }
  return sxg * sxg / sxx;
}

// Variance of values under the given frequencies, which are taken to sum to 1 and are not
// normalised.
double TotalVar(const std::vector<std::pair<double, double>>& freq_value) {
  double m = 0, s = 0;
  for (auto [f, v] : freq_value) m += f * v;
  for (auto [f, v] : freq_value) s += f * (v - m) * (v - m);
  return s;
}

TEST(MarkedRegions, VarianceOfAQtl) {
  // Rows of p, a, d.
  const double table[][3] = {{0.5, 1.0, 0.0}, {0.3, 1.0, 0.5}, {0.8, -0.7, 0.4}, {0.1, 2.0, -1.0}};
  for (const auto& c : table) {
    const double p = c[0], a = c[1], d = c[2], q = 1 - p;
    EXPECT_NEAR(VarAddHWE(p, a, d), RegressionVarA(p, a, d), 1e-12) << p << " " << a << " " << d;
    // Additive and dominance parts add up to the genotypic variance.
    const double total = TotalVar({{p * p, a}, {2 * p * q, d}, {q * q, -a}});
    EXPECT_NEAR(VarAddHWE(p, a, d) + VarDomHWE(p, d), total, 1e-12);
    // Backcross (QQ and Qq, half each), F2 and recombinant inbred lines.
    EXPECT_NEAR(VarAddBC(a, d), TotalVar({{0.5, a}, {0.5, d}}), 1e-12);
    // F2 means p = 1/2 and no dominance term, so a^2 / 2; for recombinant inbred lines, plus or
    // minus a with half each gives a^2.
    EXPECT_NEAR(VarAddF2(a), RegressionVarA(0.5, a, 0.0), 1e-12);
    EXPECT_NEAR(VarAddRIL(a), TotalVar({{0.5, a}, {0.5, -a}}), 1e-12);
  }
}

}  // namespace
}  // namespace morvane
