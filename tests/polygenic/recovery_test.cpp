// Recovery of known polygenic and residual variances from simulated
// pedigrees by the whole chain (polygenic sweep, then the nuisance sweep):
// the posterior means lie within two posterior standard deviations of the
// values the data were simulated with.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixture.h"
#include "nuisance/nuisance.h"

namespace morvane {
namespace {

using polyfixture::BuildRun;
using polyfixture::Mean;
using polyfixture::Plant;
using polyfixture::Var;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kBurn = 150, kKeep = 500;
#else
constexpr int kBurn = 300, kKeep = 1500;
#endif

// Readies the nuisance model of a one-trait run with the overall mean only.
void NuisanceSetUp(morvane::Run& run) {
  RunParams& par = run.par;
  par.model.indicTIM = 1;
  par.namesN = {"FACTOR0"};
  par.nuis_first_level.assign(1, -1);
  par.nuis_last_level.assign(1, -1);
  for (IndivRecord& o : run.obs) {
    o.X_nuis.assign(1, 1);
    o.y_obs = o.y;
  }
  InitNuisanceVariables(run);
}

void ExpectRecovered(morvane::Run& run, double var_a, double var_e) {
  SampleTIM(run, 0);
  std::vector<double> ga, ge;
  for (int k = 0; k < kBurn + kKeep; ++k) {
    run.par.iteration = k;
    SampleTIM(run, 1);
    SweepNuisance(run);
    if (k < kBurn) continue;
    ga.push_back(run.par.var_tim[0][0]);
    ge.push_back(run.par.var_err[0][0]);
  }
  EXPECT_NEAR(Mean(ga), var_a, 2.0 * std::sqrt(Var(ga))) << "polygenic variance";
  EXPECT_NEAR(Mean(ge), var_e, 2.0 * std::sqrt(Var(ge))) << "residual variance";
}

TEST(Recovery, OutbredMultiGenerationPedigree) {
  Rng sim;
  sim.init_genrand(1234);
  const int founders = 100, generations = 4, per = 225;
  std::vector<Plant> plants;
  for (int f = 0; f < founders; ++f) plants.push_back({"f" + std::to_string(f), "0", "0"});
  int first = 0, count = founders;
  for (int g = 1; g <= generations; ++g) {
    for (int k = 0; k < per; ++k) {
      const int s = first + static_cast<int>(sim.genrand_real3() * count);
      const int d = first + static_cast<int>(sim.genrand_real3() * count);
      plants.push_back({"g" + std::to_string(g) + "_" + std::to_string(k), plants[s].name, plants[d].name});
    }
    first = static_cast<int>(plants.size()) - per;
    count = per;
  }
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, plants, 1, 77);
  CalcInbrCoef(run);
  // Breeding values down the pedigree, then phenotypes.
  const double var_a = 1.0, var_e = 1.5;
  for (IndivRecord& o : run.obs) {
    double u = 0.0, d = 1.0;
    if (o.parent1 > 0) {
      const IndivRecord& s = run.obs[o.parent1 - 1];
      const IndivRecord& m = run.obs[o.parent2 - 1];
      u = 0.5 * (s.tim_effect[0] + m.tim_effect[0]);
      d = 0.5 - 0.25 * (s.inbreeding + m.inbreeding);
    }
    o.tim_effect[0] = u + std::sqrt(d * var_a) * gasdev(sim);
  }
  for (IndivRecord& o : run.obs) {
    o.y[0] = 10.0 + o.tim_effect[0] + std::sqrt(var_e) * gasdev(sim);
    o.tim_effect[0] = 0.0;
  }
  NuisanceSetUp(run);
  ExpectRecovered(run, var_a, var_e);
}

TEST(Recovery, InbredLinesDoubledHaploidsAndHybrids) {
  // 40 founder lines; 25 F1s of random pairs give 8 doubled haploids each;
  // every doubled haploid is crossed on one of three tester lines.
  Rng sim;
  sim.init_genrand(4321);
  const int lines = 40, crosses = 25, dh_per = 8, testers = 3;
  std::vector<Plant> plants;
  for (int l = 0; l < lines; ++l) plants.push_back({"L" + std::to_string(l), "0", "INBRED"});
  std::vector<std::string> dh;
  for (int c = 0; c < crosses; ++c) {
    const int s = static_cast<int>(sim.genrand_real3() * (lines - testers));
    const int d = (s + 1 + static_cast<int>(sim.genrand_real3() * (lines - testers - 1))) % (lines - testers);
    const std::string f1 = "F" + std::to_string(c);
    plants.push_back({f1, plants[s].name, plants[d].name, false});
    for (int k = 0; k < dh_per; ++k) {
      dh.push_back(f1 + "_" + std::to_string(k));
      plants.push_back({dh.back(), f1, "DBHPLD"});
    }
  }
  for (size_t k = 0; k < dh.size(); ++k)
    plants.push_back({"H" + std::to_string(k), dh[k], "L" + std::to_string(lines - 1 - static_cast<int>(k % testers))});
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, plants, 1, 78);
  run.TIMnumrm = 2;
  // Lines carry twice the additive variance; a doubled haploid of an F1 of
  // two unrelated lines adds the variance once to its parents' mean; a hybrid
  // carries the mean of its parents.
  const double var_a = 1.0, var_e = 1.0;
  std::map<std::string, int> index;
  for (size_t i = 0; i < run.obs.size(); ++i) index[run.obs[i].name] = static_cast<int>(i);
  dvector u(run.obs.size(), 0.0);
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const Plant& p = plants[i];
    if (p.p1 == "0") {
      u[i] = std::sqrt(2.0 * var_a) * gasdev(sim);
    } else if (p.p2 == "DBHPLD") {
      const Plant& f1 = plants[index[p.p1]];
      u[i] = 0.5 * (u[index[f1.p1]] + u[index[f1.p2]]) + std::sqrt(var_a) * gasdev(sim);
    } else {
      u[i] = 0.5 * (u[index[p.p1]] + u[index[p.p2]]);
    }
  }
  for (size_t i = 0; i < run.obs.size(); ++i)
    if (run.obs[i].y_status[0] != 9) run.obs[i].y[0] = 5.0 + u[i] + std::sqrt(var_e) * gasdev(sim);
  NuisanceSetUp(run);
  ExpectRecovered(run, var_a, var_e);
  EXPECT_LT(run.tim->cg_error, 1e-8);
}

}  // namespace
}  // namespace morvane
