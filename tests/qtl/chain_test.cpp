// The QTL chain on simulated plants with two QTL on different linkage groups
// and a third group without one: the posterior intensity of QTL positions
// peaks near each true QTL, and the posterior probability of a QTL on the
// empty group stays low. Two designs: a backcross-like full-sib family and
// outbred full-sib families over two generations with a selfed and a
// doubled-haploid family. Also: a chain started with maximQTL QTL and one
// started with none reach the same posterior of the number of QTL.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "qtl/phase_block_qtl.h"
#include "qtl_sim.h"

namespace morvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweeps = 700;
#else
constexpr int kSweeps = 2500;
#endif

struct Posterior {
  std::vector<std::vector<double>> intensity;  // [group][1-cM bin]: QTL per sample
  std::vector<double> p_any;                   // [group]: share of samples with a QTL there
  std::vector<double> n_qtl;                   // [k]: share of samples
  double samples = 0;
};

// Runs the QTL sweep (and the marker phase blocks) and collects the
// positions of every sample after a burn-in of a fifth; checks the state
// after every step.
Posterior RunChain(qtltest::QtlPopulation& pop, int sweeps, int initial_qtl) {
  Run& run = pop.run;
  RunParams& par = run.par;
  const int groups = static_cast<int>(run.chr.size());
  Posterior post;
  post.p_any.assign(groups, 0.0);
  post.n_qtl.assign(par.maximQTL + 1, 0.0);
  for (const ChromRecord& c : run.chr)
    post.intensity.emplace_back(static_cast<size_t>(std::ceil(100.0 * (c.last_pos - c.first_pos))) + 1, 0.0);
  par.n_qtl = initial_qtl;
  par.length = sweeps;
  SampleQTL(run, 0, 0.0);
  for (int s = 0; s < sweeps; ++s) {
    par.iteration = s;
    SampleMarkers(run, 3);
    SampleMarkerPhases1QTL(run);
    SampleQTL(run, s == sweeps - 1 ? 2 : 1, 0.0);
    if (const std::string fault = qtltest::StateFault(run); !fault.empty()) {
      ADD_FAILURE() << "sweep " << s << ": " << fault;
      break;
    }
    if (s < sweeps / 5) continue;
    post.samples += 1;
    post.n_qtl[par.n_qtl] += 1;
    std::vector<int> seen(groups, 0);
    for (const GeneRecord& g : run.gene) {
      if (g.status == 0) continue;
      const ChromRecord& c = run.chr[g.chrom];
      post.intensity[g.chrom][static_cast<size_t>(100.0 * (g.pos - c.first_pos))] += 1;
      seen[g.chrom] = 1;
    }
    for (int c = 0; c < groups; ++c) post.p_any[c] += seen[c];
  }
  for (auto& row : post.intensity)
    for (double& v : row) v /= post.samples;
  for (double& v : post.p_any) v /= post.samples;
  for (double& v : post.n_qtl) v /= post.samples;
  return post;
}

// Posterior QTL count within `half` cM of position cm.
double MassNear(const std::vector<double>& bins, double cm, double half) {
  double s = 0;
  for (int b = 0; b < static_cast<int>(bins.size()); ++b)
    if (std::fabs(b + 0.5 - cm) <= half) s += bins[b];
  return s;
}

// Position (cM from the group's start) of the highest intensity, smoothed
// over 5 cM.
double PeakCM(const std::vector<double>& bins) {
  double best = -1;
  int at = 0;
  for (int b = 0; b < static_cast<int>(bins.size()); ++b) {
    double s = 0;
    for (int j = std::max(0, b - 2); j <= std::min(static_cast<int>(bins.size()) - 1, b + 2); ++j) s += bins[j];
    if (s > best) best = s, at = b;
  }
  return at + 0.5;
}

qtltest::PopulationSpec TwoQtlDesign(bool backcross) {
  qtltest::PopulationSpec ps;
  test::SimSpec& sim = ps.sim;
  sim.n_groups = 3;
  sim.markers_per_group = 11;
  sim.spacing_cM = 6.0;
  sim.missing = 0.02;
  if (backcross) {
    sim.n_founders = 2;
    sim.generations = 1;
    sim.families_per_gen = 1;
    sim.family_size = 250;
    sim.seed = 5;
    // Founder A heterozygous, B homozygous at both QTL: additive effects.
    ps.qtl = {{3, 0.9, 0.0, {0, 1, 1, 1}}, {11 + 7, 0.9, 0.0, {1, 0, 1, 1}}};
    ps.dom = 0;
  } else {
    sim.n_founders = 16;
    sim.generations = 2;
    sim.families_per_gen = 8;
    sim.family_size = 24;
    sim.selfed_family = true;
    sim.dh_family = true;
    sim.seed = 6;
    ps.qtl = {{3, 0.8, 0.2, {}}, {11 + 7, 0.8, 0.2, {}}};
  }
  ps.maximQTL = 6;
  ps.priorQTL = 1.0;
  return ps;
}

