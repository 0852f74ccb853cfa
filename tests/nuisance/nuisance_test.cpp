// Set-up of the nuisance model and the rules of the single sampling steps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "numlib/error.h"
#include "nuisance/likelihood.h"
#include "nuisance/nuisance.h"

#include "../support/files.h"

namespace morvane {
namespace {

using fixture::SetPhenotype;
using fixture::SetUpRun;

using testsupport::ReadFile;
using testsupport::TempDir;

// A one-trait run of n individuals with phenotypes 1, 2, ..., n and the
// given indicator per nuisance column, written into its own directory.
struct SmallRun {
  // The run each test drives; SetUpRun has already filled its parameters and individuals, so a
  // test only changes what it checks.
  morvane::Run run;
  // Console text of the run, since SetUpRun points run.console_output here; the tests search
  // con.str() for the reports that InitNuisanceVariables and the samplers print.
  std::ostringstream con;
  // Trait t of individual i gets 1 + i + 0.5 * t * (i % 3). Trait 1 is therefore 1, 2, ..., n, and
  // trait 2 of four individuals is 1, 2.5, 4, 4, the values the covariance test below relies on.
  SmallRun(int n, const std::vector<int>& indicators, const std::string& dir_name, int n_traits = 1) {
    // Every individual starts phenotyped with class code 1 in every nuisance column; the tests
    // overwrite only the codes and statuses they need.
    SetUpRun(run, con, n, n_traits, indicators);
    for (int i = 0; i < n; ++i)
      for (int t = 0; t < n_traits; ++t) SetPhenotype(run.obs[i], t, 1.0 + i + 0.5 * t * (i % 3));
    // The project directory is replaced by TempDir(dir_name), so files written by the run land
    // under the name the test gives.
    run.project_dirF = TempDir(dir_name);
  }
};

// Column 1 is fixed and column 2 random. Level 0 is the overall mean. The phenotyped codes 3, 7,
// 12 of column 1 become levels 1 to 3, and the codes 1, 2 of column 2 become levels 4 and 5.
TEST(InitNuisance, LevelsAreNumberedByAscendingCodeAcrossVariables) {
  SmallRun s(6, {0, 1}, "levels");
  const int codes1[] = {7, 3, 7, 12, 5, 3};
  const int codes2[] = {2, 2, 1, 1, 9, 2};
  for (int i = 0; i < 6; ++i) {
    s.run.obs[i].X_nuis[1] = codes1[i];
    s.run.obs[i].X_nuis[2] = codes2[i];
  }
  // Individual 5 has no phenotype: its code 5 makes no level.
  s.run.obs[4].y_status[0] = 9;
  // The run must be initialised before any level bookkeeping exists; SetUpRun leaves first and
  // last levels at -1.
  InitNuisanceVariables(s.run);
  const RunParams& par = s.run.par;
  // Variable v owns levels nuis_first_level[v] to nuis_last_level[v] of one shared numbering:
  // 0..0, 1..3 and 4..5 here.
  EXPECT_EQ(par.nuis_first_level, (ivector{0, 1, 4}));
  EXPECT_EQ(par.nuis_last_level, (ivector{0, 3, 5}));
  EXPECT_EQ(par.n_nuisance_levels, 6);
  // nuis_level_code maps each shared level back to its class code; level 0 has the code 1 that
  // SetUpRun gave column 0.
  EXPECT_EQ(par.nuis_level_code, (ivector{1, 3, 7, 12, 1, 2}));
  ivector ranks1, ranks2;
  for (const IndivRecord& ind : s.run.obs) {
    ranks1.push_back(ind.X_nuis[1]);
    ranks2.push_back(ind.X_nuis[2]);
  }
  // X_nuis is rewritten from class code to the rank within its own variable, starting at 1.
  // Individual 5, unphenotyped, gets 0 in both columns.
  EXPECT_EQ(ranks1, (ivector{2, 1, 2, 3, 0, 1}));
  EXPECT_EQ(ranks2, (ivector{2, 2, 1, 1, 0, 2}));
  // Only individuals with y_status 1 count, so six minus the one set to 9 gives five.
  EXPECT_EQ(par.n_phenotyped, 5);
  EXPECT_NE(s.con.str().find("\nNo. nuisance classes: 6 "), std::string::npos);
}

// Five phenotypes 1..5 and no nuisance columns, so the initial statistics, bounds and report can
// be checked by hand.
TEST(InitNuisance, StatisticsCentringBoundsAndReport) {
  SmallRun s(5, {}, "stats");
  InitNuisanceVariables(s.run);
  const RunParams& par = s.run.par;
  // Phenotypes 1..5: mean 3, variance 2.5.
  EXPECT_DOUBLE_EQ(par.nuis_effects[0][0], 3.0);
  EXPECT_DOUBLE_EQ(par.var_phen[0][0], 2.5);
  // trait_stats holds mean, variance, minimum and maximum of the raw phenotypes in that order.
  EXPECT_EQ(par.trait_stats[0], (dvector{3.0, 2.5, 1.0, 5.0}));
  // y is centred on the mean (1 - 3 = -2), while y_obs keeps the value as read.
  EXPECT_DOUBLE_EQ(s.run.obs[0].y[0], -2.0);
  EXPECT_DOUBLE_EQ(s.run.obs[0].y_obs[0], 1.0);
  // The overall mean is bounded by the observed range, the other fixed
  // effects by +-(max - min); the sd bounds serve the genetic effects.
  const double sd2 = 2 * std::sqrt(2.5);
  EXPECT_DOUBLE_EQ(s.run.boundary.upper_mean[0], 5.0);
  EXPECT_DOUBLE_EQ(s.run.boundary.lower_mean[0], 1.0);
  // The effect range is max - min = 5 - 1 = 4.
  EXPECT_DOUBLE_EQ(NuisanceEffectRange(par, 0), 4.0);
  // The lower sd bound is -2 * sqrt(2.5), twice the phenotypic sd below zero.
  EXPECT_DOUBLE_EQ(s.run.boundary.lower_sd[0], -sd2);
  const std::string out = s.con.str();
  EXPECT_NE(out.find("NUISANCE VARIABLES AND ADJUSTMENT PHENOTYPES"), std::string::npos);
  EXPECT_NE(out.find("\nTrait 1\n records           5\n    mean            3.000\nvariance            2.500"
                     "\n minimum            1.000\n maximum            5.000"),
            std::string::npos);
  // Five individuals < 4 + 2: the small-data guard keeps the starting R.
  EXPECT_NE(out.find("SAMPLE RESIDUAL VARIANCE(S)\n1      2.500"), std::string::npos);
  EXPECT_NE(out.find("\nparam\tM_indic\tEF_n\tLF_n\n    0\t    0\t    0\t    0"), std::string::npos);
  // With a single trait the covariance matrix is not printed.
  EXPECT_EQ(out.find("PHENOTYPIC COVARIANCE MATRIX"), std::string::npos);
}

TEST(InitNuisance, TwoTraitsPrintThePhenotypicCovariance) {
  SmallRun s(4, {}, "cov", 2);
  InitNuisanceVariables(s.run);
  // Trait 1: 1, 2, 3, 4; trait 2: 1, 2.5, 4, 4 (centred -1.875, -0.375,
  // 1.125, 1.125): covariances over 4 individuals.
  EXPECT_NE(s.con.str().find("PHENOTYPIC COVARIANCE MATRIX\n1      1.250      1.312\n2      1.312      1.547"),
            std::string::npos);
}

// With scaleT set, the chain works on standardised phenotypes. The raw mean and variance survive
// only in trait_stats.
TEST(InitNuisance, ScalingGivesMeanZeroAndUnitVariance) {
  SmallRun s(30, {}, "scale");
  s.run.par.scaleT = 1;
  InitNuisanceVariables(s.run);
  const RunParams& par = s.run.par;
  // Exact equality: after scaling, the starting mean and phenotypic variance are set to exactly 0
  // and 1.
  EXPECT_EQ(par.nuis_effects[0][0], 0.0);
  EXPECT_EQ(par.var_phen[0][0], 1.0);
  EXPECT_DOUBLE_EQ(par.trait_stats[0][1], 77.5);  // unscaled variance of 1..30
  // The last individual is (30 - 15.5) / sqrt(77.5), where 77.5 = 30 * 31 / 12 is the n - 1
  // variance of 1..30.
  EXPECT_NEAR(s.run.obs[29].y[0], 14.5 / std::sqrt(77.5), 1e-12);
  // Bounds on the scaled scale: (30 - 15.5) / sd and range 29 / sd.
  EXPECT_DOUBLE_EQ(s.run.boundary.upper_mean[0], 14.5 / std::sqrt(77.5));
  EXPECT_DOUBLE_EQ(s.run.boundary.lower_mean[0], -14.5 / std::sqrt(77.5));
  EXPECT_DOUBLE_EQ(NuisanceEffectRange(par, 0), 29.0 / std::sqrt(77.5));
}

TEST(InitNuisance, TimTakesAQuarterOfTheResidualVariance) {
  SmallRun s(30, {}, "tim");
  s.run.par.model.indicTIM = 1;
  s.run.TIMnumrm = 3;
  InitNuisanceVariables(s.run);
  const RunParams& par = s.run.par;
  // With TIMnumrm 3 the starting TIM variance comes out as the residual variance divided by 3.
  EXPECT_NEAR(par.var_tim[0][0], par.var_err[0][0] / 3.0, 1e-12);
  EXPECT_NEAR(par.var_tim_dom[0][0], 0.05 * par.var_err[0][0], 1e-12);
  // var_err_inv must stay the inverse of var_err after the TIM set-up changes the residual
  // variance.
  EXPECT_NEAR(par.var_err_inv[0][0] * par.var_err[0][0], 1.0, 1e-12);
  EXPECT_NE(s.con.str().find("INITIAL VALUE(S) TIM VARIANCE(S)\n'0.25*residual variance(s)' "), std::string::npos);
}

// Columns 1 and 3 are random and column 2 is fixed; addGENE, domGENE and priorh2QTL choose the
// starting variances of the gene effects.
TEST(InitNuisance, VarianceComponentsAndEffectPriors) {
  SmallRun s(30, {1, 0, 1}, "vc");
  s.run.par.model.indicQTL = 1;
  s.run.par.addGENE = 2;
  s.run.par.domGENE = 4;
  s.run.par.priorh2QTL = 0.3;
  InitNuisanceVariables(s.run);
  const RunParams& par = s.run.par;
  const double r = par.var_err[0][0];
  // Both random columns start at 0.05 times the residual variance. Slot 2 stays 0, so the slots
  // follow the random columns only.
  EXPECT_DOUBLE_EQ(par.var_nuis[0][0][0], 0.05 * r);
  EXPECT_DOUBLE_EQ(par.var_nuis[1][0][0], 0.05 * r);
  EXPECT_EQ(par.var_nuis[2][0][0], 0.0);
  EXPECT_DOUBLE_EQ(par.varPOA[0][0], 0.05 * r);
  // The dominance variance starts at priorh2QTL times the phenotypic variance: 0.3 * 77.5.
  EXPECT_DOUBLE_EQ(par.varPOD[0][0], 0.3 * par.var_phen[0][0]);
  // The prior of the overall mean is centred at the raw mean 15.5 of 1..30, with the phenotypic
  // variance as its variance.
  EXPECT_DOUBLE_EQ(par.mean_prior_mean[0], 15.5);
  EXPECT_DOUBLE_EQ(par.mean_prior_var[0], par.var_phen[0][0]);
  EXPECT_NE(s.con.str().find("Normal Prior Distribution for Overall Mean\n- Diagonal Variances structure"
                             "\n   Trait       Mean   Variance\n       1     15.500     77.500"),
            std::string::npos);
}

TEST(InitNuisance, FatalSetUps) {
  struct Case {
    const char* name;
    std::vector<int> indicators;
    int bad_code;  // class code given to individual 2 in column 1
    const char* message;
  };
  const Case cases[] = {
      {"code0", {0}, 0,
       "\nERROR: nuisance variable 1 (nuisance1) has class code 0 for individual ind2 [2]: class codes are whole numbers"
       " from 1 to 1000000 (0 is no class)\n give ind2 its class in the data file, or leave the variable out of the"
       " model (indiN -1)\nNow exiting Morvane"},
      {"code_big", {1}, 1000001, "has class code 1000001 for individual ind2"},
      {"indicator2", {2}, 1, "\nERROR: indicator value 2 for nuisance variable 1 (nuisance1) is not supported"},
      {"eleven", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1,
       "\nERROR\nToo many NORMALLY DISTRIBUTED nuisance variables\nA maximum of 10 Variance Components"},
  };
  // Each case gets its own run and directory, and gives individual 2 (obs[1]) the bad code in
  // column 1. The "eleven" case fails on the number of random columns, not on the code.
  for (const Case& c : cases) {
    SmallRun s(30, c.indicators, c.name);
    s.run.obs[1].X_nuis[1] = c.bad_code;
    try {
      InitNuisanceVariables(s.run);
      // Reached only when no FatalError was thrown; the case name tells which set-up passed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// Column 1 is fixed for trait 1 and out of the trait 2 model (-1), so code 0 is accepted. Columns
// 2 to 11 are ten random variables, one fewer than the failing "eleven" case.
TEST(InitNuisance, CodeZeroPassesWhenTheVariableIsOutOfSomeTraitModel) {
  SmallRun s(30, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "code0_ok", 2);
  for (int t = 0; t < 2; ++t) s.run.par.indiN[1][t] = t == 0 ? 0 : -1;
  s.run.obs[1].X_nuis[1] = 0;
  InitNuisanceVariables(s.run);  // ten random variables are allowed too
  EXPECT_EQ(s.run.obs[1].X_nuis[1], 0);
  // An individual without a class takes no part in that variable.
  const double y_before = s.run.obs[1].y[0];
  // Sampling variable 1 for trait 0 as fixed must leave the unclassed individual's adjusted
  // phenotype untouched.
  SampleNuisance(s.run, 1, 0, 0);
  EXPECT_EQ(s.run.obs[1].y[0], y_before);
}

// With indicQTL 2 the nuisance set-up reduces to the overall mean alone.
TEST(InitNuisance, IbdModeKeepsOnlyTheMean) {
  SmallRun s(30, {0, 1}, "ibd", 2);
  s.run.par.model.indicQTL = 2;
  InitNuisanceVariables(s.run);
  const RunParams& par = s.run.par;
  EXPECT_EQ(par.n_nuisance_levels, 1);
  // All effects stay 0 and the residual matrix is all ones, with no centring statistics applied.
  EXPECT_EQ(par.nuis_effects, (dmatrix{{0.0, 0.0}}));
  EXPECT_EQ(par.var_err, (dmatrix{{1.0, 1.0}, {1.0, 1.0}}));
  // Every column but the mean is switched off (-1) for both traits.
  EXPECT_EQ(par.indiN, (imatrix{{0, 0}, {-1, -1}, {-1, -1}}));
  // Only a rule of 79 dashes and the section title are printed; no statistics follow.
  EXPECT_EQ(s.con.str(), "\n" + std::string(79, '-') + "\nNUISANCE VARIABLES AND ADJUSTMENT PHENOTYPES");
}

TEST(SampleNuisance, ReferenceLevelAndLevelsWithFewRecordsKeepTheirEffects) {
  // Levels holding 1, 1, 5 and 3 individuals.
  SmallRun s(10, {0}, "reference");
  // Levels 1 and 2 hold one record each, level 3 five and level 4 three.
  const int level[] = {1, 2, 3, 3, 3, 3, 3, 4, 4, 4};
  for (int i = 0; i < 10; ++i) s.run.obs[i].X_nuis[1] = level[i];
  InitNuisanceVariables(s.run);
  RunParams& par = s.run.par;
  std::vector<double> centred;
  for (const IndivRecord& ind : s.run.obs) centred.push_back(ind.y[0]);
  const dvector start = {0.25, -0.25, 0.1, 0.0};
  for (int l = 0; l < 4; ++l) par.nuis_effects[1 + l][0] = start[l];
  // Keeps the invariant the sampler relies on: y equals the centred phenotype minus the current
  // effects of its levels.
  for (int i = 0; i < 10; ++i) s.run.obs[i].y[0] -= start[level[i] - 1];
  SampleNuisance(s.run, 1, 0, 0);
  // Levels 1 to 3 keep their start values exactly; only level 4 is drawn.
  for (int l = 0; l < 3; ++l) EXPECT_EQ(par.nuis_effects[1 + l][0], start[l]) << "level " << l;
  EXPECT_NE(par.nuis_effects[4][0], 0.0);
  // y stays the centred phenotype minus the current effects.
  for (int i = 0; i < 10; ++i)
    EXPECT_NEAR(s.run.obs[i].y[0], centred[i] - par.nuis_effects[level[i]][0], 1e-12) << i;
}

TEST(SampleNuisance, LevelsWithOneRecordAreSampled) {
  // Random: a level with a single record is sampled like the others.
  SmallRun s(30, {1}, "random_single");
  // Individual 1 alone has code 1; the other 29 spread over codes 2 to 5.
  for (int i = 0; i < 30; ++i) s.run.obs[i].X_nuis[1] = i == 0 ? 1 : 2 + i % 4;
  InitNuisanceVariables(s.run);
  for (int sweep = 0; sweep < 20; ++sweep) SweepNuisance(s.run);
  EXPECT_NE(s.run.par.nuis_effects[1][0], 0.0);
  EXPECT_NE(s.run.par.nuis_effects[2][0], 0.0);
  // Fixed: levels of 1, 3 and 1 records: the first keeps its value (before
  // the reference), the second is the reference, the third is sampled.
  SmallRun f(5, {0}, "fixed_single");
  const int level[] = {1, 2, 2, 2, 3};
  for (int i = 0; i < 5; ++i) f.run.obs[i].X_nuis[1] = level[i];
  InitNuisanceVariables(f.run);
  SampleNuisance(f.run, 1, 0, 0);
  // The single-record level before the reference and the reference level both keep the starting 0.
  EXPECT_EQ(f.run.par.nuis_effects[1][0], 0.0);
  EXPECT_EQ(f.run.par.nuis_effects[2][0], 0.0);
  EXPECT_NE(f.run.par.nuis_effects[3][0], 0.0);
}

// The overall mean is drawn near 15.5, above an upper bound lowered to 10.
TEST(SampleNuisance, OverallMeanOutsideItsBoundsIsUndone) {
  SmallRun s(30, {}, "bounds");
  InitNuisanceVariables(s.run);
  RunParams& par = s.run.par;
  // A draw near 15.5 lies above an upper bound of 10: it is undone.
  s.run.boundary.upper_mean[0] = 10.0;
  SampleNuisance(s.run, 0, 0, 0);
  // A second rejected draw is what lets the test check that the warning is not printed again.
  SampleNuisance(s.run, 0, 0, 0);
  EXPECT_EQ(par.nuis_effects[0][0], 15.5);
  // Said once per run.
  const std::string warning = "\nWarning: a draw of nuisance effect 0 (variable 0, trait 1) fell outside the range";
  const std::string out = s.con.str();
  EXPECT_NE(out.find(warning), std::string::npos) << out;
  // find equal to rfind means the warning appears exactly once.
  EXPECT_EQ(out.find(warning), out.rfind(warning));
  s.run.boundary.upper_mean[0] = 100.0;
  SampleNuisance(s.run, 0, 0, 0);
  // Once the bound allows it, the draw is kept and the mean leaves 15.5.
  EXPECT_NE(par.nuis_effects[0][0], 15.5);
}

// Both runs have five phenotyped individuals and differ only in total count, 15 versus 20; the two
// assertions show the guard turns on that difference.
TEST(SampleVarERR, SmallDataGuardKeepsR) {
  SmallRun s(15, {}, "guard");
  for (int i = 5; i < 15; ++i) s.run.obs[i].y_status[0] = 9;
  InitNuisanceVariables(s.run);
  const dmatrix before = s.run.par.var_err;
  SampleVarERR(s.run);
  EXPECT_EQ(s.run.par.var_err, before);
  // Twenty individuals: the guard no longer applies.
  SmallRun big(20, {}, "guard20");
  for (int i = 5; i < 20; ++i) big.run.obs[i].y_status[0] = 9;
  InitNuisanceVariables(big.run);
  const dmatrix start = big.run.par.var_err;
  SampleVarERR(big.run);
  EXPECT_NE(big.run.par.var_err, start);
}

TEST(SampleVarR, DrawAboveFourPhenotypicVariancesIsRejected) {
  SmallRun s(30, {1}, "varR");
  // Ten levels of three records each, enough for a variance draw.
  for (int i = 0; i < 30; ++i) s.run.obs[i].X_nuis[1] = 1 + i % 10;
  InitNuisanceVariables(s.run);
  RunParams& par = s.run.par;
  const double start = par.var_nuis[0][0][0];
  // Level effects of +-40 against a phenotypic variance of 77.5.
  for (int l = par.nuis_first_level[1]; l <= par.nuis_last_level[1]; ++l) par.nuis_effects[l][0] = l % 2 ? 40 : -40;
  SampleVarR(s.run, 1, 0);
  EXPECT_EQ(par.var_nuis[0][0][0], start);
  // Effects of +-4 give a draw below the bound, which is accepted.
  for (int l = par.nuis_first_level[1]; l <= par.nuis_last_level[1]; ++l) par.nuis_effects[l][0] = l % 2 ? 4 : -4;
  SampleVarR(s.run, 1, 0);
  EXPECT_NE(par.var_nuis[0][0][0], start);
  EXPECT_LT(par.var_nuis[0][0][0], 4 * par.var_phen[0][0]);
}

// All thirty individuals share code 1, so the random variable has a single level.
TEST(SampleVarR, TooFewLevelsStopWithAClearMessage) {
  SmallRun s(30, {1}, "varR_few");
  // One level: a variance cannot be estimated.
  InitNuisanceVariables(s.run);
  // The random effect is sampled first so that SampleVarR sees the state it normally follows.
  SampleNuisance(s.run, 1, 0, 1);
  EXPECT_THROW(SampleVarR(s.run, 1, 0), FatalError);
}

TEST(CalcLikelihood, ValueAndRunningMeans) {
  SmallRun s(30, {}, "loglik");
  // This first call feeds the running means, so they count as one of three samples below.
  InitNuisanceVariables(s.run);  // makes the first call of the run
  RunParams& par = s.run.par;
  const double loglik0 = par.loglik, r0 = par.var_err[0][0];
  EXPECT_EQ(par.loglik_postmean, loglik0);
  EXPECT_EQ(par.var_err_postmean[0][0], r0);
  for (IndivRecord& ind : s.run.obs) ind.y[0] = 0.0;
  par.var_err = {{1.0}};
  par.var_err_inv = {{1.0}};
  par.logdet_var_err = 0.0;
  CalcLikelihood(s.run);
  // 1.8378770664093445 is log(2 pi). With y = 0, R = 1 and a log-determinant of 0, loglik is -0.5
  // * n * log(2 pi).
  const double base = -0.5 * 30 * 1.8378770664093445;
  EXPECT_DOUBLE_EQ(par.loglik, base);
  EXPECT_DOUBLE_EQ(par.deviance, -2 * base);
  for (IndivRecord& ind : s.run.obs) ind.y[0] = 1.0;
  CalcLikelihood(s.run);
  // Each residual of 1 adds -0.5 * 1 / 1, so 30 individuals add -15.
  EXPECT_DOUBLE_EQ(par.loglik, base - 15.0);
  // The running means average the three calls: the one at initialisation plus the two here.
  EXPECT_NEAR(par.loglik_postmean, (loglik0 + 2 * base - 15.0) / 3, 1e-9);
  EXPECT_NEAR(par.deviance_postmean, -2 * (loglik0 + 2 * base - 15.0) / 3, 1e-9);
  EXPECT_NEAR(par.var_err_postmean[0][0], (r0 + 2.0) / 3, 1e-12);
}

TEST(PredictionPhenotype, RunningMeanOfOverallMeanAndPolygenicEffect) {
  SmallRun s(3, {}, "predict");
  RunParams& par = s.run.par;
  par.nuis_effects = {{10.0}};
  par.model.indicTIM = 1;
  s.run.obs[1].tim_effect[0] = 2.0;
  // First call: y_hat is 10, or 12 for individual 2, whose TIM effect is 2.
  PredictionPhenotype(s.run);
  par.nuis_effects[0][0] = 13.0;
  s.run.obs[2].y_status[0] = 9;  // predicted too, without phenotype
  PredictionPhenotype(s.run);
  // Means over two calls: (10 + 13) / 2 = 11.5, and for individual 2 (12 + 15) / 2 = 13.5.
  EXPECT_DOUBLE_EQ(s.run.obs[0].y_hat[0], 11.5);
  EXPECT_DOUBLE_EQ(s.run.obs[1].y_hat[0], 13.5);
  // Individual 3 lost its phenotype before the second call yet gets the same 11.5, so prediction
  // covers unphenotyped individuals.
  EXPECT_DOUBLE_EQ(s.run.obs[2].y_hat[0], 11.5);
}

TEST(PredictionPhenotype, QtlGenotypeMeansOfTheModelEnterTheFittedValues) {
  SmallRun s(3, {}, "predictqtl");
  RunParams& par = s.run.par;
  par.nuis_effects = {{10.0}};
  par.model.indicQTL = 1;
  // Two slots: one in the model (genotype means +1, 0.5, 0.5, -1), one free.
  s.run.gene.assign(2, GeneRecord{});
  for (GeneRecord& g : s.run.gene) {
    g.gtp_mean = {{1.0}, {0.5}, {0.5}, {-1.0}};
    g.genotype = {0, 1, 3};
  }
  // Only slot 0 is in the model; slot 1 has the same means but must add nothing.
  s.run.gene[0].status = 1;
  PredictionPhenotype(s.run);
  // Genotypes 0, 1 and 3 index gtp_mean: 10 + 1, 10 + 0.5 and 10 - 1.
  EXPECT_DOUBLE_EQ(s.run.obs[0].y_hat[0], 11.0);
  EXPECT_DOUBLE_EQ(s.run.obs[1].y_hat[0], 10.5);
  EXPECT_DOUBLE_EQ(s.run.obs[2].y_hat[0], 9.0);
}

TEST(AugmentPhenotypes, MissingValueIsDrawnGivenTheObservedTrait) {
  // R = [[2, 1.2], [1.2, 1]]: given y2 = 1.5, y1 ~ N(1.8, 2 - 1.44).
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, 1, 2, {});
  run.par.var_err = {{2.0, 1.2}, {1.2, 1.0}};
  IndivRecord& ind = run.obs[0];
  // y_status 0 marks trait 1 as missing, so AugmentPhenotypes redraws it every call.
  ind.y_status[0] = 0;
  ind.y[1] = 1.5;
  std::vector<double> draws;
  for (int d = 0; d < 20000; ++d) {
    AugmentPhenotypes(run);
    draws.push_back(ind.y[0]);
  }
  // The conditional mean is 1.2 / 1 * 1.5 = 1.8 and the variance 2 - 1.2^2 / 1 = 0.56. The mean is
  // allowed four standard errors over 20000 draws.
  EXPECT_NEAR(fixture::Mean(draws), 1.8, 4 * std::sqrt(0.56 / 20000));
  EXPECT_NEAR(fixture::Sd(draws), std::sqrt(0.56), 0.02);
  // The observed trait is never overwritten.
  EXPECT_EQ(ind.y[1], 1.5);
}

TEST(AugmentPhenotypes, PartialRecordsOfThreeTraitsStop) {
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, 2, 3, {});
  // With three traits the test only needs the stop, so a zero residual matrix is enough.
  run.par.var_err = allocmatrix(3, 3);
  run.obs[1].y = {1.0, 2.0, 3.0};
  run.obs[1].y_status[1] = 0;
  try {
    AugmentPhenotypes(run);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "\nStopped in augment_data(): >2 traits && PARTIAL missing\nIndividual ind2"
                           "                    1.0000  trait 2    3.0000");
  }
}

TEST(ExtremeResiduals, ListsResidualsBeyondThreePhenotypicSd) {
  SmallRun s(3, {}, "extreme");
  RunParams& par = s.run.par;
  par.var_phen = {{4.0}};
  // The threshold is 3 * sqrt(4) = 6, and a residual of exactly 6 is not listed.
  s.run.obs[0].y[0] = 6.0;    // exactly 3 sd: not listed
  s.run.obs[1].y[0] = -6.5;   // listed
  s.run.obs[2].y[0] = 7.0;    // listed, but without phenotype
  s.run.obs[2].y_status[0] = 9;
  // Iterations -1 and 49 are written as 0 and 50 in the log.
  par.iteration = -1;
  ExtremeResiduals(s.run);
  par.iteration = 49;
  ExtremeResiduals(s.run);
  const std::string text = ReadFile(s.run.work_path("extremeP.log"));
  EXPECT_EQ(text.find("; Comments are preceded by semicolon sign\n; Thresholds for Residual Effects ( 3.00*std.phenot)"
                      "\n;   Trait 1:        6.000 \n; ----------------------"),
            0u);
  EXPECT_NE(text.find("\n; col 5 : residual\n       0        2  ind2"), std::string::npos);
  EXPECT_NE(text.find("\n      50        2  ind2                                    1           -6.500"),
            std::string::npos);
  EXPECT_EQ(text.find("ind1"), std::string::npos);
  EXPECT_EQ(text.find("ind3"), std::string::npos);
  // The second call appends rows only; the comment header is written once per file.
  EXPECT_EQ(text.find("Comments", 10), std::string::npos);  // one header per run
}

TEST(WritePredictions, SummaryAndOneLinePerIndividual) {
  SmallRun s(2, {}, "prediction");
  RunParams& par = s.run.par;
  par.var_err_postmean = {{2.0}};
  par.loglik_postmean = -10.0;
  par.deviance_postmean = 20.0;
  s.run.obs[0].y_obs[0] = 3.0;
  s.run.obs[0].y_hat[0] = 2.0;
  s.run.obs[1].y_obs[0] = 5.0;
  s.run.obs[1].y_hat[0] = 4.0;
  WritePredictions(s.run);
  const std::string text = ReadFile(s.run.work_path("prediction.csv"));
  // MSE 1, SS 2, LogLik = -(log 2 + 1.837877) - 0.5.
  const double ll = -(std::log(2.0) + 1.837877) - 0.5;
  EXPECT_NE(text.find("\n; phenotype MSE      =       1.00\n; postMean VarE      =       2.00"
                      "\n; postMean LogLik    =     -10.00\n; postMean Deviance  =      20.00"),
            std::string::npos);
  // pD is the posterior-mean deviance minus the deviance at the posterior mean, 20 + 2 * ll; DIC
  // adds pD to 20.
  EXPECT_NE(text.find(strfmt("\n; LogLik   @PostMean = %10.2lf\n; Deviance @PostMean = %10.2lf"
                             "\n; spiegelhalter pD   = %10.2lf\n; spiegelhalter DIC  = %10.2lf",
                             ll, -2 * ll, 20 + 2 * ll, 40 + 2 * ll)),
            std::string::npos);
  EXPECT_EQ(text.substr(text.find("\n\nID")), "\n\nID,yObs,yHat\nind1,3.00,2.00\nind2,5.00,4.00");

  // scaleT = 1: the chain's predictions are on the centred and scaled scale
  // (observed mean 10, variance 4); yHat and the MSE are on the observed
  // scale, the fit at the posterior mean on the chain's scale (SS / 4).
  SmallRun sc(2, {}, "prediction_scaled");
  RunParams& ps = sc.run.par;
  ps.scaleT = 1;
  ps.trait_stats = {{10.0, 4.0, 7.0, 13.0}};
  ps.var_err_postmean = {{0.5}};
  ps.deviance_postmean = 20.0;
  sc.run.obs[0].y_obs[0] = 13.0;
  sc.run.obs[0].y_hat[0] = 1.0;
  sc.run.obs[1].y_obs[0] = 7.0;
  sc.run.obs[1].y_hat[0] = -1.0;
  WritePredictions(sc.run);
  const std::string scaled = ReadFile(sc.run.work_path("prediction.csv"));
  const double ll_scaled = -(std::log(0.5) + 1.837877) - 0.5;
  EXPECT_NE(scaled.find("\n; phenotype MSE      =       1.00\n; postMean VarE      =       0.50"), std::string::npos)
      << scaled;
  EXPECT_NE(scaled.find(strfmt("\n; LogLik   @PostMean = %10.2lf\n; Deviance @PostMean = %10.2lf",
                               ll_scaled, -2 * ll_scaled)),
            std::string::npos)
      << scaled;
  // yHat goes back to the observed scale: 10 + 1 * sqrt(4) = 12 and 10 - 2 = 8. Scaled residuals
  // of +-0.5 give SS 0.5 in ll_scaled.
  EXPECT_EQ(scaled.substr(scaled.find("\n\nID")), "\n\nID,yObs,yHat\nind1,13.00,12.00\nind2,7.00,8.00");

  SmallRun two(2, {}, "prediction2", 2);
  WritePredictions(two.run);
  // A two-trait run writes no prediction.csv.
  EXPECT_FALSE(std::filesystem::exists(two.run.work_path("prediction.csv")));
}

}  // namespace
}  // namespace morvane
