// The pedigree-viewer file on a small inbred pedigree: inbred parents, F1,
// F2 and F3 by selfing, a backcross to the F1, a doubled haploid of a third
// line, two linkage groups, an excluded marker and an inconsistent genotype.
#include "markers/sibgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "markers/markers.h"
#include "numlib/error.h"
#include "phase_fixture.h"

namespace morvane::test {
namespace {

const std::vector<PedLine> kInbred = {
    {"P1", "0", "INBRED", "1 1  1 1  1 1  2 2"},
    {"P2", "0", "INBRED", "2 2  3 3  2 2  1 1"},
    {"P3", "0", "INBRED", "1 1  3 3  1 1  1 1"},
    {"F1", "P1", "P2", "1 2  1 3  1 2  1 2"},
    {"F2", "F1", "SELFED", "1 1  1 3  1 2  2 2"},
    {"F3", "F2", "SELFED", "1 1  3 3  2 2  2 2"},
    {"BC", "F1", "P1", "1 2  1 1  1 1  4 4"},  // 4 at the last marker: neither parent has it
    {"D1", "P3", "DBHPLD", "1 1  3 3  1 1  1 1"},
};

struct SibGramCase : PhaseCase {
  explicit SibGramCase(const std::vector<PedLine>& lines = kInbred) : PhaseCase(lines, 4) {
    set_groups(run, {2, 2});
    run.mrkrlcs[2].excluded = 1;
    // One trait column beside the pedigree, as the data-file reader keeps it.
    run.par.ncolT = 1;
    run.par.namesT = {"height"};
    std::string pnt;
    for (size_t i = 0; i < lines.size(); ++i)
      pnt += "1 \t" + lines[i].name + " \t" + lines[i].p1 + " \t" + lines[i].p2 + " \t" +
             std::to_string(10 + static_cast<int>(i)) + ".5 \n";
    run.PNTstring = pnt;
    prepare();
  }
  std::string Text() {
    SibGramFilePedigree(run);
    SibGramFileMarkers(run);
    const std::string text = file("sibgram.ped");
    return std::regex_replace(text, std::regex("generated at: [^\n]*"), "generated at: <time>");
  }
};

// Names in the PEDIGREE section: every line's name and its parents.
std::vector<std::vector<std::string>> PedigreeRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text.substr(text.find("\nPEDIGREE\n") + 10));
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream w(line);
    std::vector<std::string> row;
    for (std::string s; w >> s;) row.push_back(s);
    rows.push_back(row);
  }
  return rows;
}

TEST(SibGram, SmallInbredPedigreeMatchesTheGoldenFile) {
  SibGramCase c;
  ASSERT_EQ(c.code(3, "BC"), 7) << "the fixture needs an inconsistent genotype";
  const std::string text = c.Text();
  const std::string golden_path = std::string(MORVANE_TEST_DATA) + "/markers/sibgram_small.ped";
  if (std::getenv("MORVANE_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << text;
  EXPECT_EQ(text, read_file(golden_path));
}

TEST(SibGram, EveryNamedParentHasALineOfItsOwn) {
  SibGramCase c;
  const auto rows = PedigreeRows(c.Text());
  std::set<std::string> names;
  for (const auto& r : rows) names.insert(r[0]);
  for (const auto& r : rows)
    for (size_t k : {1u, 2u})
      if (r[k] != "-") {
        EXPECT_TRUE(names.count(r[k])) << r[0] << " names " << r[k];
      }
  // F1 is selfed and crossed: written, and its selfing chain (F2, F3)
  // collapses onto it; P3 is represented by its doubled haploid.
  EXPECT_EQ(names, (std::set<std::string>{"P1", "P2", "F1", "F3", "BC", "D1"}));
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& r : rows) by_name[r[0]] = std::vector<std::string>(r.begin() + 1, r.begin() + 4);
  EXPECT_EQ(by_name["F3"], (std::vector<std::string>{"F1", "F1", "2"}));
  EXPECT_EQ(by_name["D1"], (std::vector<std::string>{"-", "-", "0"}));
  EXPECT_EQ(by_name["F1"], (std::vector<std::string>{"P1", "P2", "1"}));  // intermediate
  EXPECT_EQ(by_name["BC"], (std::vector<std::string>{"F1", "P1", "2"}));  // final offspring
}

// Which plants are collapsed does not depend on the order of their children
// in the data file (the backcross before the selfed child here).
TEST(SibGram, FileOrderOfTheChildrenDoesNotMatter) {
  std::vector<PedLine> reordered = kInbred;
  std::swap(reordered[4], reordered[6]);  // BC, F3, F2: F3 must follow F2
  std::swap(reordered[5], reordered[6]);
  ASSERT_EQ(reordered[4].name, "BC");
  ASSERT_EQ(reordered[5].name, "F2");
  SibGramCase a, b(reordered);
  auto names = [](const std::string& text) {
    std::set<std::vector<std::string>> rows;
    for (auto r : PedigreeRows(text)) rows.insert(std::vector<std::string>(r.begin(), r.begin() + 4));
    return rows;
  };
  EXPECT_EQ(names(a.Text()), names(b.Text()));
}

TEST(SibGram, CodesAreZeroWhenTheCleanedDataFileWasRead) {
  SibGramCase c;
  c.run.par.cm_datafile = 1;
  const std::string text = c.Text();
  const std::string alleles = text.substr(text.find("\nALLELES"));
  EXPECT_EQ(std::regex_search(alleles, std::regex(R"(\n\S+ +\S+ [1-9]\d* )")), false) << alleles;
}

TEST(SibGram, ExportWithoutMarkerCodingIsRefused) {
  EXPECT_THROW(CheckSibGramSetting(2, 0), FatalError);
  EXPECT_THROW(CheckSibGramSetting(1, 0), FatalError);
  EXPECT_NO_THROW(CheckSibGramSetting(2, 1));
  EXPECT_NO_THROW(CheckSibGramSetting(0, 0));
}

}  // namespace
}  // namespace morvane::test
