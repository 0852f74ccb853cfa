// Genes of the finite polygenic model: the genotype conditionals of the
// Mendelian origin and founder-allele draws against exact enumeration, and
// the effect draws against their conjugate posteriors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fpm_fixture.h"

namespace morvane::fpmtest {
namespace {

constexpr double kA = 1.0, kD = 0.4, kP = 0.3;

double GeneMean(int genotype) { return genotype == 0 ? kA : genotype == 3 ? -kA : kD; }

// Exact genotype marginals of the six plants of TinyPedigree by enumeration of
// every founder-allele pattern (labels 0, 1 of A and 2, 3 of B) and every
// origin pair of C, D, E, F (each 1/4: Mendelian; the selfed F draws two
// independent gametes from C).
std::array<std::array<double, 4>, 6> ExactMarginals(const std::vector<Plant>& ped, bool inbred) {
  std::array<std::array<double, 4>, 6> out{};
  double total = 0.0;
  for (int labels = 0; labels < 16; ++labels) {
    int al[4];
    double prior = 1.0;
    for (int l = 0; l < 4; ++l) al[l] = (labels >> l) & 1;
    if (inbred) {
      // An inbred line carries its allele twice: P(AA) = p.
      if (al[0] != al[1] || al[2] != al[3]) continue;
      prior = (al[0] == 0 ? kP : 1 - kP) * (al[2] == 0 ? kP : 1 - kP);
    } else {
      for (int l = 0; l < 4; ++l) prior *= al[l] == 0 ? kP : 1 - kP;
    }
    for (int origins = 0; origins < 256; ++origins) {
      auto o = [&](int bit) { return (origins >> bit) & 1; };
      int fpa[6][2] = {{0, 1}, {2, 3}};
      fpa[2][0] = fpa[0][o(0)], fpa[2][1] = fpa[1][o(1)];  // C = A x B
      fpa[3][0] = fpa[0][o(2)], fpa[3][1] = fpa[1][o(3)];  // D = A x B
      fpa[4][0] = fpa[2][o(4)], fpa[4][1] = fpa[3][o(5)];  // E = C x D
      fpa[5][0] = fpa[2][o(6)], fpa[5][1] = fpa[2][o(7)];  // F = C selfed
      int g[6];
      double w = prior;
      for (int k = 0; k < 6; ++k) {
        g[k] = al_g[0][al[fpa[k][0]]][al[fpa[k][1]]];
        if (ped[static_cast<size_t>(k)].status == 1) {
          const double r = ped[static_cast<size_t>(k)].y - GeneMean(g[k]);
          w *= std::exp(-0.5 * r * r);
        }
      }
      total += w;
      for (int k = 0; k < 6; ++k) out[static_cast<size_t>(k)][static_cast<size_t>(g[k])] += w;
    }
  }
  for (auto& row : out)
    for (double& v : row) v /= total;
  return out;
}

TEST(FpmGenes, OriginAndFounderDrawsMatchTheEnumeratedGenotypeMarginals) {
  struct Case {
    const char* what;
    bool inbred, phenotypes;
  };
  for (const Case c : {Case{"outbred founders, six phenotypes", false, true},
                       Case{"inbred-line founders, six phenotypes", true, true},
                       Case{"outbred founders, no phenotypes", false, false}}) {
    SCOPED_TRACE(c.what);
    const std::vector<Plant> ped = TinyPedigree(c.inbred, c.phenotypes);
    FpmRun f(ped, 2, 1, 3);
    f.AddGene(kA, kD, kP);
    const auto exact = ExactMarginals(ped, c.inbred);
    const int sweeps = 40000 / kScale;
    std::vector<std::vector<double>> hit(24, std::vector<double>(static_cast<size_t>(sweeps)));
    {
      GeneSetScope scope(f.run);
      for (int s = 0; s < sweeps; ++s) {
        SampleAlleleOrigin(f.run, 0, 1);
        SampleAlleleFounder(f.run, 0);
        const GeneRecord& g = f.run.gene[0];
        for (int k = 0; k < 6; ++k) {
          // The genotype the labels give is the one stored.
          ASSERT_EQ(LabelGenotype(g, k), g.genotype[static_cast<size_t>(k)]);
          hit[static_cast<size_t>(4 * k + g.genotype[static_cast<size_t>(k)])][static_cast<size_t>(s)] = 1.0;
        }
      }
    }
    for (int k = 0; k < 6; ++k)
      for (int x = 0; x < 4; ++x) {
        const std::vector<double>& h = hit[static_cast<size_t>(4 * k + x)];
        EXPECT_NEAR(Mean(h), exact[static_cast<size_t>(k)][static_cast<size_t>(x)], 5 * BatchSE(h) + 0.004)
            << "plant " << k << " genotype " << x;
      }
  }
}

// ---- Effects -----------------------------------------------------------------

// Fitted gene-and-mean values of every plant and trait from the current draw.
std::vector<double> Fitted(const Run& run) {
  std::vector<double> v;
  for (size_t k = 0; k < run.obs.size(); ++k)
    for (int t = 0; t < run.par.n_traits; ++t) {
      double f = run.par.nuis_effects[0][static_cast<size_t>(t)];
      for (const GeneRecord& g : run.polygene)
        if (g.status != 0) f += g.gtp_mean[static_cast<size_t>(g.genotype[k])][static_cast<size_t>(t)];
      v.push_back(f);
    }
  return v;
}

std::vector<Plant> EffectPedigree() {
  std::vector<Plant> p = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  for (int k = 0; k < 10; ++k) p.push_back({1 + 2 * (k % 2), 2 + 2 * (k % 2), 1, 0});
  return p;
}

// Reference posterior of the coefficients (trait-major: trait t, column j at
// t c + j), built from the records: columns 1 (mean, when `mean`), then per
// gene additive and dominance; prior precisions given per column.
struct Reference {
  std::vector<std::vector<double>> X;  // plants x c
  dmatrix C;                           // posterior covariance (T c)
  dvector m;                           // posterior mean
  int c = 0, T = 0;
  double FittedMean(int k, int t) const {
    double s = 0.0;
    for (int j = 0; j < c; ++j) s += X[static_cast<size_t>(k)][static_cast<size_t>(j)] * m[static_cast<size_t>(t * c + j)];
    return s;
  }
  double FittedVar(int k, int t) const {
    double s = 0.0;
    for (int i = 0; i < c; ++i)
      for (int j = 0; j < c; ++j)
        s += X[static_cast<size_t>(k)][static_cast<size_t>(i)] * X[static_cast<size_t>(k)][static_cast<size_t>(j)] *
             C[static_cast<size_t>(t * c + i)][static_cast<size_t>(t * c + j)];
    return s;
  }
};

// y: observed phenotypes [plant][trait]; genes: genotype vectors of the genes
// in the model; prior_var: per gene (V / k for the joint draw, V per gene).
Reference BuildReference(const Run& run, const std::vector<std::vector<double>>& y, bool mean,
                         const std::vector<const GeneRecord*>& genes, double va_scale) {
  const RunParams& par = run.par;
  Reference r;
  r.T = par.n_traits;
  r.c = (mean ? 1 : 0) + 2 * static_cast<int>(genes.size());
  const int n = static_cast<int>(run.obs.size()), T = r.T, c = r.c;
  for (int k = 0; k < n; ++k) {
    std::vector<double> x;
    if (mean) x.push_back(1.0);
    for (const GeneRecord* g : genes) {
      const int gt = g->genotype[static_cast<size_t>(k)];
      x.push_back(gt == 0 ? 1.0 : gt == 3 ? -1.0 : 0.0);
      x.push_back(gt == 1 || gt == 2 ? 1.0 : 0.0);
    }
    r.X.push_back(x);
  }
  dmatrix P = allocmatrix(T * c, T * c);
  dvector b(static_cast<size_t>(T * c), 0.0);
  for (int k = 0; k < n; ++k)
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u)
        for (int i = 0; i < c; ++i) {
          b[static_cast<size_t>(t * c + i)] += r.X[k][i] * par.var_err_inv[t][u] * y[k][u];
          for (int j = 0; j < c; ++j) P[t * c + i][u * c + j] += r.X[k][i] * par.var_err_inv[t][u] * r.X[k][j];
        }
  dmatrix VA = par.varPOA, VD = par.varPOD;
  for (auto& row : VA)
    for (double& v : row) v *= va_scale;
  for (auto& row : VD)
    for (double& v : row) v *= va_scale;
  matinvert(VA, T);
  matinvert(VD, T);
  for (int j = 0; j < c; ++j) {
    if (mean && j == 0) {
      for (int t = 0; t < T; ++t) {
        P[t * c][t * c] += 1.0 / par.mean_prior_var[t];
        b[static_cast<size_t>(t * c)] += par.mean_prior_mean[t] / par.mean_prior_var[t];
      }
      continue;
    }
    const dmatrix& V = (j - (mean ? 1 : 0)) % 2 == 0 ? VA : VD;
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) P[t * c + j][u * c + j] += V[t][u];
  }
  r.C = P;
  matinvert(r.C, T * c);
  r.m.assign(static_cast<size_t>(T * c), 0.0);
  for (int i = 0; i < T * c; ++i)
    for (int j = 0; j < T * c; ++j) r.m[static_cast<size_t>(i)] += r.C[i][j] * b[static_cast<size_t>(j)];
  return r;
}

