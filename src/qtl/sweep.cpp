// The QTL sweep: the initial model, and per sweep one step drawn among birth,
// death and update; an update runs the segregation check, the location
// moves, the founder-allele, origin, effect and frequency draws, the moves
// with effect redraws and the prior-variance updates.
#include <algorithm>
#include <cmath>

#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "qtl/clusters.h"
#include "qtl/ibd.h"
#include "qtl/locations_fibd.h"
#include "qtl/qtl.h"

namespace morvane {

namespace {

size_t us(int v) { return static_cast<size_t>(v > 0 ? v : 0); }

bool PerQtlEffects(const RunParams& par) {
  return (par.addGENE >= 1 && par.addGENE <= 3) || (par.domGENE >= 1 && par.domGENE <= 3);
}

int CountPhenotyped(const Run& run) {
  int n = 0;
  for (const IndivRecord& ind : run.obs) n += !ind.y_status.empty() && ind.y_status[0] != 9;
  return n;
}

// Effects of a QTL at the start: 0.1 chol(V) z per effect kind, or 0.1
// times a uniform draw within the bounds (code 1).
void InitialEffects(Run& run, int q) {
  const RunParams& par = run.par;
  const int T = par.n_traits;
  GeneRecord& g = run.gene[us(q)];
  for (auto& row : g.gtp_par) std::fill(row.begin(), row.end(), 0.0);
  auto kind = [&](int code, const dmatrix& V, int row, const char* warning) {
    if (code == 0) return;
    if (code == 1) {
      for (int t = 0; t < T; ++t)
        g.gtp_par[us(row)][us(t)] =
            0.1 * (run.boundary.lower_sd[us(t)] +
                   run.rng.genrand_real3() * (run.boundary.upper_sd[us(t)] - run.boundary.lower_sd[us(t)]));
      return;
    }
    dmatrix L = V;
    if (CholForceDiag(L, T) > 0 && run.REDprint == 0) oprintf(run.con(), "%s cycle %d", warning, par.iteration);
    dvector z(us(T));
    for (double& v : z) v = gasdev(run.rng);
    for (int t = 0; t < T; ++t) {
      double s = 0.0;
      for (int u = 0; u <= t; ++u) s += L[us(t)][us(u)] * z[us(u)];
      g.gtp_par[us(row)][us(t)] = 0.1 * s;
    }
  };
  kind(par.addGENE, par.varPOA, 1, "\nWarning cholFD in 'RandomInitQTL()-add'");
  kind(par.domGENE, par.varPOD, 2, "\nWarning cholFD in 'RandomInitQTL()-dom'");
}

}  // namespace

void IniGenDescState(Run& run) {
  const RunParams& par = run.par;
  for (GeneRecord& g : run.gene)
    for (int f = 0; f < par.n_founders && f < static_cast<int>(par.founder_list.size()); ++f) {
      const int b = par.founder_list[us(f)] - 1;
      g.fpa[0][us(b)] = 2 * f;
      g.fpa[1][us(b)] = 2 * f + 1;
    }
}

void RandomInitQTL(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  if (par.distanceQTLs > 0.0 && par.n_qtl > par.genome_length / par.distanceQTLs) {
    par.n_qtl = static_cast<int>(0.5 * par.genome_length / par.distanceQTLs);
    oprintf(con, "\n\nWARNING: function RandomInitQTL()");
    oprintf(con, "\nInitial number of QTL in model decreased");
    oprintf(con, " due to insufficient space at linkage map");
    oprintf(con, "\nGenome length %.3lf Morgan", par.genome_length);
    oprintf(con, "\nMin.distance  %.3lf Morgan", par.distanceQTLs);
    oprintf(con, "\nInitial number of QTL %d", par.n_qtl);
  }
  const Boundaries& bd = run.boundary;
  const int wanted = std::min(par.n_qtl, static_cast<int>(run.gene.size()));
  par.n_qtl = 0;
  for (int i = 0; i < wanted; ++i) {
    GeneRecord& g = run.gene[us(i)];
    g.status = 1;
    InitialEffects(run, i);
    if (par.addGENE != 0 && par.n_traits > 0 && g.gtp_par[1][0] < 0.0)
      for (int t = 0; t < par.n_traits; ++t) {
        g.gtp_par[1][us(t)] = -g.gtp_par[1][us(t)];
        g.gtp_par[2][us(t)] = -g.gtp_par[2][us(t)];
      }
    GtpPar2GtpMeanAll(run, i);
    for (dvector& row : g.allele_freq) {
      double x = 0.5;
      if (bd.freq_upper - bd.freq_lower > 0.2) {
        do {
          x = run.rng.genrand_real3();
        } while (!(x > bd.freq_lower && x < bd.freq_upper));
      }
      row[0] = x;
      row[1] = 1.0 - x;
    }
    // A position from the prior that keeps the distance rule (and, with a
    // founder-IBD file, has a usable IBD position); the space was checked
    // above, so a handful of tries find one.
    const bool fibd = !run.FIBD.empty();
    bool placed = false;
    for (int attempt = 0; attempt < 10000 && !placed; ++attempt) {
      SamplePriorQtlLocation(run, i);
      if (!DistanceRuleHolds(run, i, g.pos)) continue;
      if (fibd) {
        const int p = SampleFIBDpos(run, i);
        if (p <= 0) continue;
        g.fibd_pos = p;
      }
      placed = true;
    }
    if (!placed)
      fatal("\nERROR: no position of the map can hold initial QTL %d (distanceQTLs and the founder-IBD positions "
            "leave none)",
            i + 1);
    if (fibd)
      SampleAlleleFounderPrior_FIBD(run, i);
    else
      SampleAlleleFounderPrior(run, i);
    ++par.n_qtl;
    ReMergeQTL(run, i);
    SampleAlleleOrigin(run, i, 0);
    SubQTL(run, i);
  }
}

void SampleQTL(Run& run, int mode, double /*ibd_position*/) {
  RunParams& par = run.par;
  QtlMVWork& mv = run.mv;
  if (par.model.indicQTL == 2) {
    // The fixed QTL of the IBD mode: placed per position by the chain driver.
    if (mode != 0) SampleQtlIBD(run);
    return;
  }
  if (par.model.indicQTL != 1) return;
  if (mode == 0) {
    mv.pB = 0.4;
    mv.pD = 0.4;
    run.QTLeffectsMV = PerQtlEffects(par) ? 0.0 : 1.0;
    if (run.QTLeffectsMV != 0.0) AllocMVarrays(run, std::min(par.maximQTL, 8));
    IniGenDescState(run);
    HtrzFounders(run, 0);
    if (par.n_qtl > 0) {
      RandomInitQTL(run);
      if (run.QTLeffectsMV != 0.0 && par.n_qtl > 0 && CountPhenotyped(run) > 0) SampleGtpPar_MV(run);
    }
    ReMergeQTL(run, -1);
    return;
  }

  const bool mv_path = run.QTLeffectsMV != 0.0;
  const double u = run.rng.genrand_real3();
  if (u > 1.0 - mv.pD) {
    ++run.acc.acc_RJqtl[0];
    if (par.n_qtl > 0) run.acc.acc_RJqtl[1] += mv_path ? RJSdeathQTL(run) : RevJumpQTLn(run, 1);
  } else if (u < mv.pB) {
    ++run.acc.acc_RJqtl[2];
    if (par.n_qtl < par.maximQTL) run.acc.acc_RJqtl[3] += mv_path ? RJSbirthQTL(run) : RevJumpQTLn(run, 0);
  } else {
    HtrzFounders(run, 1);
    const bool fibd = !run.FIBD.empty();
    if (!fibd)
      SampleLocationGTP(run);
    else if (par.PLinkSoft >= 0.0)
      SampleLocation_PLink(run);
    else
      SampleLocationGTP_FIBD(run);
    const bool frequencies = run.boundary.freq_upper - run.boundary.freq_lower > 0.2;
    for (size_t s = 0; s < run.gene.size(); ++s) {
      const int q = static_cast<int>(s);
      if (run.gene[s].status == 0) continue;
      if (fibd)
        Sample_aLAA(run, q);
      else
        SampleAlleleFounder(run, q);
      SampleAlleleOrigin(run, q, 1);
      if (!fibd) SampleLocation(run, q);
      if (!mv_path) SampleGtpPar(run, q);
      if (frequencies) {
        if (fibd)
          SampleAlleleFreq_FIBD(run, q, 0.0);
        else
          SampleAlleleFreq(run, q, 0.0);
      }
    }
    for (size_t s = 0; s < run.gene.size(); ++s)
      if (run.gene[s].status != 0) RJSmoveQTL(run, static_cast<int>(s), 1);
    if (mv_path && CountPhenotyped(run) > 0 && par.n_qtl > 0) RJSmoveQTL(run, -1, 0);
    // The prior variances of the gene effects are updated once per sweep by
    // the chain driver, over the QTL and the genes of the finite polygenic
    // model (SampleGenePriorVariances).
  }
  VarQTL(run);
}

}  // namespace morvane
