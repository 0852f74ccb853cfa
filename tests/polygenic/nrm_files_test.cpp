// Relationship files of a small inbred-line example against files checked by
// hand: lines L1 and L2, their F1 (a dummy hybrid without phenotype), a
// doubled haploid DH of the F1 and the hybrid H = DH x L2.
//   A: lines 2 (F = 1 - 2^-20), A[DH][L1] = A[DH][L2] = 1, A[DH][DH] = 2.
//   A^-1: lines 1/2 + 1/4 on the diagonal and 1/4 between them (their
//   offspring DH has d = 1), -1/2 between DH and each line, 1 for DH.
//   Cholesky factor of A^-1: sqrt(3/4); 1/4 / sqrt(3/4), sqrt(2/3);
//   -sqrt(1/3), -sqrt(1/6), sqrt(1/2).
//   Z: each line and DH its own column, H one half on DH and on L2.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace morvane {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Build(morvane::Run& run, std::ostream& con, int writeNRM) {
  polyfixture::BuildRun(run, con,
                        {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"F1", "L1", "L2", false}, {"DH", "F1", "DBHPLD"},
                         {"H", "DH", "L2"}});
  run.par.datafile = "lines.dat";
  run.par.writeNRM = writeNRM;
  run.TIMnumrm = 2;
  const double y[] = {1.5, -0.25, 0.0, 2.125, 3.0};
  for (size_t i = 0; i < run.obs.size(); ++i) run.obs[i].y[0] = y[i];
  CalcNRMaIL(run);
  CalcNRMdIL(run);
  CalcNRMzIL(run);
  CalcNRMwIL(run);
  PrintNRM_InbredLines(run);
}

TEST(RelationshipFiles, FullMatrices) {
  morvane::Run run;
  std::ostringstream con;
  Build(run, con, 1);
  const auto file = [&](const char* name) { return Read(run.work_path(name)); };
  EXPECT_EQ(file("NRMa.txt"),
            "\n\n;NRMa (lines.dat, n_indiv=3) \n       L1       L2       DH"
            "\n   2.0000   0.0000   1.0000\n   0.0000   2.0000   1.0000\n   1.0000   1.0000   2.0000");
  EXPECT_EQ(file("NRMai.txt"),
            "\n\n;NRMa-inverse (lines.dat, n_indiv=3) \n"
            "\n   0.7500   0.2500  -0.5000\n   0.2500   0.7500  -0.5000\n  -0.5000  -0.5000   1.0000");
  EXPECT_EQ(file("NRMaic.txt"),
            "\n\n;NRMa-inverse Cholesky(lines.dat, n_indiv=3) \n"
            "\n   0.8660   0.0000   0.0000\n   0.2887   0.8165   0.0000\n  -0.5774  -0.4082   0.7071");
  EXPECT_EQ(file("NRMd.txt"), "\n\n;NRMd (lines.dat, n_indiv=1) \n        H\n   1.0000");
  EXPECT_EQ(file("NRMdi.txt"), "\n\n;NRMd-inverse (lines.dat, n_indiv=1) \n\n   1.0000");
  EXPECT_EQ(file("NRMz.txt"),
            "; NRMz (lines.dat, n_o=4,n_indiv=3) \n"
            "  1.0   0.0   0.0  ; L1\n"
            "  0.0   1.0   0.0  ; L2\n"
            "  0.0   0.0   1.0  ; DH\n"
            "  0.0   0.5   0.5  ; DH L2\n");
  EXPECT_EQ(file("NRMw.txt"),
            "; NRMw (lines.dat, n_o=4,n_indiv=1) \n  0.0 \n  0.0 \n  0.0 \n  1.0  ; H\n");
  EXPECT_EQ(file("NRMy.txt"),
            "\n       1.500 ; 1     L1\n      -0.250 ; 2     L2\n       2.125 ; 3     DH\n       3.000 ; 4     H");
}