// Sets observed phenotypes, trait t of plant k a fixed pattern, and the
// working phenotypes to them minus the mean and the genes' current means.
std::vector<std::vector<double>> SetPhenotypes(FpmRun& f) {
  std::vector<std::vector<double>> y;
  const int T = f.run.par.n_traits;
  for (size_t k = 0; k < f.run.obs.size(); ++k) {
    std::vector<double> row;
    for (int t = 0; t < T; ++t) row.push_back(std::sin(1.7 * static_cast<double>(k) + t) * (1.0 + t) + 0.3 * t);
    y.push_back(row);
  }
  for (size_t k = 0; k < f.run.obs.size(); ++k) {
    IndivRecord& ind = f.run.obs[k];
    const std::vector<double> fit = Fitted(f.run);
    for (int t = 0; t < T; ++t) {
      ind.y_obs[static_cast<size_t>(t)] = y[k][static_cast<size_t>(t)];
      ind.y[static_cast<size_t>(t)] = y[k][static_cast<size_t>(t)] - fit[k * static_cast<size_t>(T) + static_cast<size_t>(t)];
    }
  }
  return y;
}

void TwoTraitResidual(FpmRun& f) {
  RunParams& par = f.run.par;
  par.var_err = {{1.0, 0.5}, {0.5, 2.0}};
  par.var_err_inv = par.var_err;
  matinvert(par.var_err_inv, 2);
  par.logdet_var_err = std::log(2.0 - 0.25);
  par.varPOA = {{0.5, 0.2}, {0.2, 0.8}};
  par.varPOD = {{0.3, -0.1}, {-0.1, 0.4}};
}

