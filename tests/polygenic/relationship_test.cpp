// Relationship structures on small pedigrees against coefficients worked out
// by hand and by the tabular method.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane {
namespace {

using polyfixture::BuildRun;
using polyfixture::DenseA;
using polyfixture::DenseAinv;
using polyfixture::Plant;
using polyfixture::TabularA;

// Outbred: founders, full sibs, a full-sib mating, a plant whose parents are
// the same plant, a back-cross to a parent.
const std::vector<Plant> kOutbred = {
    {"a", "0", "0"},  {"b", "0", "0"}, {"c", "0", "0"},  {"s1", "a", "b"}, {"s2", "a", "b"},
    {"fs", "s1", "s2"}, {"self", "fs", "fs"}, {"bc", "self", "a"}, {"x", "bc", "c"}};
const std::vector<std::pair<int, int>> kOutbredParents = {{-1, -1}, {-1, -1}, {-1, -1}, {0, 1}, {0, 1},
                                                          {3, 4},   {5, 5},   {6, 0},   {7, 2}};

TEST(Inbreeding, OutbredCoefficientsMatchTabularMethod) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, kOutbred);
  run.TIMnumrm = 1;
  CalcInbrCoef(run);
  const dmatrix A = TabularA(kOutbredParents);
  // By hand: fs = 1/4 (full-sib mating), self = (1 + 1/4)/2 = 5/8.
  EXPECT_NEAR(run.obs[5].inbreeding, 0.25, 1e-6);
  EXPECT_NEAR(run.obs[6].inbreeding, 0.625, 1e-6);
  for (size_t i = 0; i < kOutbred.size(); ++i) EXPECT_NEAR(run.obs[i].inbreeding, A[i][i] - 1.0, 1e-6) << kOutbred[i].name;
  std::ifstream in(run.work_path("inbrcoef.out"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(strfmt("\n%7d %32s %8.4f %8.4f", 7, "self", 0.0, 0.625)), std::string::npos) << text;
}

TEST(Inbreeding, CoancestWantsOneIndividual) {
  InbreedingWork w;
  try {
    coancest(w, 1, 2);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "\n Incorrect using coancest\n\n");
  }
}

TEST(OutbredNRM, InverseTimesTabularAIsIdentity) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, kOutbred);
  CalcInbrCoef(run);
  CalcNRMoutbredInverse(run);
  const dmatrix A = TabularA(kOutbredParents);
  const dmatrix Ai = DenseAinv(*run.tim);
  const dmatrix Am = DenseA(*run.tim);
  const int n = static_cast<int>(A.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += Ai[i][k] * A[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
      EXPECT_NEAR(Am[i][j], A[i][j], 1e-6) << i << "," << j;
    }
}

// Inbred lines L1..L3; F1 = L1 x L2 only gives doubled haploids and a selfed
// line (a dummy hybrid); F1b = L1 x L3 is selfed once (F2); hybrids on lines.
// DH1 has crosses among its children, so it stays a line of its own, and X
// (DH1 x DH1, a plant whose parents are the same plant) copies it; X has a
// cross child Y of its own.
std::vector<Plant> InbredPedigree(bool with_self_copy) {
  std::vector<Plant> p = {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"L3", "0", "INBRED"},
                          {"F1", "L1", "L2", false}, {"DH1", "F1", "DBHPLD"}, {"DH2", "F1", "DBHPLD"},
                          {"S1", "F1", "SELFED"}, {"F1b", "L1", "L3", false}, {"F2", "F1b", "F1b"},
                          {"H1", "DH1", "L3"}, {"H2", "DH2", "DH1"}, {"H3", "DH2", "L3"}};
  if (with_self_copy) {
    p.push_back({"X", "DH1", "DH1"});
    p.push_back({"Y", "X", "L3"});
  }
  return p;
}

TEST(PedigreeQueries, DummyAndTrueHybrids) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, InbredPedigree(true));
  const char* dummy[] = {"F1", "F1b"};
  const char* hybrid[] = {"H1", "H2", "H3", "Y"};
  for (int i = 1; i <= static_cast<int>(run.obs.size()); ++i) {
    const std::string& name = run.obs[i - 1].name;
    EXPECT_EQ(CheckDummyHybrid(run, i), name == dummy[0] || name == dummy[1]) << name;
    EXPECT_EQ(CheckTrueHybrid(run, i), name == hybrid[0] || name == hybrid[1] || name == hybrid[2] || name == hybrid[3])
        << name;
  }
  EXPECT_EQ(CheckIDmother(run, 5), 4);   // DH1: its first parent
  EXPECT_EQ(CheckIDmother(run, 10), 3);  // H1: L3
  EXPECT_EQ(NextSib(run, 5, 0), 6);      // DH1 -> DH2 through F1
}

