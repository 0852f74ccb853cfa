// The run summary (morVANE.xml) and the post-processing report (talLYRA.xml)
// of real runs: valid against the report schema, linking only files that
// exist and that the run wrote, and agreeing number for number with the CSV
// files and the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../support/xml_check.h"
#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

using testsupport::SchemaErrors;
using testsupport::XPath;

std::string Dict(const std::string& file, const std::string& section, const char* type = "dictionary") {
  return XPath(file, "//Section[@Title=\"" + section + "\"]/Paragraph[@Type=\"" + type + "\"]");
}

// Every file name a report links: link and image paragraphs and the values
// of linked dictionaries.
std::vector<std::string> Links(const std::string& file) {
  std::vector<std::string> names;
  const int n = std::stoi(XPath(file, "count(//Paragraph[@Type=\"link\" or @Type=\"image\"])"));
  for (int k = 1; k <= n; ++k)
    names.push_back(XPath(file, "(//Paragraph[@Type=\"link\" or @Type=\"image\"])[" + std::to_string(k) + "]"));
  const int d = std::stoi(XPath(file, "count(//Paragraph[@Type=\"linkedDictionary\"])"));
  for (int k = 1; k <= d; ++k)
    for (const std::string& line : Lines(XPath(file, "(//Paragraph[@Type=\"linkedDictionary\"])[" + std::to_string(k) + "]")))
      if (const size_t at = line.find(" , "); at != std::string::npos) names.push_back(line.substr(at + 3));
  return names;
}

// The value printed after a label on the console ("Number of founders   4").
std::string Printed(const std::string& console, const std::string& label) {
  const std::regex re(label + R"(\s*:?\s*([-0-9.]+))");
  std::smatch m;
  return std::regex_search(console, m, re) ? m[1].str() : "<not printed: " + label + ">";
}

// The rows of a table paragraph, each ending with a line feed.
std::string Table(const std::string& file, const std::string& section, int k = 1) {
  std::string t =
      XPath(file, "(//Section[@Title=\"" + section + "\"]/Paragraph[@Type=\"table\"])[" + std::to_string(k) + "]");
  if (!t.empty() && t[0] == '\n') t.erase(0, 1);
  return t;
}