TEST(FpmGenes, EffectDrawsFollowTheirConjugatePosteriors) {
  struct Case {
    const char* what;
    int code;   // 3: per-gene Gibbs draw, 4: joint draw with the mean
    int genes;  // genes in the model
    int T;
  };
  for (const Case c : {Case{"per gene, one trait", 3, 1, 1}, Case{"per gene, two traits", 3, 1, 2},
                       Case{"joint, one trait, two genes", 4, 2, 1}, Case{"joint, two traits, two genes", 4, 2, 2},
                       Case{"joint, no gene: the mean only", 4, 0, 1}}) {
    SCOPED_TRACE(c.what);
    FpmRun f(EffectPedigree(), 2, 2, c.code, 1.0, 99, c.T);
    if (c.T == 2) TwoTraitResidual(f);
    for (int q = 0; q < c.genes; ++q) f.AddGene(0.3, 0.1, 0.5);
    f.run.fpm->effectsMV = c.code == 4 ? 1.0 : 0.0;
    const auto y = SetPhenotypes(f);
    const int draws = 20000 / kScale;
    const size_t nf = f.run.obs.size() * static_cast<size_t>(c.T);
    std::vector<std::vector<double>> fitted(nf, std::vector<double>(static_cast<size_t>(draws)));
    // The genotypes stay fixed; relabelling by the sign switch changes codes
    // but not the fitted values, so those are compared.
    std::vector<const GeneRecord*> genes;
    for (const GeneRecord& g : f.run.polygene) genes.push_back(&g);
    const Reference ref = BuildReference(f.run, y, c.code == 4, genes, c.code == 4 && c.genes > 0 ? 1.0 / c.genes : 1.0);
    for (int s = 0; s < draws; ++s) {
      {
        GeneSetScope scope(f.run);
        if (c.code == 4) {
          ASSERT_EQ(SampleGtpPar_MV(f.run), 0);
        } else {
          SampleGtpPar(f.run, 0);
        }
      }
      const std::vector<double> fit = Fitted(f.run);
      for (size_t i = 0; i < nf; ++i) fitted[i][static_cast<size_t>(s)] = fit[i];
      // The working phenotypes keep the invariant y = observed - effects.
      for (size_t k = 0; k < f.run.obs.size(); ++k)
        for (int t = 0; t < c.T; ++t)
          ASSERT_NEAR(f.run.obs[k].y[static_cast<size_t>(t)], y[k][static_cast<size_t>(t)] - fit[k * static_cast<size_t>(c.T) + static_cast<size_t>(t)], 1e-9);
    }
    for (size_t k = 0; k < f.run.obs.size(); k += 3)
      for (int t = 0; t < c.T; ++t) {
        const std::vector<double>& v = fitted[k * static_cast<size_t>(c.T) + static_cast<size_t>(t)];
        // Per-gene draws hold no mean: the reference has none either.
        const double m = ref.FittedMean(static_cast<int>(k), t), var = ref.FittedVar(static_cast<int>(k), t);
        const double mc = Mean(v);
        double ss = 0.0;
        for (double x : v) ss += (x - mc) * (x - mc);
        const double mc_var = ss / static_cast<double>(v.size());
        EXPECT_NEAR(mc, m, 5 * std::sqrt(var / draws) + 1e-9) << "plant " << k << " trait " << t;
        EXPECT_NEAR(mc_var, var, 6 * var * std::sqrt(2.0 / draws) + 1e-12) << "plant " << k << " trait " << t;
      }
  }
}

}  // namespace
}  // namespace morvane::fpmtest