int Pos(const Run& run, const char* name) {
  for (size_t i = 0; i < run.obs.size(); ++i)
    if (run.obs[i].name == name) return run.tim->apos[i];
  return -2;
}

TEST(InbredNRM, CoefficientsByHand) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, InbredPedigree(true));
  run.TIMnumrm = 2;
  CalcNRMaIL(run);
  CalcNRMdIL(run);
  const TimWork& tw = *run.tim;
  ASSERT_EQ(tw.listNRMa.size(), 8u);  // L1 L2 L3 DH1 DH2 S1 F2 X
  ASSERT_EQ(tw.listNRMd.size(), 4u);
  EXPECT_EQ(Pos(run, "F1"), -1);
  const dmatrix A = DenseA(tw);
  auto a = [&](const char* x, const char* y) { return A[Pos(run, x)][Pos(run, y)]; };
  const double line = 2.0 - std::pow(0.5, 20);
  EXPECT_NEAR(a("L1", "L1"), line, 1e-12);
  EXPECT_NEAR(a("DH1", "DH1"), line, 1e-12);
  EXPECT_NEAR(a("S1", "S1"), line, 1e-12);
  EXPECT_NEAR(a("DH1", "L1"), line / 2, 1e-12);
  EXPECT_NEAR(a("DH1", "DH2"), line / 2, 1e-12);  // sibling lines of one F1
  EXPECT_NEAR(a("DH1", "L3"), 0.0, 1e-12);
  // F2 = one selfing of L1 x L3: F = 1/2.
  EXPECT_NEAR(a("F2", "F2"), 1.5, 1e-12);
  EXPECT_NEAR(a("F2", "L1"), line / 2, 1e-12);
  // X copies DH1: its Mendelian variance vanishes and takes the bound.
  EXPECT_NEAR(a("X", "DH1"), line, 1e-12);
  EXPECT_EQ(tw.dinv[Pos(run, "X")], 1e4);
  EXPECT_NEAR(tw.dinv[Pos(run, "DH1")], 1.0 / (1.0 + (1.0 - std::pow(0.5, 20)) - line / 2), 1e-12);
  EXPECT_EQ(run.obs[4].inbreeding, tw.dinv[Pos(run, "DH1")]);
  // Dominance: H1 = DH1 x L3, H2 = DH2 x DH1, H3 = DH2 x L3.
  // D[H1][H3] = (A[DH1][DH2] A[L3][L3] + A[DH1][L3] A[L3][DH2]) / 4 = 1/2.
  EXPECT_EQ(tw.D[0][0], 1.0);
  EXPECT_NEAR(tw.D[0][2], line / 2 * line / 4, 1e-12);
  // D[H1][H2] = (A[DH1][DH2] A[L3][DH1] + A[DH1][DH1] A[L3][DH2]) / 4 = 0.
  EXPECT_NEAR(tw.D[0][1], 0.0, 1e-12);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += tw.Dinv[r][k] * tw.D[k][c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-9);
    }
}

TEST(InbredNRM, InverseTimesAIsIdentityAndEntriesAgree) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, InbredPedigree(false));
  CalcNRMaIL(run);
  TimWork& tw = *run.tim;
  const dmatrix A = DenseA(tw);
  const dmatrix Ai = DenseAinv(tw);
  const int n = static_cast<int>(A.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += Ai[i][k] * A[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
      EXPECT_NEAR(NRMaEntry(tw, i, j), A[i][j], 1e-12);
      EXPECT_EQ(A[i][j], A[j][i]);
    }
}

TEST(InbredNRM, FounderBlockFromRelationshipFile) {
  // Two related founder lines (relationship 1.2 between lines with
  // diagonal 2) and a doubled haploid of their F1.
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"F1", "L1", "L2", false}, {"DH", "F1", "DBHPLD"}, {"H", "DH", "L2"}});
  run.par.nind = 2;
  run.FIBDNRM = {{2.0, 1.2}, {1.2, 2.0}};
  run.FIBDNRMi = run.FIBDNRM;
  ASSERT_EQ(matinvert(run.FIBDNRMi, 2), 0);
  CalcNRMaIL(run);
  const TimWork& tw = *run.tim;
  ASSERT_TRUE(tw.fibd);
  const dmatrix A = DenseA(tw);
  EXPECT_NEAR(A[0][1], 1.2, 1e-12);
  EXPECT_NEAR(A[2][0], 0.5 * (2.0 + 1.2), 1e-12);
  // DH: F = 1 - 2^-20 (1 - 1.2/2); A = 1 + F.
  EXPECT_NEAR(A[2][2], 2.0 - std::pow(0.5, 20) * 0.4, 1e-12);
  const dmatrix Ai = DenseAinv(tw);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += Ai[i][k] * A[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9);
    }
}

