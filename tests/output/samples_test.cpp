// Sample files: row layouts, the selected-individuals rule, headers and the
// append-per-write discipline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "numlib/error.h"
#include "output/samples.h"

#include "../support/files.h"

namespace morvane {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Two traits; nuisance variable 1 random with 2 levels, 2 fixed with 4
// levels, 3 out of the model with 1 level.
void SetUp2Traits(Run& run) {
  RunParams& par = run.par;
  par.n_traits = 2;
  par.n_individuals = 4;
  par.n_nuisance = 4;
  par.indiN = {{0, 0}, {1, 1}, {0, 0}, {-1, -1}};
  par.nuis_first_level = {0, 1, 3, 7};
  par.nuis_last_level = {0, 2, 6, 7};
  par.n_nuisance_levels = 8;
  par.nuis_effects = allocmatrix(8, 2);
  for (int l = 0; l < 8; ++l) par.nuis_effects[l] = {0.5 * l, -0.25 * l};
  par.nuis_effects[0] = {1.5, -2.25};
  for (dmatrix* M : {&par.var_err, &par.var_tim, &par.var_qtl, &par.var_fpm, &par.var_tim_dom})
    *M = allocmatrix(2, 2);
  par.var_nuis.assign(10, allocmatrix(2, 2));
  par.var_err = {{1.0, 0.5}, {0.5, 2.0}};
  par.var_qtl = {{0.25, 0.125}, {0.125, 0.5}};
  par.var_nuis[0] = {{0.1, 0.02}, {0.02, 0.3}};
  par.n_qtl = 2;
  par.iteration = 9;
  par.loglik = -123.4567;
  par.writeGTP = "NONE";
  run.obs.assign(4, IndivRecord{});
  for (int i = 0; i < 4; ++i) run.obs[i].name = "plant" + std::to_string(i + 1);
}

TEST(SampleRows, GenparRowLayout) {
  morvane::Run run;
  SetUp2Traits(run);
  std::ostringstream os;
  WriteGenparRow(run, os);
  EXPECT_EQ(os.str(),
            "\n       10     -123.457     1.5000   -2.2500    1.0000    0.5000    2.0000    0.0000    0.0000    0.0000"
            "  2    0.2500    0.1250    0.5000   0    0.0000    0.0000    0.0000    0.1000    0.0200    0.3000");
  // One trait with the TIM dominance variance: one more column at the end.
  morvane::Run one;
  SetUp2Traits(one);
  RunParams& par = one.par;
  par.n_traits = 1;
  par.var_tim_dom[0][0] = 0.75;
  one.TIMnumrm = 3;
  std::ostringstream os1;
  WriteGenparRow(one, os1);
  EXPECT_EQ(os1.str(), "\n       10     -123.457     1.5000    1.0000    0.0000  2    0.2500   0    0.0000    0.1000    0.7500");
}

TEST(SampleRows, Nui2HoldsSmallVariablesInTheModel) {
  morvane::Run run;
  SetUp2Traits(run);
  std::ostringstream os;
  WriteNui2Row(run, os);
  EXPECT_EQ(os.str(), "\n");  // maxnwrtNUI 0: empty lines only
  // Variable 1 (2 levels) qualifies; variable 2 (4 levels) does not with
  // maxnwrtNUI 3; variable 3 is out of the model.
  run.par.maxnwrtNUI = 3;
  std::ostringstream os3;
  WriteNui2Row(run, os3);
  EXPECT_EQ(os3.str(), "\n    0.5000   -0.2500    1.0000   -0.5000");
  run.par.maxnwrtNUI = 4;
  std::ostringstream os4;
  WriteNui2Row(run, os4);
  EXPECT_EQ(os4.str().size(), 1 + 6 * 2 * 10u);
}

TEST(SelectedIndividuals, WriteGtpRule) {
  morvane::Run run;
  SetUp2Traits(run);
  run.par.n_founders = 2;
  run.par.founder_list = {3, 1};
  run.par.n_wrtgtp = 1;
  run.par.wrtgtp_list = {4};
  const struct {
    const char* value;
    ivector expected;
  } cases[] = {
      {"NONE", {}},     {"ALL", {1, 2, 3, 4}}, {"FOUNDERS", {3, 1}}, {"NUISANCE", {4}},
      {"3", {1, 2, 3}}, {"4", {1, 2, 3, 4}},   {"-1", {}},           {"abc", {}},
  };
  for (const auto& c : cases) {
    run.par.writeGTP = c.value;
    EXPECT_EQ(SelectedIndividuals(run), c.expected) << c.value;
  }
  for (const char* bad : {"5", "-2"}) {
    run.par.writeGTP = bad;
    try {
      SelectedIndividuals(run);
      ADD_FAILURE() << bad;
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("\nError wrtGTP ") + bad);
    }
  }
}

