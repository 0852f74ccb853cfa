// Simulated plant populations with QTL of known position and effect: the
// pedigree and marker scores of tests/support/pedigree_sim.h, each QTL at a
// locus whose marker is made monomorphic (so the data do not show it), the
// plants' true QTL genotypes traced through the simulated origins, one trait
// (mean 10, residual variance 1), and the markers checked and phased as a
// run prepares them. QTL slots exist but none is in the model.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/pedigree_sim.h"
#include "input/input.h"
#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/random.h"
#include "qtl/qtl.h"

namespace morvane::qtltest {

struct TrueQtl {
  int marker;                        // 0-based marker whose locus carries the QTL
  double a, d;                       // genotypic values +a (QQ), d (Qq), -a (qq)
  std::vector<int> founder_alleles;  // QTL allele of founder haplotype 2f + h; empty: random, p = 0.5
};

struct PopulationSpec {
  test::SimSpec sim;
  std::vector<TrueQtl> qtl;
  int maximQTL = 1;
  int add = 4, dom = 4;             // effect prior codes
  double priorQTL = 1.0;
  bool phenotyped = true;
  int monomorphic_group = -1;       // a group whose markers all carry one allele
  std::vector<double> map_weight;   // prior weight of the interval each marker opens; empty: equal
  std::uint32_t seed = 11;          // the run's generator
};

inline size_t Z(int v) { return static_cast<size_t>(v); }

struct QtlPopulation {
  std::ostringstream console;
  Run run;
  test::SimTruth truth;
  std::vector<std::vector<int>> true_genotype;  // [qtl][plant]: 0..3
  std::vector<double> true_pos;                 // genome coordinate of each QTL

  explicit QtlPopulation(const PopulationSpec& ps) {
    run.console_output = &console;
    run.project_dirF = testsupport::TempDir("qtlpop");
    run.REDprint = 1;
    run.par.datafile = "sim.dat";
    run.par.maximQTL = ps.maximQTL;
    run.rng.init_genrand(ps.seed);
    test::simulate_population(run, truth, ps.sim);
    RunParams& par = run.par;
    const int n = static_cast<int>(run.obs.size());
    for (const TrueQtl& q : ps.qtl) {
      MarkerLocus& H = run.mrkrlcs[Z(q.marker)];
      for (int i = 0; i < n; ++i) H.allele1[Z(i)] = H.allele2[Z(i)] = 1;
      true_pos.push_back(H.genome_pos);
    }
    if (ps.monomorphic_group >= 0) {
      const ChromRecord& c = run.chr[Z(ps.monomorphic_group)];
      for (int m = c.first_marker; m <= c.last_marker; ++m)
        for (int i = 0; i < n; ++i) run.mrkrlcs[Z(m)].allele1[Z(i)] = run.mrkrlcs[Z(m)].allele2[Z(i)] = 1;
    }
    for (int k = 0; k < n; ++k)
      if (run.obs[Z(k)].parent1 == 0) par.founder_list.push_back(k + 1);
    par.n_founders = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
    par.cohort_has_founders = {1};

    // True genotypes: the founder haplotype each plant carries at the QTL
    // locus, traced through the simulated origins.
    Rng sim;
    sim.init_genrand(ps.sim.seed + 100);
    for (const TrueQtl& q : ps.qtl) {
      std::vector<int> hap[2] = {std::vector<int>(Z(n)), std::vector<int>(Z(n))};
      for (int k = 0, f = 0; k < n; ++k) {
        const IndivRecord& o = run.obs[Z(k)];
        if (o.parent1 == 0) {
          hap[0][Z(k)] = 2 * f;
          hap[1][Z(k)] = 2 * f + 1;
          ++f;
          continue;
        }
        const int p1 = o.parent1 - 1, p2 = (o.parent2 > 0 ? o.parent2 : o.parent1) - 1;
        hap[0][Z(k)] = hap[truth.origin[0][Z(q.marker)][Z(k)]][Z(p1)];
        hap[1][Z(k)] = hap[truth.origin[1][Z(q.marker)][Z(k)]][Z(p2)];
      }
      std::vector<int> allele = q.founder_alleles;
      while (static_cast<int>(allele.size()) < par.n_founder_alleles) allele.push_back(sim.genrand_real3() < 0.5 ? 0 : 1);
      std::vector<int> g(Z(n));
      for (int k = 0; k < n; ++k) g[Z(k)] = 2 * allele[Z(hap[0][Z(k)])] + allele[Z(hap[1][Z(k)])];
      true_genotype.push_back(g);
    }

    par.n_traits = 1;
    par.nuis_effects = allocmatrix(1, 1);
    for (int k = 0; k < n; ++k) {
      IndivRecord& o = run.obs[Z(k)];
      double y = 10.0 + gasdev(sim);
      for (size_t j = 0; j < ps.qtl.size(); ++j) {
        const int g = true_genotype[j][Z(k)];
        y += g == 0 ? ps.qtl[j].a : g == 3 ? -ps.qtl[j].a : ps.qtl[j].d;
      }
      o.y_status = {ps.phenotyped ? 1 : 9};
      o.y_obs = {y};
      o.y = {ps.phenotyped ? y : 0.0};
      o.y_hat = {0.0};
    }
    par.var_err = {{1.0}};
    par.var_err_inv = {{1.0}};
    par.logdet_var_err = 0.0;
    par.var_phen = {{1.5}};
    par.varPOA = {{0.5}};
    par.varPOD = {{0.2}};
    par.var_qtl = allocmatrix(1, 1);
    par.mean_prior_mean = {0.0};
    par.mean_prior_var = {1e6};
    par.addGENE = ps.add;
    par.domGENE = ps.dom;
    par.priorQTL = ps.priorQTL;
    par.model.indicQTL = 1;
    InitBoundaries(run.boundary, 1);
    run.boundary.lower_sd = {-3.0};
    run.boundary.upper_sd = {3.0};
    run.boundary.freq_lower = 0.05;
    run.boundary.freq_upper = 0.95;
    IdentifyProgeny(run);
    find_desc(run);
    SampleMarkers(run, 1);
    SampleMarkers(run, 2);

    // The map prior as the map reader leaves it (densities normalised over
    // the genome, prior mass per group), and the window table of the
    // position proposals.
    double total = 0.0;
    par.genome_length = 0.0;
    for (const ChromRecord& c : run.chr) {
      for (int m = c.first_marker; m <= c.last_marker; ++m) {
        run.mrkrlcs[Z(m)].map_weight = ps.map_weight.empty() ? 1.0 : ps.map_weight[Z(m)];
        if (m < c.last_marker)
          total += run.mrkrlcs[Z(m)].map_weight * (run.mrkrlcs[Z(m + 1)].genome_pos - run.mrkrlcs[Z(m)].genome_pos);
      }
      par.genome_length += c.last_pos - c.first_pos;
    }
    for (ChromRecord& c : run.chr) {
      c.prior_mass = 0.0;
      for (int m = c.first_marker; m <= c.last_marker; ++m) {
        run.mrkrlcs[Z(m)].map_weight /= total;
        if (m < c.last_marker)
          c.prior_mass += run.mrkrlcs[Z(m)].map_weight * (run.mrkrlcs[Z(m + 1)].genome_pos - run.mrkrlcs[Z(m)].genome_pos);
      }
    }
    const double summary[2] = {0.01 * ps.sim.spacing_cM, 1.0};
    WindowSamplingMap(run, summary);
    InitQTL(run, 1, n, par.n_founders, 0, 1, par.n_markers, ps.maximQTL);
    InitTempQTL(run);
    IniGenDescState(run);
  }

