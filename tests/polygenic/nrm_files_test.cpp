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

}  // namespace
}  // namespace morvane