TEST(InbredNRM, HybridAsParentStops) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"H", "L1", "L2"}, {"K", "L1", "H"}});
  try {
    CalcNRMaIL(run);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "\n\nERROR: function 'calc_RM_inbreds()'\nIndividual K [4] : \n parents NOT found");
  }
}

TEST(InbredNRM, LineOutOfAPlantWithCrossOffspring) {
  // P = L1 x L2 has a back-cross child C (a hybrid on line L2), so P keeps
  // its row; S is a line selfed out of it, Q a plant whose parents are both P.
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"P", "L1", "L2"}, {"C", "P", "L2"}, {"S", "P", "SELFED"},
                      {"Q", "P", "P"}});
  CalcNRMaIL(run);
  const TimWork& tw = *run.tim;
  ASSERT_EQ(tw.listNRMa.size(), 5u);  // L1 L2 P S Q
  ASSERT_EQ(tw.listNRMd.size(), 1u);  // C
  const dmatrix A = DenseA(tw);
  EXPECT_NEAR(A[2][2], 1.0, 1e-12);                       // P: F1 of unrelated lines
  EXPECT_NEAR(A[3][3], 2.0 - std::pow(0.5, 21), 1e-12);  // S: fixed line, F = 1 - 2^-20 (1 - 1/2)
  EXPECT_NEAR(A[3][2], 1.0, 1e-12);
  EXPECT_NEAR(tw.delta[3], 1.0 - std::pow(0.5, 21), 1e-12);
  EXPECT_NEAR(A[4][4], 1.5, 1e-12);  // Q: one selfing of P, F = 1/2
  EXPECT_NEAR(tw.delta[4], 0.5, 1e-12);
}

TEST(InbredNRM, IncidenceOfPhenotypedPlants) {
  morvane::Run run;
  std::ostringstream con;
  // Z = DH1 x DH1 without offspring: a hybrid whose two parents are one
  // plant carries that plant's effect once, with coefficient 1.
  std::vector<Plant> plants = InbredPedigree(true);
  plants.push_back({"Z", "DH1", "DH1"});
  BuildRun(run, con, plants);
  run.TIMnumrm = 2;
  CalcNRMaIL(run);
  CalcNRMzIL(run);
  CalcNRMwIL(run);
  const TimWork& tw = *run.tim;
  // F1 and F1b carry no phenotype; every other plant does.
  ASSERT_EQ(tw.listNRMy.size(), 13u);
  const int dh1 = Pos(run, "DH1");
  for (size_t j = 0; j < tw.listNRMy.size(); ++j) {
    const int i = tw.listNRMy[j];
    const std::string& name = run.obs[i - 1].name;
    if (name == "Z") {
      ASSERT_GE(tw.dpos[i - 1], 0) << "Z is a true hybrid";
      EXPECT_EQ(tw.zc[j], 1.0);
      EXPECT_EQ(tw.za[j][0], dh1);
      EXPECT_EQ(tw.za[j][1], -1);
      EXPECT_EQ(tw.zd[j], tw.dpos[i - 1]);
      // DH1's transposed list holds Z's row once, with coefficient 1.
      int entries = 0;
      for (int e = tw.zt_ptr[dh1]; e < tw.zt_ptr[dh1 + 1]; ++e)
        if (tw.zt_row[e] == static_cast<int>(j)) {
          ++entries;
          EXPECT_EQ(tw.zt_val[e], 1.0);
        }
      EXPECT_EQ(entries, 1);
    } else if (name[0] == 'H' || name == "Y") {
      EXPECT_EQ(tw.zc[j], 0.5);
      EXPECT_EQ(tw.za[j][0], tw.apos[run.obs[i - 1].parent1 - 1]);
      EXPECT_EQ(tw.za[j][1], tw.apos[run.obs[i - 1].parent2 - 1]);
      EXPECT_EQ(tw.zd[j], tw.dpos[i - 1]);
    } else {
      EXPECT_EQ(tw.zc[j], 1.0);
      EXPECT_EQ(tw.za[j][0], tw.apos[i - 1]);
      EXPECT_EQ(tw.zd[j], -1);
    }
  }
  EXPECT_NE(con.str().find("\nCalcNRMzIL() \nStart\t "), std::string::npos);
}

}  // namespace
}  // namespace morvane