  // Puts slot q in the model at position pos of group `group`, re-merged.
  void Place(int q, int group, double pos) {
    GeneRecord& g = run.gene[Z(q)];
    g.status = 1;
    g.chrom = group;
    g.pos = pos;
    g.interval = FindQtlInterval(run, group, pos);
    ++run.par.n_qtl;
    ReMergeQTL(run, q);
  }
};

// What every step must leave behind, whether its proposal was accepted or
// rejected: each QTL in the model sits at its slot of the merged order, its
// founder-allele labels and genotypes follow from its origins, and the
// working phenotypes are the phenotypes less the overall mean and the
// genotype means of the QTL in the model. Empty when all holds.
inline std::string StateFault(Run& run) {
  const RunParams& par = run.par;
  for (size_t q = 0; q < run.gene.size(); ++q) {
    GeneRecord& g = run.gene[q];
    if (g.status == 0) continue;
    if (g.merged_slot < 0 || Z(g.merged_slot) >= par.merged_pos.size() || par.merged_pos[Z(g.merged_slot)] != g.pos)
      return "QTL " + std::to_string(q + 1) + " is not at its slot of the merged order";
    for (size_t k = 0; k < run.obs.size(); ++k) {
      const int l0 = g.fpa[0][k], l1 = g.fpa[1][k], genotype = g.genotype[k];
      UpdateQtlGenotype(run, static_cast<int>(q), static_cast<int>(k));
      if (g.fpa[0][k] != l0 || g.fpa[1][k] != l1 || g.genotype[k] != genotype)
        return "QTL " + std::to_string(q + 1) + ": plant " + run.obs[k].name + " carries a stale genotype";
    }
  }
  for (size_t k = 0; k < run.obs.size(); ++k) {
    const IndivRecord& ind = run.obs[k];
    if (ind.y_status.empty() || ind.y_status[0] == 9) continue;
    double expect = ind.y_obs[0] - par.nuis_effects[0][0];
    for (const GeneRecord& g : run.gene)
      if (g.status != 0) expect -= g.gtp_mean[Z(g.genotype[k])][0];
    if (std::fabs(ind.y[0] - expect) > 1e-8) return "working phenotype of plant " + ind.name + " is stale";
  }
  return "";
}

}  // namespace morvane::qtltest
