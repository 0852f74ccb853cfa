// Regions of a linkage group with hardly any evidence for a QTL (2 ln BF
// below 2) are drawn faded in both intensity figures, and every panel of
// QTLintensity.svg gives its group's 2 ln BF as the console does.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "postproc/results.h"
#include "qtl_fixtures.h"

namespace morvane {
namespace {

using testing::Q;
using testing::QtlRunSetup;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;

TEST(FadedRegions, RegionsOfGroupsBelowTwoAreFadedInBothFigures) {
  // LG1 holds a QTL near 20 cM in every sample; LG2 one near 30 cM in one
  // sample of four (a marked region, but 2 ln BF below 2).
  TempDir dir;
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 25, 50}};
  setup.dom = 0;
  std::vector<Sample> samples;
  for (int r = 0; r < 300; ++r) {
    Sample s = {Q(1, 20.2 + 0.1 * (r % 5), 0.5, 1.0)};
    if (r % 4 == 0) s.push_back(Q(2, 30.2 + 0.1 * (r % 3), 0.5, 0.5));
    samples.push_back(s);
  }
  testing::WriteQtlRun(dir, setup, samples, 0, 0);
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);

  // The console's 2 ln BF per group: "  LG1   12.3   expected number of QTL ...".
  std::map<std::string, std::string> bf;
  const std::string out = con.str();
  static const std::regex row("\n  (LG[12]) +(-?[0-9.]+|NA) +expected number of QTL");
  for (auto m = std::sregex_iterator(out.begin(), out.end(), row); m != std::sregex_iterator(); ++m)
    bf[(*m)[1]] = (*m)[2];
  ASSERT_EQ(bf.size(), 2u) << out;
  ASSERT_GE(std::stod(bf["LG1"]), 2.0);
  ASSERT_LT(std::stod(bf["LG2"]), 2.0);

  // QTLintensity.svg: one panel per group (from its id to the next one).
  const std::string svg = ReadFile(dir.file("QTLintensity.svg"));
  for (const auto& [group, faded] : std::vector<std::pair<std::string, bool>>{{"LG1", false}, {"LG2", true}}) {
    SCOPED_TRACE(group);
    const size_t from = svg.find(std::string("id=\"group-") + group.substr(2) + "\"");
    ASSERT_NE(from, std::string::npos);
    const std::string panel = svg.substr(from, svg.find("id=\"group-", from + 1) - from);
    EXPECT_NE(panel.find("Linkage group " + group + ": 2 ln BF " + bf[group] + (faded ? " (below 2: faded)" : ",")),
              std::string::npos)
        << panel.substr(0, 600);
    static const std::regex region("style=\"([^\"]*)\"><title>marked QTL region");
    int regions = 0;
    for (auto m = std::sregex_iterator(panel.begin(), panel.end(), region); m != std::sregex_iterator(); ++m, ++regions)
      EXPECT_EQ((*m)[1], faded ? "fill:#eeeeee;stroke:none" : "fill:#fde3c0;stroke:none");
    EXPECT_GE(regions, 1) << panel;
    static const std::regex bar("style=\"([^\"]*)\"><title>[^<]*: intensity ");
    int bars = 0;
    for (auto m = std::sregex_iterator(panel.begin(), panel.end(), bar); m != std::sregex_iterator(); ++m, ++bars)
      EXPECT_EQ((*m)[1], faded ? "fill:#9ab;stroke:none" : "fill:#3a6ea5;stroke:none");
    EXPECT_GE(bars, 1);
  }

  // QTLgenome.svg: the same groups, faded the same way.
  const std::string genome = ReadFile(dir.file("QTLgenome.svg"));
  static const std::regex region("style=\"([^\"]*)\"><title>region [0-9]+ on (LG[12]):");
  std::map<std::string, int> seen;
  for (auto m = std::sregex_iterator(genome.begin(), genome.end(), region); m != std::sregex_iterator(); ++m) {
    const std::string style = (*m)[1], group = (*m)[2];
    ++seen[group];
    EXPECT_EQ(style.rfind(group == "LG2" ? "fill:#bbb" : "fill:#f4a742", 0), 0u) << group << " " << style;
  }
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace morvane
