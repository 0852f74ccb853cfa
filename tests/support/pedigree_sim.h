// Simulated plant pedigrees with linked markers, for tests and benchmarks:
// founders, outbred full-sib families over several generations, optionally a
// family from one generation of selfing (the parent in both parent columns)
// and a doubled-haploid family. Gametes follow the linkage map with Haldane
// crossovers; the true haplotypes and grandparental origins are kept so that
// phase and origin samplers can be scored against them. The run receives
// what the data-file reader would give: pedigree links and raw allele scores
// (unordered, 0 missing) of every marker.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numlib/format.h"
#include "numlib/random.h"
#include "records/run.h"

namespace morvane::test {

struct SimSpec {
  int n_founders = 16;
  int generations = 2;         // outbred generations after the founders
  int families_per_gen = 8;
  int family_size = 12;
  bool selfed_family = false;  // a family of one selfing, from a plant of the last generation
  bool dh_family = false;      // a doubled-haploid family from the same kind of plant
  int n_groups = 2;
  int markers_per_group = 20;
  double spacing_cM = 5.0;
  int n_alleles = 4;           // alleles per marker; 0 mixes SNPs and four-allele markers
  double missing = 0.0;        // share of missing scores
  std::uint32_t seed = 1;
};

// True state of the simulation. hap[h][m][i]: allele (1-based label) on the
// haplotype that plant i received from its first (h 0) or second (h 1)
// parent; origin[h][m][i]: which haplotype of that parent it copies (0 the
// parent's first, 1 its second), 9 for founders.
struct SimTruth {
  std::vector<std::vector<int>> hap[2];
  std::vector<std::vector<std::int8_t>> origin[2];
};

inline void simulate_population(Run& run, SimTruth& truth, const SimSpec& spec) {
  Rng rng;
  rng.init_genrand(spec.seed);
  auto u = [&] { return rng.genrand_real3(); };
  // Pedigree: parent pairs (1-based, 0 unknown); p2 < 0 is a designation.
  struct Plant {
    int p1 = 0, p2 = 0;
  };
  std::vector<Plant> ped(static_cast<size_t>(spec.n_founders));
  std::vector<int> previous;
  for (int f = 0; f < spec.n_founders; ++f) previous.push_back(f + 1);
  for (int g = 0; g < spec.generations; ++g) {
    std::vector<int> next;
    for (int fam = 0; fam < spec.families_per_gen; ++fam) {
      const int a = previous[static_cast<size_t>(u() * previous.size()) % previous.size()];
      int b = a;
      while (b == a) b = previous[static_cast<size_t>(u() * previous.size()) % previous.size()];
      for (int k = 0; k < spec.family_size; ++k) {
        ped.push_back({a, b});
        next.push_back(static_cast<int>(ped.size()));
      }
    }
    previous = next;
  }
  if (spec.selfed_family)
    for (int k = 0; k < spec.family_size; ++k) ped.push_back({previous.front(), previous.front()});
  if (spec.dh_family)
    for (int k = 0; k < spec.family_size; ++k) ped.push_back({previous.back(), kDoubledHaploid});

  const int n = static_cast<int>(ped.size());
  const int nm = spec.n_groups * spec.markers_per_group;
  RunParams& par = run.par;
  par.n_individuals = n;
  par.n_markers = nm;
  par.max_alleles = std::max(spec.n_alleles, 4);
  par.nullalleleP = "$";
  par.nullalleleC = "$$";
  par.model.indicQTL = 1;
  InitIndividuals(run, n, 0, 0, nm, par.maximQTL);
  InitMarkers(run, nm, par.max_alleles);
  par.merged_loci.assign(static_cast<size_t>(nm + par.maximQTL), ivector(2, -1));
  par.merged_pos.assign(static_cast<size_t>(nm + par.maximQTL), 0.0);
  std::string pnt;
  for (int i = 0; i < n; ++i) {
    IndivRecord& r = run.obs[static_cast<size_t>(i)];
    r.name = strfmt("P%d", i + 1);
    r.cohort = 1;
    r.parent1 = ped[static_cast<size_t>(i)].p1;
    r.parent2 = ped[static_cast<size_t>(i)].p2;
    r.inbred_source = r.parent2 > 0 ? r.parent2 : (r.parent2 < 0 ? r.parent1 : 0);
    if (r.parent2 == kDoubledHaploid) par.inbred_population = 1;
    auto pname = [&](int p) { return p > 0 ? strfmt("P%d", p) : (p == kDoubledHaploid ? "DBHPLD" : "0"); };
    pnt += "1 \t" + r.name + " \t" + pname(r.parent1) + " \t" + pname(r.parent2) + " \n";
  }
  run.PNTstring = pnt;
  par.pnt_ready = 1;

  run.chr.assign(static_cast<size_t>(spec.n_groups), ChromRecord());
  for (int g = 0; g < spec.n_groups; ++g) {
    ChromRecord& c = run.chr[static_cast<size_t>(g)];
    c.name = strfmt("LG%d", g + 1);
    c.included = 1;
    c.n_loci = spec.markers_per_group;
    c.first_marker = g * spec.markers_per_group;
    c.last_marker = c.first_marker + spec.markers_per_group - 1;
  }
  std::vector<int> n_alleles(static_cast<size_t>(nm));
  for (int m = 0; m < nm; ++m) {
    MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
    const int g = m / spec.markers_per_group;
    L.name = strfmt("M%d", m + 1);
    L.group = g;
    L.genome_pos = 100.0 * (g + 1) + 0.01 * spec.spacing_cM * (m % spec.markers_per_group);
    n_alleles[static_cast<size_t>(m)] = spec.n_alleles > 0 ? spec.n_alleles : (m % 2 == 0 ? 2 : 4);
  }
  for (int g = 0; g < spec.n_groups; ++g) {
    ChromRecord& c = run.chr[static_cast<size_t>(g)];
    c.first_pos = run.mrkrlcs[static_cast<size_t>(c.first_marker)].genome_pos;
    c.last_pos = run.mrkrlcs[static_cast<size_t>(c.last_marker)].genome_pos;
  }

  for (int h = 0; h < 2; ++h) {
    truth.hap[h].assign(static_cast<size_t>(nm), std::vector<int>(static_cast<size_t>(n), 0));
    truth.origin[h].assign(static_cast<size_t>(nm), std::vector<std::int8_t>(static_cast<size_t>(n), 9));
  }
  const double r = 0.5 * (1.0 - std::exp(-2.0 * 0.01 * spec.spacing_cM));
  // One gamete of parent p along the map, into hap[h] and origin[h] of i.
  auto gamete = [&](int p, int i, int h) {
    int from = 0;
    for (int m = 0; m < nm; ++m) {
      if (m % spec.markers_per_group == 0)
        from = u() < 0.5 ? 0 : 1;
      else if (u() < r)
        from = 1 - from;
      truth.origin[h][static_cast<size_t>(m)][static_cast<size_t>(i)] = static_cast<std::int8_t>(from);
      truth.hap[h][static_cast<size_t>(m)][static_cast<size_t>(i)] =
          truth.hap[from][static_cast<size_t>(m)][static_cast<size_t>(p)];
    }
  };
  for (int i = 0; i < n; ++i) {
    const Plant& pl = ped[static_cast<size_t>(i)];
    if (pl.p1 == 0) {
      for (int h = 0; h < 2; ++h)
        for (int m = 0; m < nm; ++m)
          truth.hap[h][static_cast<size_t>(m)][static_cast<size_t>(i)] =
              1 + static_cast<int>(u() * n_alleles[static_cast<size_t>(m)]) % n_alleles[static_cast<size_t>(m)];
      continue;
    }
    gamete(pl.p1 - 1, i, 0);
    if (pl.p2 == kDoubledHaploid) {
      for (int m = 0; m < nm; ++m) {
        truth.hap[1][static_cast<size_t>(m)][static_cast<size_t>(i)] = truth.hap[0][static_cast<size_t>(m)][static_cast<size_t>(i)];
        truth.origin[1][static_cast<size_t>(m)][static_cast<size_t>(i)] =
            truth.origin[0][static_cast<size_t>(m)][static_cast<size_t>(i)];
      }
    } else {
      gamete(pl.p2 - 1, i, 1);
    }
  }
  // Scores as a data file holds them: the two alleles in random order.
  for (int m = 0; m < nm; ++m) {
    MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
    for (int i = 0; i < n; ++i) {
      int a = truth.hap[0][static_cast<size_t>(m)][static_cast<size_t>(i)];
      int b = truth.hap[1][static_cast<size_t>(m)][static_cast<size_t>(i)];
      if (u() < 0.5) std::swap(a, b);
      if (u() < spec.missing) a = b = 0;
      L.allele1[static_cast<size_t>(i)] = static_cast<std::int16_t>(a);
      L.allele2[static_cast<size_t>(i)] = static_cast<std::int16_t>(b);
    }
  }
}

}  // namespace morvane::test