TEST(RelationshipFiles, Triplets) {
  morvane::Run run;
  std::ostringstream con;
  Build(run, con, 2);
  const auto file = [&](const char* name) { return Read(run.work_path(name)); };
  EXPECT_EQ(file("NRMa.trp"),
            "\n\n;NRMa, triplet notation: int_row ; int_col ; double_val\n"
            "\n     1      1 2.0000 ; L1\n     1      3 1.0000"
            "\n     2      2 2.0000 ; L2\n     2      3 1.0000"
            "\n     3      1 1.0000 ; DH\n     3      2 1.0000\n     3      3 2.0000");
  EXPECT_EQ(file("NRMai.trp"),
            "\n\n;NRMa-inverse, triplet notation: int_row ; int_col ; double_val\n"
            "\n     1      1   0.7500 ; L1\n     1      2   0.2500\n     1      3  -0.5000"
            "\n     2      1   0.2500 ; L2\n     2      2   0.7500\n     2      3  -0.5000"
            "\n     3      1  -0.5000 ; DH\n     3      2  -0.5000\n     3      3   1.0000");
  EXPECT_EQ(file("NRMaic.trp"),
            "\n\n;Chol(NRMa-inverse), triplet notation: int_row ; int_col ; double_val\n"
            "\n     1      1   0.8660 ; L1"
            "\n     2      1   0.2887 ; L2\n     2      2   0.8165"
            "\n     3      1  -0.5774 ; DH\n     3      2  -0.4082\n     3      3   0.7071");
  EXPECT_EQ(file("NRMz.trp"),
            "Z-matrix (NRM), triplet notation: int_row ; int_col ; double_val\n"
            "\n     1      1    1.0 ;       L1\n     2      2    1.0 ;       L2\n     3      3    1.0 ;       DH"
            "\n     4      2    0.5 ;       -1\n     4      3    0.5");
  EXPECT_EQ(file("NRMw.trp"),
            "W-matrix (NRM), triplet notation: int_row ; int_col ; double_val\n\n     4      1    1.0 ;       -1");
}

// A block of rows of a founder-representation file: values before " ; name".
struct RepRows {
  std::vector<std::string> names;
  std::vector<std::vector<double>> values;
};

// Splits a founder-representation file into its blocks: the relationships
// with the founders, the totals and (subset file) the coancestries.
struct RepFile {
  std::vector<std::string> founders;
  RepRows rep, coancestry;
  std::vector<double> totals;
};

RepFile ParseRep(const std::string& text) {
  RepFile f;
  std::istringstream in(text);
  std::string line;
  int block = 0;  // 0 head, 1 relationships, 2 totals, 3 coancestries
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.rfind("; founder representation (absolute):", 0) == 0) {
      block = 2;
      continue;
    }
    if (line.rfind("; non-founder coancestry:", 0) == 0) {
      block = 3;
      continue;
    }
    if (line.rfind("; -", 0) == 0 || line.rfind("; FOUNDER", 0) == 0) continue;
    std::istringstream fields(line);
    if (block == 0 && line[0] == ';') {
      fields.ignore(1);
      for (std::string name; fields >> name;) f.founders.push_back(name);
      block = 1;
      continue;
    }
    if (block == 2) {
      for (double v; fields >> v;) f.totals.push_back(v);
      continue;
    }
    RepRows& rows = block == 3 ? f.coancestry : f.rep;
    const size_t cut = line.find(" ; ");
    std::istringstream numbers(line.substr(0, cut));
    rows.values.emplace_back();
    for (double v; numbers >> v;) rows.values.back().push_back(v);
    rows.names.push_back(line.substr(cut + 3));
  }
  return f;
}