// Checks both reports of a finished run in dir.
void CheckReports(ExampleRun& run, const std::string& console, bool post_processed) {
  const std::string sum = run.file("morVANE.xml"), tal = run.file("talLYRA.xml");
  ASSERT_TRUE(fs::exists(sum));
  EXPECT_EQ(SchemaErrors(sum), "");
  for (const std::string& name : Links(sum)) EXPECT_TRUE(fs::exists(run.file(name))) << "morVANE.xml links " << name;
  ASSERT_EQ(fs::exists(tal), post_processed);
  if (post_processed) {
    EXPECT_EQ(SchemaErrors(tal), "");
    for (const std::string& name : Links(tal)) EXPECT_TRUE(fs::exists(run.file(name))) << "talLYRA.xml links " << name;
  }

  // Pedigree, trait statistics and chain settings as the run printed them.
  const std::string ped = Dict(sum, "Pedigreed population");
  for (const char* label : {"Number of individuals", "Number of founders", "Number of base families", "Max generation coeff."})
    EXPECT_NE(ped.find(std::string(label) + " , " + Printed(console, label) + "\n"), std::string::npos) << label << "\n" << ped;
  {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(console, m, std::regex(R"((\d+) descendants identified)")));
    EXPECT_NE(ped.find("Number of ancestor-descendant pairs , " + m[1].str() + "\n"), std::string::npos) << ped;
  }
  // Every table row has as many cells as its head.
  for (const std::string& file : {sum, post_processed ? tal : sum}) {
    const int tables = std::stoi(XPath(file, "count(//Paragraph[@Type=\"table\"])"));
    for (int k = 1; k <= tables; ++k) {
      std::vector<std::string> rows;
      for (const std::string& l : Lines(XPath(file, "(//Paragraph[@Type=\"table\"])[" + std::to_string(k) + "]")))
        if (!l.empty()) rows.push_back(l);
      for (const std::string& r : rows)
        EXPECT_EQ(std::count(r.begin(), r.end(), ','), std::count(rows[0].begin(), rows[0].end(), ',')) << file << ": " << r;
    }
  }
  // Breeding values of every trait are linked when written.
  for (const char* name : {"MQTRegionsEBV.csv", "MQTRegionsEBVT2.csv"})
    if (post_processed && fs::exists(run.file(name))) {
      const std::vector<std::string> links = Links(tal);
      EXPECT_NE(std::find(links.begin(), links.end(), name), links.end()) << name;
    }
  const std::string traits = XPath(sum, "(//Section[@Title=\"Trait data\"]/Paragraph[@Type=\"dictionary\"])[1]");
  for (const char* label : {"mean", "variance", "minimum", "maximum"})
    EXPECT_NE(traits.find(std::string(label) + " , " + Printed(console, std::string("\n *") + label) + "\n"),
              std::string::npos)
        << label;
  const std::string mcmc = Table(sum, "MCMC parameters");
  EXPECT_NE(mcmc.find("MCMC thinning," + Printed(console, "MCMC thinning") + ","), std::string::npos) << mcmc;
  EXPECT_NE(mcmc.find("Thin screen," + Printed(console, "Thin screen") + ","), std::string::npos) << mcmc;
  if (fs::exists(run.file("genpar.out"))) {
    // Chromosome table as printed ("chromosomes:   1  2" and the rows under it).
    const std::string chrom = Table(sum, "Marker data");
    auto row = [&](const std::string& label) {
      std::smatch m;
      const std::regex re(label + R"(([ 0-9]+)\n)");
      std::string cells;
      if (std::regex_search(console, m, re))
        for (const std::string& w : Words(m[1].str())) cells += "," + w;
      return cells;
    };
    EXPECT_NE(chrom.find("Chromosome IDs" + row("chromosomes:") + "\n"), std::string::npos) << chrom;
    EXPECT_NE(chrom.find("Inclusion indicator" + row("in analysis:") + "\n"), std::string::npos) << chrom;
    EXPECT_NE(chrom.find("Number of markers" + row(" # markers :") + "\n"), std::string::npos) << chrom;
  }

  // Effective chain sizes as the post-processing printed them (column ECS).
  if (post_processed) {
    const std::vector<std::string> ess = Lines(Dict(sum, "Effective chain size"));
    ASSERT_FALSE(ess.empty());
    for (const std::string& line : ess) {
      if (line.empty()) continue;
      const std::vector<std::string> w = Words(line);
      ASSERT_EQ(w.size(), 3u) << line;
      const std::regex re("\n" + w[0] + R"( +\S+ +\S+ +\S+ +(\d+)\n)");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(console, m, re)) << w[0];
      EXPECT_EQ(m[1].str(), w[2]) << w[0];
    }
  }

  // The number-of-QTL tables equal the CSV files (pairs written n/m there).
  if (fs::exists(run.file("NQTL_BayesFac.csv"))) {
    std::string bf = ReadFile(run.file("NQTL_BayesFac.csv"));
    for (char& c : bf)
      if (c == '_') c = '/';
    EXPECT_EQ(Table(tal, "Inference Number of QTL", 3), bf);
    EXPECT_EQ(Table(tal, "Inference Number of QTL", 4), ReadFile(run.file("NQTL_PostProb.csv")));
  }
}

struct Case {
  const char* example;
  std::vector<std::pair<std::string, std::string>> settings;
  bool post_processed;
};

class Reports : public ::testing::TestWithParam<Case> {};

