// The polygenic sample files: what PrintSamples writes, Tallyra's readers
// read back (effects of the selected plants, within-cohort variances).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "output/samples.h"
#include "postproc/tallyra.h"

namespace morvane {
namespace {

TEST(TimSampleFiles, RoundTripThroughTallyraReaders) {
  morvane::Run run;
  std::ostringstream con;
  const int N = 2;
  polyfixture::BuildRun(run, con,
                        {{"a", "0", "0", true, 1}, {"b", "0", "0", true, 1}, {"c", "a", "b", true, 2},
                         {"d", "a", "b", true, 2}, {"e", "c", "d", true, 2}},
                        N);
  RunParams& par = run.par;
  par.model.indicTIM = 1;
  par.n_cohorts = 2;
  par.writeGTP = "ALL";
  par.headerOUT = 1;
  run.VARgroup = 1;
  par.nuis_first_level.assign(1, 0);
  par.nuis_last_level.assign(1, 0);
  par.var_qtl = allocmatrix(N, N);
  par.var_fpm = allocmatrix(N, N);
  const int rows = 100;  // the readers want enough samples for inference
  for (int r = 0; r < rows; ++r) {
    par.iteration = r;
    for (size_t i = 0; i < run.obs.size(); ++i)
      for (int t = 0; t < N; ++t) run.obs[i].tim_effect[t] = 0.25 * static_cast<double>(i) - 0.5 * t + 0.125 * r;
    PrintSamples(run);
  }

  TallyraContext T;
  std::ostringstream tcon;
  T.con = &tcon;
  T.project_dirP = run.project_dirF;
  T.ntraits = N;
  ReadTIM(T);
  ASSERT_EQ(T.timR, rows);
  ASSERT_EQ(T.nindTIM, 5);
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 5; ++i)
      for (int t = 0; t < N; ++t) EXPECT_NEAR(T.tim[r][i * N + t], 0.25 * i - 0.5 * t + 0.125 * r, 1e-9);
  ReadcohTIM(T);
  ASSERT_EQ(T.cohtimR, rows);
  EXPECT_EQ(T.ncohorts, 2);
  // Cohort 1 holds a, b (effects 0, 0.25 apart): variance 1/64; cohort 2
  // holds c, d, e (0.5, 0.75, 1.0 plus a shift): variance 1/24.
  for (int r = 0; r < rows; ++r)
    for (int t = 0; t < N; ++t) {
      EXPECT_NEAR(T.cohtim[r][t * 2 + 0], 1.0 / 64.0, 5e-4);
      EXPECT_NEAR(T.cohtim[r][t * 2 + 1], 1.0 / 24.0, 5e-4);
    }
  // The header of cohtim.out comes once, before the rows; tim.out has none.
  std::ifstream in(run.work_path("cohtim.out"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("\n; Comments are preceded by semicolon sign\n;\n; TIM variance per cohort/family", 0), 0u);
  EXPECT_NE(text.find("\n; 06  etc.\n\n    0.016    0.042 \t    0.016    0.042\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace morvane