// Outbred pedigree for the IBD mode: founders a-d; full sibs s1, s2 and
// their half sib h; sf a selfing of s1; im a half-sib mating (F = 1/8); k a
// mating of the two inbred plants (F = A[sf][im] / 2 = 3/16); x an outcross.
TEST(FounderRepresentation, RelationshipsByHandAndByTabularMethod) {
  const std::vector<polyfixture::Plant> plants = {
      {"a", "0", "0"},   {"b", "0", "0"},   {"c", "0", "0"},     {"d", "0", "0"},   {"s1", "a", "b"}, {"s2", "a", "b"},
      {"h", "a", "c"},   {"sf", "s1", "s1"}, {"im", "s2", "h"}, {"k", "sf", "im"}, {"x", "k", "d"}};
  const std::vector<std::pair<int, int>> parents = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {0, 1}, {0, 1},
                                                    {0, 2},   {4, 4},   {5, 6},   {7, 8},   {9, 3}};
  morvane::Run run;
  std::ostringstream con;
  polyfixture::BuildRun(run, con, plants);
  run.par.writeGTP = "NUISANCE";
  for (int i = 4; i < 10; ++i) run.obs[static_cast<size_t>(i)].wrtgtp = 1;  // all non-founders but x
  CalcNRMoutbred(run);
  const RepFile total = ParseRep(Read(run.work_path("fndrrepT.txt")));
  const RepFile subset = ParseRep(Read(run.work_path("fndrrepS.txt")));
  const std::vector<std::string> founders = {"a", "b", "c", "d"};
  ASSERT_EQ(total.founders, founders);
  ASSERT_EQ(subset.founders, founders);
  ASSERT_EQ(total.rep.names, (std::vector<std::string>{"s1", "s2", "h", "sf", "im", "k", "x"}));
  ASSERT_EQ(subset.rep.names, (std::vector<std::string>{"s1", "s2", "h", "sf", "im", "k"}));
  ASSERT_EQ(subset.coancestry.names, subset.rep.names);
  EXPECT_TRUE(total.coancestry.names.empty());

  // Relationships worked out by hand (files show three decimals).
  auto pos = [&](const std::string& name) {
    for (size_t i = 0; i < plants.size(); ++i)
      if (plants[i].name == name) return static_cast<int>(i);
    return -1;
  };
  auto rep = [&](const std::string& j, const std::string& f) {
    const RepRows& r = total.rep;
    for (size_t k = 0; k < r.names.size(); ++k)
      if (r.names[k] == j) return r.values[k][static_cast<size_t>(pos(f))];
    return -1.0;
  };
  auto coan = [&](const std::string& j, const std::string& k) {
    const RepRows& r = subset.coancestry;
    size_t row = 0, col = 0;
    for (size_t q = 0; q < r.names.size(); ++q) {
      if (r.names[q] == j) row = q;
      if (r.names[q] == k) col = q;
    }
    return r.values[row][col];
  };
  const double tol = 5e-4 + 1e-12;
  const struct {
    const char *j, *f;
    double a;
  } founder_rel[] = {{"s1", "a", 0.5},  {"s1", "c", 0.0},  {"h", "c", 0.5},   {"sf", "a", 0.5},    {"im", "a", 0.5},
                     {"im", "b", 0.25}, {"im", "c", 0.25}, {"k", "b", 0.375}, {"k", "c", 0.125}, {"k", "d", 0.0},
                     {"x", "a", 0.25},  {"x", "d", 0.5},   {"x", "c", 0.0625}};
  for (const auto& e : founder_rel) EXPECT_NEAR(rep(e.j, e.f), e.a, tol) << e.j << " " << e.f;
  // Coancestry = A / 2; its diagonal (1 + F) / 2.
  const struct {
    const char *j, *k;
    double a;
  } rel[] = {{"s1", "s2", 0.5}, {"s1", "h", 0.25},   {"sf", "sf", 1.5},  {"sf", "s1", 1.0},
             {"sf", "im", 0.375}, {"im", "im", 1.125}, {"k", "k", 1.1875}, {"k", "sf", 0.9375}};
  for (const auto& e : rel) EXPECT_NEAR(coan(e.j, e.k), e.a / 2, tol) << e.j << " " << e.k;
  // Founder totals over all non-founders.
  const std::vector<double> totals = {3.25, 2.3125, 0.9375, 0.5};
  ASSERT_EQ(total.totals.size(), 4u);
  for (size_t f = 0; f < 4; ++f) EXPECT_NEAR(total.totals[f], totals[f], tol) << founders[f];

  // Every entry against the tabular A.
  const dmatrix A = polyfixture::TabularA(parents);
  for (const RepFile* file : {&total, &subset})
    for (size_t r = 0; r < file->rep.names.size(); ++r)
      for (size_t f = 0; f < 4; ++f)
        EXPECT_NEAR(file->rep.values[r][f], A[pos(file->rep.names[r])][f], tol) << file->rep.names[r] << " " << f;
  for (size_t r = 0; r < subset.coancestry.names.size(); ++r) {
    ASSERT_EQ(subset.coancestry.values[r].size(), subset.coancestry.names.size());
    for (size_t c = 0; c < subset.coancestry.names.size(); ++c)
      EXPECT_NEAR(subset.coancestry.values[r][c], A[pos(subset.coancestry.names[r])][pos(subset.coancestry.names[c])] / 2,
                  tol);
  }
}

}  // namespace
}  // namespace morvane
