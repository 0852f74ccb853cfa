// The finite polygenic model's sweep, start, segregation check and
// cumulative genotype counts. Everything that acts on one gene (origins,
// founder alleles, frequencies, effects, jumps) is the QTL model's own code,
// run on the genes of this model through GeneSetScope.
#include "fpm/fpm.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/random.h"
#include "qtl/gene_set.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

bool PerGeneEffects(const RunParams& par) {
  return (par.addGENE >= 1 && par.addGENE <= 3) || (par.domGENE >= 1 && par.domGENE <= 3);
}

int CountPhenotyped(const Run& run) {
  int n = 0;
  for (const IndivRecord& ind : run.obs) n += !ind.y_status.empty() && ind.y_status[0] != 9;
  return n;
}

// Inside the scope: the starting state of slot q drawn from the priors, its
// effects then taken off the working phenotypes. Frequency uniform between
// the bounds (0.5 when they are 0.2 or less apart) for every founder cohort;
// effects per trait 0.05 (lower + u (upper - lower)) for code 1, a normal
// deviate times the prior standard deviation for codes 2 and above; the
// additive effect of the first trait is made non-negative.
void StartGene(Run& run, int q) {
  const RunParams& par = run.par;
  const Boundaries& bd = run.boundary;
  const int T = par.n_traits;
  GeneRecord& g = run.gene[us(q)];
  g.status = 1;
  for (auto& row : g.gtp_par) std::fill(row.begin(), row.end(), 0.0);
  double x = 0.5;
  if (bd.freq_upper - bd.freq_lower > 0.2) x = bd.freq_lower + run.rng.genrand_real3() * (bd.freq_upper - bd.freq_lower);
  for (dvector& row : g.allele_freq) {
    row[0] = x;
    row[1] = 1.0 - x;
  }
  auto kind = [&](int code, const dmatrix& V, size_t row) {
    if (code == 0) return;
    for (int t = 0; t < T; ++t) {
      const size_t tt = us(t);
      g.gtp_par[row][tt] = code == 1 ? 0.05 * (bd.lower_sd[tt] + run.rng.genrand_real3() * (bd.upper_sd[tt] - bd.lower_sd[tt]))
                                     : gasdev(run.rng) * std::sqrt(std::max(V[tt][tt], 0.0));
    }
  };
  kind(par.addGENE, par.varPOA, 1);
  kind(par.domGENE, par.varPOD, 2);
  if (T > 0) g.gtp_par[1][0] = std::fabs(g.gtp_par[1][0]);
  GtpPar2GtpMeanAll(run, q);
  SampleAlleleFounderPrior(run, q);
  SampleAlleleOrigin(run, q, 0);
  SubQTL(run, q);
}

// Inside the scope: origins, founder alleles and effects of every gene, then
// the allele frequencies.
void UpdateGenes(Run& run) {
  const bool joint = run.QTLeffectsMV != 0.0;
  if (joint && CountPhenotyped(run) > 0 && run.par.n_traits > 0) SampleGtpPar_MV(run);
  for (size_t s = 0; s < run.gene.size(); ++s) {
    if (run.gene[s].status == 0) continue;
    const int q = static_cast<int>(s);
    SampleAlleleOrigin(run, q, 1);
    SampleAlleleFounder(run, q);
    if (!joint) SampleGtpPar(run, q);
  }
  if (run.boundary.freq_upper - run.boundary.freq_lower > 0.2)
    for (size_t s = 0; s < run.gene.size(); ++s)
      if (run.gene[s].status != 0) SampleAlleleFreq(run, static_cast<int>(s), 0.0);
}

void CumGtpInScope(Run& run) {
  auto& cum = run.fpm->cum_genotype;
  const size_t n = run.obs.size();
  if (cum.size() < run.gene.size()) cum.resize(run.gene.size());
  for (size_t s = 0; s < run.gene.size(); ++s) {
    const GeneRecord& g = run.gene[s];
    if (g.status == 0) continue;
    ivector& c = cum[s];
    if (c.size() != 3 * n) c.assign(3 * n, 0);
    for (size_t k = 0; k < n && k < g.genotype.size(); ++k) {
      const int x = g.genotype[k];
      ++c[3 * k + (x == 0 ? 0 : x == 3 ? 2 : 1)];
    }
  }
}

