/*
 * Sizes the shared run records and gives them their starting values, and empties them again at the
 * end. Sizes come from the arguments or from parameters read earlier. InitParArrays therefore
 * needs ncolT, n_nuisance, n_traits, n_markers and maximQTL set first, and InitMarkers reads
 * par.n_individuals. FreeGlobalVariables empties the containers but keeps the scalar settings.
 */
#include "records/run.h"

namespace morvane {

namespace {

// Square table of zeros, used for every trait-by-trait matrix below.
dmatrix square(long long n) { return dmatrix(static_cast<size_t>(n), dvector(static_cast<size_t>(n), 0.0)); }

}  // namespace

void InitParArrays(RunParams& par) {
  const auto ncolT = static_cast<size_t>(par.ncolT);
  const auto nn = static_cast<size_t>(par.n_nuisance);
  const auto nt = static_cast<size_t>(par.n_traits);
  par.indiT.assign(ncolT, 0);
  par.namesT.assign(ncolT, std::string());
  par.indiN.assign(nn, ivector(nt, 0));
  par.namesN.assign(nn, std::string());
  par.nuis_first_level.assign(nn, -1);
  par.nuis_last_level.assign(nn, -1);

  par.trait_stats.assign(nt, dvector(4, 0.0));
  par.var_phen = square(par.n_traits);
  par.var_err = square(par.n_traits);
  par.var_err_inv = square(par.n_traits);
  par.var_err_postmean = square(par.n_traits);
  par.var_qtl = square(par.n_traits);
  par.var_tim = square(par.n_traits);
  par.var_tim_dom = square(par.n_traits);
  par.var_fpm = square(par.n_traits);
  // Ten independent n_traits-square matrices, one per entry.
  par.var_nuis.assign(10, square(par.n_traits));
  par.varPOA = square(par.n_traits);
  par.varPOD = square(par.n_traits);
  par.var_prior_imp = square(par.n_traits);
  par.mean_prior_mean.assign(nt, 0.0);
  par.mean_prior_var.assign(nt, 0.0);

  // Merged order of markers and QTL: merged_loci holds (kind, index), -1
  // until the merge fills it; merged_pos the slot positions.
  const long long n_loci = static_cast<long long>(par.n_markers) + par.maximQTL;
  // The sum is formed in long long so it cannot overflow int, and a non-positive total gives empty
  // tables. For example, 120 markers and 8 QTL give 128 slots of (-1, -1).
  par.merged_loci.assign(static_cast<size_t>(n_loci > 0 ? n_loci : 0), ivector(2, -1));
  par.merged_pos.assign(static_cast<size_t>(n_loci > 0 ? n_loci : 0), 0.0);
  // With maximQTL 0 or less, the order and rank lists are emptied rather than left at earlier
  // sizes.
  if (par.maximQTL > 0) {
    par.qtl_order.assign(static_cast<size_t>(par.maximQTL), 0);
    par.qtl_rank.assign(static_cast<size_t>(par.maximQTL), 0);
  } else {
    par.qtl_order.clear();
    par.qtl_rank.clear();
  }
}

// mrkrC is indexed by the same g, so it needs at least as many entries as indiC.
void InitChrom(Run& run, const ivector& indiC, const ivector& mrkrC) {
  run.chr.assign(indiC.size(), ChromRecord());
  for (size_t g = 0; g < indiC.size(); ++g) {
    run.chr[g].included = indiC[g];
    run.chr[g].n_loci = mrkrC[g];
  }
}

// Builds one prototype and copies it n_markers times. Allele tables are sized by max_alleles
// (empty when it is negative), genotypes and flags start at 0, oric and error_code at -1, and
// origins at 9.
void InitMarkers(Run& run, int n_markers, int max_alleles) {
  const auto ni = static_cast<size_t>(run.par.n_individuals);
  const auto na = static_cast<size_t>(max_alleles > 0 ? max_alleles : 0);
  MarkerLocus proto;
  proto.allele_labels.assign(na, 0);
  proto.allele_freq.assign(na, 0.0);
  proto.allele1.assign(ni, 0);
  proto.allele2.assign(ni, 0);
  for (i8vector* v : {&proto.orig_allele1, &proto.orig_allele2, &proto.heho, &proto.phase1, &proto.phase2, &proto.locked})
    v->assign(ni, 0);
  proto.oric.assign(ni, -1);
  proto.error_code.assign(ni, -1);
  run.mrkrlcs.assign(static_cast<size_t>(n_markers), proto);

  MarkerOrigins origins;
  origins.gpo1.assign(ni, 9);
  origins.gpo2.assign(ni, 9);
  run.mrkrlcs2.assign(static_cast<size_t>(n_markers), origins);
}

// Trait and nuisance arrays are filled only for positive counts. GPOarray1 copies GPOarray0, so
// both start with one row of 9s per marker and QTL slot.
void InitIndividuals(Run& run, int n_individuals, int n_traits, int n_nuisance, int n_markers, int maximQTL) {
  IndivRecord proto;
  if (n_nuisance > 0) proto.X_nuis.assign(static_cast<size_t>(n_nuisance), 0);
  if (n_traits > 0) {
    const auto nt = static_cast<size_t>(n_traits);
    proto.y_status.assign(nt, 0);
    for (dvector* v : {&proto.y, &proto.y_obs, &proto.y_hat, &proto.tim_effect, &proto.tim_dom_effect})
      v->assign(nt, 0.0);
  }
  run.obs.assign(static_cast<size_t>(n_individuals), proto);

  const long long rows = static_cast<long long>(n_markers) + maximQTL;
  if (rows > 0) {
    run.GPOarray0.assign(static_cast<size_t>(rows), i8vector(static_cast<size_t>(n_individuals), 9));
    run.GPOarray1 = run.GPOarray0;
  } else {
    run.GPOarray0.clear();
    run.GPOarray1.clear();
  }
}

void InitBoundaries(Boundaries& boundary, int n_traits) {
  // A negative n_traits gives empty vectors, and the frequency bounds are left as they are.
  const auto nt = static_cast<size_t>(n_traits > 0 ? n_traits : 0);
  for (dvector* v : {&boundary.upper_sd, &boundary.lower_sd, &boundary.upper_mean, &boundary.lower_mean,
                     &boundary.upper_sd2, &boundary.lower_sd2})
    v->assign(nt, 0.0);
}

// Assigning {} swaps in an empty container and releases its storage. fpm and tim are reset to
// null, so their work objects go once no other owner holds them.
void FreeGlobalVariables(Run& run) {
  run.par.pos_ibd = {};
  run.boundary = Boundaries{};
  run.polygene = {};
  run.fpm.reset();
  run.tempgene = {};
  run.gene = {};
  run.FinalProg = {};
  run.obs = {};
  run.GPOarray0 = {};
  run.GPOarray1 = {};
  run.mrkrlcs = {};
  run.mrkrlcs2 = {};
  run.chr = {};
  run.PNTstring = {};
  run.FIBD = {};
  run.FIBDNRM = {};
  run.tim.reset();
  run.FIBDNRMi = {};
  // The par arrays; the scalar settings stay readable.
  RunParams& par = run.par;
  par.founder_list = {};
  par.cohort_codes = {};
  par.cohort_has_founders = {};
  par.desc_list = {};
  par.descFP_list = {};
  par.indiT = {};
  par.namesT = {};
  par.indiN = {};
  par.namesN = {};
  par.nuis_first_level = {};
  par.nuis_last_level = {};
  par.nuis_effects = {};
  par.nuis_level_code = {};
  par.merged_loci = {};
  par.merged_pos = {};
  par.merged_lnr = {};
  par.merged_ln1r = {};
  par.merged_lnr_selfed = {};
  par.merged_ln1r_selfed = {};
  par.trait_stats = {};
  // All trait-by-trait matrices are emptied in one loop through pointers to them.
  for (dmatrix* m : {&par.var_phen, &par.var_err, &par.var_err_inv, &par.var_err_postmean, &par.var_qtl,
                     &par.var_tim, &par.var_tim_dom, &par.var_fpm, &par.varPOA, &par.varPOD, &par.var_prior_imp})
    *m = {};
  par.var_nuis = {};
  par.mean_prior_mean = {};
  par.mean_prior_var = {};
  par.qtl_order = {};
  par.qtl_rank = {};
  par.wrtgtp_list = {};
}

}  // namespace morvane