TEST(QtlChain, PosteriorIntensityFindsTwoQtlAndLeavesTheEmptyGroupEmpty) {
  for (bool backcross : {true, false}) {
    SCOPED_TRACE(backcross ? "backcross-like family" : "outbred families with selfed and doubled-haploid families");
    qtltest::QtlPopulation pop(TwoQtlDesign(backcross));
    const Posterior post = RunChain(pop, kSweeps, 0);
    std::cout << "[ chain ] " << (backcross ? "backcross-like" : "outbred") << " (" << pop.run.obs.size()
              << " plants): P(QTL on group) " << post.p_any[0] << " " << post.p_any[1] << " " << post.p_any[2]
              << "; peaks at " << PeakCM(post.intensity[0]) << " and " << PeakCM(post.intensity[1])
              << " cM (true 18 and 42); P(k)";
    for (double v : post.n_qtl) std::cout << " " << v;
    std::cout << "\n";
    for (int g = 0; g < 2; ++g) {
      const double true_cm = 100.0 * (pop.true_pos[g] - pop.run.chr[g].first_pos);
      std::cout << "[ chain ] group " << g + 1 << ": posterior QTL count within 10 cM of the true QTL "
                << MassNear(post.intensity[g], true_cm, 10.0) << "\n";
      // A QTL of this size in a few hundred plants leaves no doubt that the
      // group carries one.
      EXPECT_GT(post.p_any[g], 0.95) << "group " << g + 1;
      // A few hundred plants place a QTL of this size to within about 10 cM
      // (other simulation seeds give peaks 1 to 10 cM from the truth).
      EXPECT_NEAR(PeakCM(post.intensity[g]), true_cm, 10.0) << "group " << g + 1;
      EXPECT_GT(MassNear(post.intensity[g], true_cm, 10.0), 0.5) << "group " << g + 1;
    }
    EXPECT_LT(post.p_any[2], 0.3);
  }
}

TEST(QtlChain, StartsWithAndWithoutQtlReachTheSamePosteriorOfTheNumberOfQtl) {
  qtltest::PopulationSpec ps = TwoQtlDesign(true);
  ps.sim.family_size = 150;
  std::vector<double> mean(2, 0.0);
  std::vector<std::vector<double>> shares;
  for (int start : {0, 1}) {
    qtltest::QtlPopulation pop(ps);
    const Posterior post = RunChain(pop, kSweeps, start == 0 ? 0 : ps.maximQTL);
    for (size_t k = 0; k < post.n_qtl.size(); ++k) mean[start] += k * post.n_qtl[k];
    shares.push_back(post.n_qtl);
  }
  std::cout << "[ chain ] mean number of QTL from 0: " << mean[0] << ", from maximQTL: " << mean[1] << "\n";
  EXPECT_NEAR(mean[0], mean[1], 0.5);
  for (size_t k = 0; k < shares[0].size(); ++k) EXPECT_NEAR(shares[0][k], shares[1][k], 0.2) << "k = " << k;
}

// The linkage groups' phase blocks run on threads, the joint blocks with a
// QTL one at a time in map order: 1, 2 and 3 threads (three groups, two of
// them with QTL from the start) leave the same state, bit for bit, after
// sweeps of the marker-only and joint blocks and the QTL sweep.
TEST(QtlChain, ThreadsLeaveTheSameChain) {
  struct State {
    std::vector<std::int8_t> phases;
    std::vector<double> qtl;
    bool operator==(const State&) const = default;
  };
  auto run_chain = [](int threads) {
    qtltest::QtlPopulation pop(TwoQtlDesign(false));
    morvane::Run& run = pop.run;
    run.par.threads = threads;
    run.par.n_qtl = run.par.maximQTL;
    run.par.length = 1000;
    SampleQTL(run, 0, 0.0);
    for (int s = 0; s < 40; ++s) {
      run.par.iteration = s;
      SampleMarkers(run, 3);
      SampleMarkerPhases1QTL(run);
      SampleQTL(run, 1, 0.0);
    }
    State st;
    for (size_t m = 0; m < run.mrkrlcs.size(); ++m)
      for (const auto* v : {&run.mrkrlcs[m].phase1, &run.mrkrlcs[m].phase2, &run.mrkrlcs2[m].gpo1, &run.mrkrlcs2[m].gpo2})
        st.phases.insert(st.phases.end(), v->begin(), v->end());
    for (const GeneRecord& g : run.gene) {
      if (g.status == 0) continue;
      st.qtl.insert(st.qtl.end(), {g.pos, g.gtp_par[1][0], g.gtp_par[2][0]});
      for (const auto& side : g.gpo) st.phases.insert(st.phases.end(), side.begin(), side.end());
    }
    st.qtl.push_back(run.par.n_qtl);
    EXPECT_EQ(PhaseBlockThreads(run), std::min(threads, 3));
    return st;
  };
  const State one = run_chain(1);
  ASSERT_GT(one.qtl.size(), 1u) << "the chain must hold QTL";
  for (int threads : {2, 3}) EXPECT_TRUE(run_chain(threads) == one) << threads << " threads";
}

}  // namespace
}  // namespace morvane