int SegregationInScope(Run& run) {
  RunParams& par = run.par;
  ivector& hom = run.mv.HomF;
  if (hom.size() < run.gene.size()) hom.resize(run.gene.size(), 0);
  const int nf = std::min(par.n_founders, static_cast<int>(par.founder_list.size()));
  int restarted = 0;
  for (size_t s = 0; s < run.gene.size(); ++s) {
    GeneRecord& g = run.gene[s];
    if (g.status == 0) {
      hom[s] = 0;
      continue;
    }
    // Segregating: both alleles among the founders' alleles. Counted on the
    // founders' alleles, not on their genotypes, so that founders AA and aa
    // (inbred lines) or AA and Aa segregate.
    int seen[2] = {0, 0};
    for (int f = 0; f < nf; ++f) {
      const int b = par.founder_list[us(f)] - 1;
      for (size_t h = 0; h < 2; ++h) {
        const int allele = g.pqa[us(g.fpa[h][us(b)])];
        if (allele == 0 || allele == 1) ++seen[allele];
      }
    }
    if (seen[0] > 0 && seen[1] > 0)
      hom[s] = std::max(0, hom[s] - 1);
    else
      ++hom[s];
    if (par.model.indicFPM != 2 || hom[s] <= 20) continue;
    const int q = static_cast<int>(s);
    if (run.REDprint == 0) {
      std::string line = strfmt("\n   Cycle   %8d  FPMgene %6d RESTARTED (no founder segregates)", par.iteration + 1, q + 1);
      for (int t = 0; t < par.n_traits; ++t)
        for (int k = 1; k <= 2; ++k) line += strfmt(" %10.4f", g.gtp_par[us(k)][us(t)]);
      CheckedOutFile(run.work_path("check.log"), true) << line;
    }
    AddQTL(run, q);
    StartGene(run, q);
    hom[s] = 0;
    ++restarted;
  }
  return restarted;
}

}  // namespace

void CheckFPMSettings(const RunParams& par) {
  const int indic = par.model.indicFPM;
  if (indic < 0 || indic > 2)
    fatal("\nERROR: indicFPM %d: the finite polygenic model takes 0 (none), 1 (number of genes sampled) or 2 "
          "(number fixed at maximFPM)\nAborting Morvane (%s,%s)",
          indic, kVersion, kVersionDate);
  if (indic == 0) return;
  if (par.maximFPM < 1)
    fatal("\nERROR: indicFPM %d asks for the finite polygenic model but maximFPM is %d: no gene could enter the "
          "model; set maximFPM to 1 or more\nAborting Morvane (%s,%s)",
          indic, par.maximFPM, kVersion, kVersionDate);
  if (par.model.indicQTL == 2)
    fatal("\nERROR: the finite polygenic model (indicFPM %d) cannot run in the IBD mode (indicQTL 2), which "
          "samples no nuisance effects or residual variance; set indicFPM 0 or indicQTL 0 or 1\nAborting Morvane "
          "(%s,%s)",
          indic, kVersion, kVersionDate);
}

void InitFPM(Run& run) {
  if (run.par.model.indicFPM == 0) return;
  run.fpm = std::make_shared<FpmWork>();
  run.polygene.clear();
  if (run.par.n_founder_alleles <= 0) run.par.n_founder_alleles = 2 * run.par.n_founders;
}

bool CumGtpKept(const RunParams& par) { return par.model.indicFPM == 2 && par.maximFPM < 5; }

void SampleFPM(Run& run, int mode) {
  RunParams& par = run.par;
  if (par.model.indicFPM == 0) return;
  if (!run.fpm) InitFPM(run);
  const bool cum = CumGtpKept(par);  // read before the scope swaps maximFPM
  GeneSetScope scope(run);
  QtlMVWork& mv = run.mv;
  if (mode == 0) {
    run.QTLeffectsMV = PerGeneEffects(par) ? 0.0 : 1.0;
    mv.pB = mv.pD = par.model.indicFPM == 1 ? 0.4 : 0.0;
    mv.HomF.assign(run.gene.size(), 0);
    if (run.QTLeffectsMV != 0.0) AllocMVarrays(run, std::max(1, std::min(par.maximQTL, 8)));
    // Starting genes: all maximFPM with a fixed number, none otherwise.
    const int wanted = par.model.indicFPM == 2 ? par.maximQTL : std::min(par.n_qtl, par.maximQTL);
    while (static_cast<int>(run.gene.size()) < wanted && AppendGeneSlot(run) >= 0) {
    }
    for (int q = 0; q < wanted; ++q)
      if (run.gene[us(q)].status == 0) StartGene(run, q);
    par.n_qtl = CountQTLInModel(run);
  }
  const double u = run.rng.genrand_real3();
  const bool joint = run.QTLeffectsMV != 0.0;
  long long* acc = run.acc.acc_RJqtl;  // the FPM counters while the scope lives
  if (u > 1.0 - mv.pD) {
    ++acc[0];
    if (par.n_qtl > 0) acc[1] += joint ? RJSdeathQTL(run) : RevJumpQTLn(run, 1);
  } else if (u < mv.pB) {
    ++acc[2];
    if (par.n_qtl < par.maximQTL) acc[3] += joint ? RJSbirthQTL(run) : RevJumpQTLn(run, 0);
  } else {
    UpdateGenes(run);
  }
  SegregationInScope(run);
  VarQTL(run);
  // Counted per chain sweep (not for the start), so that the counters of a
  // plant sum to the iteration number.
  if (cum && mode != 0) CumGtpInScope(run);
}

int CheckSegregationFPM(Run& run) {
  if (!run.fpm) return 0;
  GeneSetScope scope(run);
  return SegregationInScope(run);
}

void CalcCumGtp(Run& run) {
  if (!run.fpm) return;
  GeneSetScope scope(run);
  CumGtpInScope(run);
}

void FinishFPM(Run& run) {
  if (!run.fpm) return;
  GeneSetScope scope(run);
  FreeMVarrays(run);
}

}  // namespace morvane