TEST_P(Reports, ValidLinkedAndAgreeingWithTheRun) {
  MORVANE_REQUIRE_XMLLINT();
  ExampleRun run(GetParam().example);
  for (const auto& [k, v] : GetParam().settings) run.Set(k, v);
  const ExampleRun::Result r = run.Morvane();
  ASSERT_EQ(r.status, 0) << r.console;
  CheckReports(run, r.console, GetParam().post_processed);
  for (const auto& [k, v] : GetParam().settings) {
    if (k != "indicFPM") continue;
    for (const char* name : {"ifpm.out"}) EXPECT_TRUE(fs::exists(run.file(name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Reports,
    ::testing::Values(Case{"nuisance", {}, true}, Case{"start", {}, true},
                      Case{"qtl", {{"length", "1500"}, {"thinning", "10"}}, true},
                      Case{"start", {{"indiT", "1 1"}}, true},  // two traits
                      Case{"nuisance", {{"length", "0"}}, false},
                      // The finite polygenic model, fixed and with jumps, alone and
                      // beside the QTL model.
                      Case{"nuisance", {{"length", "1500"}, {"thinning", "10"}, {"indicFPM", "2"}, {"maximFPM", "2"}, {"addGENE", "1"}}, true},
                      Case{"qtl", {{"length", "1500"}, {"thinning", "10"}, {"indicFPM", "1"}, {"maximFPM", "3"}}, true}),
    [](const auto& p) { return std::string(p.param.example) + std::to_string(p.index); });

// The user's region files and earlier results: a report links only what this
// run wrote, and validates with and without the user files.
TEST(ReportsTallyra, UserRegionFilesAndStaleResults) {
  MORVANE_REQUIRE_XMLLINT();
  ExampleRun run("start");
  ASSERT_EQ(run.Morvane().status, 0);
  const std::string tal = run.file("talLYRA.xml");
  EXPECT_EQ(XPath(tal, "count(//Section[@Title=\"Phased QTL Regions Individuals' Info\"])"), "0");

  // With both user files: their links, and this run's haplotypes.
  fs::copy_file(run.file("MQTRegions.new"), run.file("MQTRegions.inp"));
  WriteFile(run.file("PhQRegions.inp"), "100.10 100.35\n200.20 200.40\n");
  ExampleRun::Result r = run.Tallyra("-d " + run.dir());
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(SchemaErrors(tal), "");
  const std::string links = ::testing::PrintToString(Links(tal));
  EXPECT_NE(links.find("\"MQTRegions.inp\""), std::string::npos) << links;
  EXPECT_NE(links.find("\"PhQRegions.inp\""), std::string::npos) << links;
  ASSERT_NE(links.find("\"Qhaplotypes.csv\""), std::string::npos) << links;
  const std::string regions = Table(tal, "Phased QTL Regions Individuals' InfoXL");
  EXPECT_EQ(Lines(regions).size(), 3u) << regions;  // head and two regions

  // Without PhQRegions.inp the Qhaplotypes.csv of the previous run stays on
  // disk, but this run did not write it.
  fs::remove(run.file("PhQRegions.inp"));
  fs::remove(run.file("MQTRegions.inp"));
  r = run.Tallyra("-d " + run.dir());
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(SchemaErrors(tal), "");
  for (const std::string& name : Links(tal))
    EXPECT_TRUE(name != "Qhaplotypes.csv" && name != "PhQRegions.inp" && name != "MQTRegions.inp") << name;

  // A marker haplotype file older than the run (the parameter file gets the
  // run's seed as its chain starts) belongs to an earlier run: not linked.
  WriteFile(run.file("PhQRegions.inp"), "100.10 100.35\n200.20 200.40\n");
  fs::last_write_time(run.file("mhaplotypes.csv"), fs::last_write_time(run.par()) - std::chrono::hours(1));
  r = run.Tallyra("-d " + run.dir());
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(XPath(tal, "count(//Section[@Title=\"Phased QTL Regions Individuals' InfoXL\"])"), "0");
  EXPECT_EQ(XPath(tal, "count(//Section[@Title=\"Phased QTL Regions Individuals' Info\"])"), "1");

  // Overlapping regions stop the haplotype step early: no region rows.
  WriteFile(run.file("PhQRegions.inp"), "100.10 100.35\n100.20 100.40\n");
  r = run.Tallyra("-d " + run.dir());
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(SchemaErrors(tal), "");
  EXPECT_EQ(XPath(tal, "count(//Section[@Title=\"Phased QTL Regions Individuals' InfoXL\"])"), "0");
}

// User text in names: a data file "a&b.dat", a trait name in Latin-1.
TEST(ReportsEscaping, FileAndTraitNamesWithMarkupAndLatin1) {
  MORVANE_REQUIRE_XMLLINT();
  ExampleRun run("nuisance");
  fs::rename(run.file("nuisance.dat"), run.file("a&b.dat"));
  run.Set("datafile", "a&b.dat");
  run.Set("namesT", "tr\xE4it<1> q\"t");
  const ExampleRun::Result r = run.Morvane();
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string sum = run.file("morVANE.xml");
  EXPECT_EQ(SchemaErrors(sum), "");
  EXPECT_NE(Dict(sum, "Input files", "linkedDictionary").find("Data file , a&b.dat\n"), std::string::npos);
  EXPECT_NE(Table(sum, "Trait data").find("Name,tr\xEF\xBF\xBDit<1>,q\"t\n"), std::string::npos) << Table(sum, "Trait data");
}

// The viewer file at the end of the chain, linked by the summary; refused
// when the markers are not coded.
TEST(ReportsViewer, WrittenAtTheEndOfTheChainOrRefused) {
  {
    ExampleRun run("start");
    run.Set("sibgramV", "1");
    const ExampleRun::Result r = run.Morvane();
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string ped = ReadFile(run.file("sibgram.ped"));
    ASSERT_NE(ped.find("\nPEDIGREE\n"), std::string::npos);
    EXPECT_NE(ped.find("\nALLELES M2_03"), std::string::npos);
    EXPECT_NE(ReadFile(run.file("morVANE.xml")).find("sibgram.ped , sibgram.ped\n"), std::string::npos);
  }
  ExampleRun run("nuisance");
  run.Set("sibgramV", "2");
  const ExampleRun::Result r = run.Morvane();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("ERROR: sibgramV 2 needs the marker data"), std::string::npos) << r.console;
  EXPECT_FALSE(fs::exists(run.file("sibgram.ped")));
}

}  // namespace
}  // namespace morvane::e2e