TEST(PrintSamples, HeadersOnceThenRowsAppendedPerSample) {
  morvane::Run run;
  SetUp2Traits(run);
  run.project_dirF = TempDir("headers");
  run.par.headerOUT = 1;
  run.par.writeGTP = "FOUNDERS";
  run.par.n_founders = 2;
  run.par.founder_list = {3, 1};
  // Stale content is replaced by the headers of a new run.
  std::ofstream(run.work_path("genpar.out")) << "old";
  for (int it : {9, 19}) {
    run.par.iteration = it;
    PrintSamples(run);
  }
  const std::string genpar = ReadFile(run.work_path("genpar.out"));
  EXPECT_EQ(genpar.find("\n;Comments are preceded by semicolon sign\n; ----------------------"
                        "\n; Explanation of columns\n; ----------------------\n; 01  iteration cycle of Markov chain"),
            0u);
  EXPECT_NE(genpar.find(";         the variance component(s) will be added at the end\n       10 "), std::string::npos);
  EXPECT_NE(genpar.find("\n       20 "), std::string::npos);
  EXPECT_EQ(genpar.find("old"), std::string::npos);
  EXPECT_EQ(genpar.back(), '0');  // no line end after the last row
  const std::string nui2 = ReadFile(run.work_path("nui2.out"));
  EXPECT_NE(nui2.find("; NOTE 2  Only nuisance variables with less than 12 levels are included!\n\n"), std::string::npos);
  EXPECT_EQ(ReadFile(run.work_path("wrtgtp.nms")),
            "\n; Names of individuals on which either/and/or\n;   - genotypes in QTL model, see file 'gqtl.out'"
            "\n;   - genotypes in FPM model, see file 'gfpm.out'\n;   - polygenic effects in TIM model, see file "
            "'tim.out'\n; were written to file\nplant3\nplant1");
}

TEST(PrintSamples, WithoutHeadersEachRunStartsItsFilesAnew) {
  const std::string dir = TempDir("rerun");
  for (int run_number = 0; run_number < 2; ++run_number) {
    morvane::Run run;
    SetUp2Traits(run);
    run.project_dirF = dir;
    for (int it : {run_number * 10, run_number * 10 + 1}) {
      run.par.iteration = it;
      PrintSamples(run);
    }
  }
  // Only the second run's two rows: an earlier run's samples never mix in.
  const std::string genpar = ReadFile(dir + "/genpar.out");
  EXPECT_EQ(genpar.find("\n       11 "), 0u) << genpar;
  EXPECT_NE(genpar.find("\n       12 "), std::string::npos);
  EXPECT_EQ(genpar.find("\n        1 "), std::string::npos);
  EXPECT_EQ(ReadFile(dir + "/nui2.out"), "\n\n");
  // No selected and no flagged individuals: no names file.
  EXPECT_FALSE(std::filesystem::exists(dir + "/wrtgtp.nms"));
}

TEST(PrintSamples, WithHeadersButNoSmallVariableNui2StillStartsAnew) {
  // Only the overall mean: no variable qualifies for the nui2.out header, yet
  // rows of an earlier run in the same directory must not stay in front.
  const std::string dir = TempDir("rerun_no_nui2_header");
  std::ofstream(dir + "/nui2.out") << "\n    9.9999\n    9.9999";
  morvane::Run run;
  SetUp2Traits(run);
  run.par.n_nuisance = 1;
  run.par.headerOUT = 1;
  run.project_dirF = dir;
  for (int it : {0, 1}) {
    run.par.iteration = it;
    PrintSamples(run);
  }
  EXPECT_EQ(ReadFile(dir + "/nui2.out"), "\n\n");
}

}  // namespace
}  // namespace morvane
