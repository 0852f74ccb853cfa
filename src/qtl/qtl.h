// The QTL model: the state of the QTL slots, genotype coding and genotype
// means, how a QTL's effects enter and leave the working phenotypes, the
// genetic (co)variance, and the samplers of the genotypic effects and of
// their prior variances.
//
// A QTL is a bi-allelic locus. The ordered genotype of an individual is
// al_g[paternal allele][maternal allele]: 0 = (0,0), 1 = (0,1), 2 = (1,0),
// 3 = (1,1). It is derived, never sampled directly: every haplotype carries a
// founder-allele label (fpa), every label a QTL allele (pqa).
//
// Effects per trait t (gtp_par rows): m (row 0, stays 0), a (row 1), d
// (row 2), i (row 3, stays 0). Genotype means: G0 = m + a, G1 = m + d + i,
// G2 = m + d - i, G3 = m - a.
//
// Invariant kept by every routine here: obs[k].y equals the phenotype minus
// all current effects; a sampler adds back what it redraws (AddQTL,
// AddOverallMean), draws, and subtracts the new values.
#pragma once

#include <string>

#include "numlib/matrix.h"
#include "records/run.h"

namespace morvane {

// ---- Genotype coding --------------------------------------------------------

// al_g[model][a1][a2]: ordered genotype of alleles (paternal a1, maternal a2).
// Block 0 is the two-allele model (the only one the sampler uses); block 1 a
// three-allele coding 3 a1 + a2. -1 marks pairs outside a model.
inline constexpr int al_g[2][3][3] = {{{0, 1, -1}, {2, 3, -1}, {-1, -1, -1}}, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}};
// g_al[model][genotype]: the two alleles (paternal, maternal) of a genotype.
inline constexpr int g_al[2][9][2] = {
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
    {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}};

// Genotype of individual k (0-based) from its founder-allele labels and the
// labels' QTL alleles; -1 while a label carries no allele yet.
inline int LabelGenotype(const GeneRecord& g, int k) {
  const int a = g.pqa[static_cast<size_t>(g.fpa[0][static_cast<size_t>(k)])];
  const int b = g.pqa[static_cast<size_t>(g.fpa[1][static_cast<size_t>(k)])];
  return a < 0 || b < 0 ? -1 : al_g[0][a][b];
}

// ---- State ------------------------------------------------------------------

// Creates maximQTL free slots with the shapes of the run: rec_marker
// [n_markers], rec_qtl [maximQTL], gtp_mean and gtp_par [4][n_traits],
// allele_freq [n_base_families][2] (0.5 each), genotype and fpa
// [n_individuals] (0), gpo [n_individuals] (9), pqa [2 n_founders] (-1), and
// the founder-IBD cluster arrays when nanc > 0.
void InitQTL(Run& run, int n_base_families, int n_individuals, int n_founders, int nanc, int n_traits,
             int n_markers, int maximQTL);
// The backup records (tempgene) with the shapes of the slots.
void InitTempQTL(Run& run);

// Recomputes gtp_mean[0..3][t] from gtp_par. Allele model 1 (three alleles)
// is fatal; models other than 0 and 1 leave the means as they are.
void GtpPar2GtpMean(Run& run, int q, int allele_model, int t);
// The genotype means of every trait (two-allele model).
void GtpPar2GtpMeanAll(Run& run, int q);

// Add to / subtract from obs[k].y[t] the genotype mean of QTL q, for every
// individual and trait with y_status[t] != 9.
void AddQTL(Run& run, int q);
void SubQTL(Run& run, int q);
// The same for the overall mean (row 0 of nuis_effects).
void AddOverallMean(Run& run);
void SubOverallMean(Run& run);

// Smallest distance between x and the position of any other slot in the
// model; 1000.0 when there is none.
double CheckDistanceQTL(const Run& run, int q, double x);

// Genetic (co)variance of all QTL with status 1 into par.var_qtl (allele
// frequency of the first founder cohort).
void VarQTL(Run& run);

// direction 0: copies the discrete state of QTL q (genotype, fpa, gpo, pqa,
// cluster arrays) into tempgene[q]; direction 1 restores it.
void copy_gene1(Run& run, int q, int direction);

// The re-merge after a QTL moved or the set of QTL changed: recombination
// fractions of slot q (when q >= 0 and in the model), the QTL order, the
// merged positions and the merged origin rows.
void ReMergeQTL(Run& run, int q);

// Number of slots with status != 0.
int CountQTLInModel(const Run& run);
// Appends one free slot (status 0, founder labels set, no position) to the
// current gene set while it holds fewer than par.maximQTL slots, with its
// backup and segregation counter. Returns the slot, or -1 at the limit. The
// QTL model allocates all its slots at the start; the finite polygenic model
// grows its slots with the genes born, so that a large maximFPM costs
// nothing until genes are there.
int AppendGeneSlot(Run& run);

// ---- Genotypic effects ------------------------------------------------------

// Columns per QTL in the joint design: 2 with additive and dominance effects,
// 1 with one of them, 0 with none.
int QtlColumnsPerQTL(const RunParams& par);

// Sizes the work arrays for n_qtl QTL (run.mv); FreeMVarrays releases them.
// ReserveMVarrays grows them (at least doubling) when a model of n_qtl QTL
// does not fit, so that a run with a large maximQTL holds arrays for the
// models it visits rather than for maximQTL.
void AllocMVarrays(Run& run, int n_qtl);
void ReserveMVarrays(Run& run, int n_qtl);
void FreeMVarrays(Run& run);

// Design matrix of the joint model: one row per individual with
// y_status[0] != 9 (file order); column 0 is 1; then per QTL in the model (slot
// order) its additive (+1, 0, 0, -1 by genotype) and/or dominance (0, 1, 1, 0)
// column. q >= 0 writes only that QTL's columns, -1 all. Returns the rows.
int ConstructXqtl(Run& run, dmatrix& X, int q);
// Working phenotypes of the same rows into Y. Returns the rows.
int LoadQtlPhenotypes(const Run& run, dmatrix& Y);

// Prior precisions of one QTL's effect vectors with k QTL in the model
// (inverse of varPOA / k and varPOD / k, for codes above 1); zero otherwise.
void QtlPriorPrecisions(Run& run, int k, dmatrix& V0A, dmatrix& V0D);

// Adds the prior precisions to the normal-equation matrix M of c columns per
// trait (trait-major layout: entry t c + j). The mean coefficient of trait t
// gets 1/mean_prior_var[t]; every QTL column its additive or dominance
// precision block (columns alternate additive, dominance when both effects
// are in the model). Nothing is added when no code is above 1.
void AddPriorToXRXqtl(const Run& run, dmatrix& M, int c, const dmatrix& V0A, const dmatrix& V0D);

// Normal equations of the joint model of the genes in the model (c columns,
// the design of ConstructXqtl) and the working phenotypes in run.mv.Y (n
// rows): XX = X'X, XRX = X'X (x) R^-1 plus the prior, XRy = (R^-1 (x) X')
// vec(Y) plus the mean prior's mean/variance. X'X comes from the cross-product
// cache (SyncGeneCrossProducts), so only the columns of genes whose genotypes
// changed since the last call cost a pass over their records; X'Y is summed
// afresh in the order of the full build, so the result equals
// QtlNormalEquationsFromDesign bit for bit.
void QtlNormalEquations(Run& run, int n, int c, const dmatrix& V0A, const dmatrix& V0D, dmatrix& XRX, dvector& XRy);
// The same from a design built by ConstructXqtl in run.mv.X: every product
// summed over the records (the reference the cache is checked against).
void QtlNormalEquationsFromDesign(Run& run, int n, int c, const dmatrix& V0A, const dmatrix& V0D, dmatrix& XRX,
                                  dvector& XRy);
// Brings run.mv.cross up to the genes in the model and their genotypes as
// they stand: slots out of the model are dropped, a tracked slot's products
// change by the plants whose genotype code changed, a slot newly in the model
// gets its products with the mean and every tracked slot. Returns the number
// of phenotyped rows.
int SyncGeneCrossProducts(Run& run);

// Posterior of the coefficients from normal equations of order n (= T c):
// XRX is replaced by the Cholesky factor of its inverse, mean receives the
// posterior mean. logdetV is the log determinant of the posterior covariance,
// quad = mean' XRy. A Cholesky inflation prints warning + " cycle %d" (cycle)
// unless REDprint. Returns 0, or the matinvert code when XRX is singular.
struct QtlPosterior {
  double logdetV = 0.0;
  double quad = 0.0;
  int inflations = 0;
};
int QtlPosteriorFromNormal(Run& run, dmatrix& XRX, const dvector& XRy, int n, dvector& mean, QtlPosterior& post,
                           const char* warning, int cycle);
// out = mean + L z, z standard normal (run.mv.CPD receives z).
void DrawQtlCoefficients(Run& run, const dmatrix& L, const dvector& mean, int n, dvector& out);
// Log determinant of the prior covariance of the effects of k QTL: per
// included effect kind k sum_t ln M[t][t] - T k ln k (0 for k = 0).
double LogDetPriorCovQTL(const Run& run, int k);
// Marginal score of a model: -0.5 logdetG + 0.5 logdetV + 0.5 quad.
inline double QtlMarginalScore(double logdetG, const QtlPosterior& post) {
  return -0.5 * logdetG + 0.5 * post.logdetV + 0.5 * post.quad;
}

// Writes the overall means (entry t c) and the effects of the k QTL in the
// model (slot order) from the trait-major coefficient vector b.
void Beta2GtpPar(Run& run, int k, const dvector& b);
// Log determinant of the prior precision of the coefficients (scratch of
// order T c at least).
double LogDet_G(Run& run, dmatrix& scratch, int c, int T, const dmatrix& V0A, const dmatrix& V0D);

// Relabels the two alleles of QTL q: a -> -a, i -> -i, d stays, the allele
// frequencies of every founder cohort swap, every pqa and cluster allele x
// becomes 1 - x and the genotypes are recomputed. The fit and the founder
// allele prior are unchanged. Genotype means are left to the caller.
void SwitchSignQTL(Run& run, int q);

// Gibbs draw of the additive and dominance effects of QTL q given its
// genotypes (prior codes 1 to 3).
void SampleGtpPar(Run& run, int q);
// Joint draw of the overall means and the effects of every QTL in the model
// (codes 4 and 5). Returns 0, or -1 when there is nothing to draw from (no
// phenotyped individual, singular normal equations); the state is then kept.
int SampleGtpPar_MV(Run& run);

// Inverse-Wishart draw of varPOA (kind 1) or varPOD (kind 2) from the effects
// of every QTL in the model (code 2). Skipped while the genes are too few for
// the draw.
void SampleVarPO(Run& run, int kind);
// Whether SampleVarPO can draw with n genes and T traits.
bool VarPOSampleable(int n_genes, int n_traits);
// Metropolis-Hastings update of each diagonal element of varPOA (kind 1) or
// varPOD (kind 2) (code 5). Returns the number of accepted elements.
int SampleIndepVarPO(Run& run, int kind);
// The prior-variance updates of one sweep, over the genes of both gene
// models (run.gene and run.polygene): the inverse-Wishart draw (code 2) and
// the Metropolis-Hastings update (code 5, counted in acc_PVqtl). Convention:
// varPOA/varPOD are shared by the QTL and the finite polygenic model; under
// the joint codes each of the k genes of one model has effects N(0, V / k),
// so V is the prior (co)variance of that model's summed effects; under the
// per-gene codes each gene has N(0, V). The updates use every gene with the
// scale of its own model. Called once per sweep by the chain driver when a
// gene model is fitted.
void SampleGenePriorVariances(Run& run);

// ---- Founder alleles ----------------------------------------------------------

// Log penetrance of every genotype of every individual (FP 0, y_status[0] !=
// 9) from its working phenotype, into run.mv.penetrance; 0 for the others.
// The working phenotypes must carry QTL q (AddQTL).
void YPenetProb(Run& run, int q);
// Row of allele_freq of a founder's cohort: the number of cohorts with
// founders before it.
int FounderCohortRow(const Run& run, int individual);
// Recomputes the founder-allele labels (non-founders, from the parents and
// the origins) and the genotype of individual k (0-based).
void UpdateQtlGenotype(Run& run, int q, int k);
// Calls fn(d) for every descendant d (0-based, pedigree order) of k.
template <class Fn>
void ForEachDescendant(const Run& run, int k, Fn fn) {
  const int first = run.obs[static_cast<size_t>(k)].desc_first;
  if (first <= 0) return;
  const ivector& list = run.par.desc_list;
  size_t i = static_cast<size_t>(first - 1);
  fn((list[i] < 0 ? -list[i] : list[i]) - 1);
  for (++i; i < list.size() && list[i] > 0; ++i) fn(list[i] - 1);
}
// Whether a SELFED or DBHPLD plant i may carry mixed QTL origins (0,1) or
// (1,0) at QTL q: only where it is heterozygous at a marker between (and
// including) the nearest loci with a known first-side origin around the QTL.
// A plant homozygous there received one parental chromosome twice, so its
// two QTL origins are equal. Always true for other plants. The origin
// sampler and the joint marker-phase/QTL-origin block use this one rule.
bool SelfedMixedOriginsAllowed(const Run& run, int q, int i);
// Recomputes the labels and genotypes of individual k and of all its
// descendants (pedigree order). With phenotypes, returns the sum of their log
// penetrances (run.mv.penetrance) and of the mating-table entries of the
// final-progeny matings below k (run.mv.mating_penetrance); else 0.
double LineageLogLik(Run& run, int q, int k, bool phenotypes);
// The same terms restricted to the plants whose labels depend on k's: k and
// the descendants that inherit one of k's haplotypes through their current
// origins (found through the children of each plant, in pedigree order), and
// the final-progeny matings with such a parent. The other descendants'
// terms do not change with k's origins or founder alleles, so the
// conditional of k is the same as with LineageLogLik (which differs by a
// constant), at a cost that grows with the carriers, not with the
// descendants. The other plants' labels must agree with their origins
// (RefreshQtlLabels). Consecutive calls for the same plant and gene reuse
// the carriers found by the first (the configurations of one draw); the
// call without phenotypes, which applies the drawn configuration, ends that
// reuse, and so does RefreshQtlLabels. Pedigrees with a parent after its
// child use LineageLogLik.
double LineageCarrierLogLik(Run& run, int q, int k, bool phenotypes);
// Recomputes the labels and genotypes of every plant, parents first, and
// drops the carrier list of LineageCarrierLogLik.
void RefreshQtlLabels(Run& run, int q);

// ---- Origins ------------------------------------------------------------------

// Log-likelihood of the phenotypes of absorbed final-progeny member `member`
// (0-based) of mating `mating` (0-based in FinalProg) under each pair of
// parental genotypes, out[4 g_first + g_second] over the mating's leading and
// second parent: ln sum_g P(g | parents) L(g), the member's paternal allele
// coming from its own first parent.
void ProbFinProgEffects(Run& run, int member, int q, int mating, double out[16]);
// Fills run.mv.mating_penetrance: per mating, the sum of ProbFinProgEffects
// over its phenotyped members. Nothing without matings.
void YPenetProbMatings(Run& run, int q);
// Gibbs draw of both QTL origins of every non-founder that is not absorbed
// final progeny. use_phenotypes 1 (the chain): youngest first, conditional on
// the flanking marker origins and the phenotypes of the plant, all its
// descendants and the final progeny below it. 0 (a QTL just placed): oldest
// first, marker information only; a plant whose parents carry no marker
// information gets uniform origins. Then the final progeny's origins.
void SampleAlleleOrigin(Run& run, int q, int use_phenotypes);
// Origins of the members of final-progeny matings from the parents' current
// genotypes and, with use_phenotypes 1, the member's phenotypes.
void SampleFinProgOrigin(Run& run, int q, int use_phenotypes);

// ---- Founder alleles (continued) ------------------------------------------------

// Founder alleles from the frequencies of their cohorts alone, redrawn until
// both alleles occur among the founders; an inbred line carries one allele
// twice. A fixed slot (status 2) gives allele 0 to each founder's first label
// and 1 to its second. Founder genotypes are recomputed.
void SampleAlleleFounderPrior(Run& run, int q);
// Beta draw of the allele frequency of every founder cohort from the
// founders' alleles (only when the frequency bounds are more than 0.2
// apart): at most 10 draws inside the bounds, then clamped to them (but not
// below 0.025 or above 0.975 by the clamp). The last argument is unused.
void SampleAlleleFreq(Run& run, int q, double unused);
// Segregation check of the QTL among the founders. mode 0 resets the
// counters; 1 checks; 2 checks and releases them. A QTL whose counter passes
// 20 (sweeps that looked non-segregating, less those that did not) leaves
// the model, with a line in check.log. Returns the number removed.
int HtrzFounders(Run& run, int mode);
// Gibbs draw of the ordered QTL genotype of every founder (the QTL alleles of
// its two labels) given the frequencies of its cohort and, with indicQTL 1,
// the phenotypes of the founder and all its descendants. Founders that are
// inbred lines are homozygous; other founders of an inbred population (of
// selfed or doubled-haploid families) may be heterozygous.
void SampleAlleleFounder(Run& run, int q);

// ---- Locations ---------------------------------------------------------------

// Random-walk proposal around x on the QTL's linkage group: a window drawn
// from the window table (run.twinv), reflected at the group's limits.
double NewLocation(Run& run, int q, double x);
// Linkage group, position and interval of slot q from the map prior.
void SamplePriorQtlLocation(Run& run, int q);
// ln of the prior density of the interval whose right marker is `interval`.
double IntervalLogDensity(const Run& run, int interval);
// Whether position x of slot q keeps distanceQTLs to every other QTL.
bool DistanceRuleHolds(const Run& run, int q, double x);
// Sum of the log penetrances (run.mv tables, filled by YPenetProb) of every
// phenotyped plant under its current genotype of QTL q, with the
// final-progeny mating terms.
double PhenotypeLogLik(Run& run, int q);
// Log-probability of the origin sequences of every plant's gametes over the
// merged slots between markers first_marker and last_marker (extended to the
// nearest known origins beyond them), with QTL q where it now stands; a very
// low value when a selfed plant carries mixed origins the position forbids.
double OriginSequenceLogProb(Run& run, int q, int first_marker, int last_marker);
// Counts a location move in acc_pos[record].
void CountMove(Run& run, int record, bool other_interval, bool accepted);
// Position-only move of QTL q, judged by the origin sequences around it.
void SampleLocation(Run& run, int q);
// Joint move of position and origins of every QTL, judged by the phenotypes:
// one step from the window table, then one wide step.
void SampleLocationGTP(Run& run);
// The wide joint move of QTL q alone (the caller adds q back to the working
// phenotypes and fills its penetrances, as SampleLocationGTP does).
void SampleLocationWideGTP(Run& run, int q);

// ---- Reversible jumps ----------------------------------------------------------

// Lowest free slot, marked in the model; rank = QTL in lower slots.
int ProposeBirthQTL(Run& run, int& rank);
// One QTL in the model drawn uniformly and marked free; rank among them.
int ProposeDeathQTL(Run& run, int& rank);
// New frequencies, position (random walk when short_range is 1, else from
// the prior), founder alleles and origins for slot q. False when the
// position breaks the distance rule (the proposal is then to be rejected).
bool ProposeBirthQTLparam(Run& run, int q, int short_range);
// Deletes the rows and columns (entries) of the QTL of the given rank from
// normal equations of c columns per trait, leaving c_after; m columns per
// QTL. -1 on a size mismatch.
int RemoveColRowXRX(dmatrix& M, int c, int rank, int c_after, int m, int T);
int RemoveRowXRy(dvector& v, int c, int rank, int c_after, int m, int T);
// Marginal-scheme steps; 1 when accepted.
int RJSbirthQTL(Run& run);
int RJSdeathQTL(Run& run);
// Move of QTL q (-1: one drawn uniformly), short range (random walk) or
// long range (prior). With joint effect draws every effect is then redrawn
// from the kept model; with per-QTL effects the move keeps them.
int RJSmoveQTL(Run& run, int q, int short_range);
// Effect-proposal scheme: birth (0) or death (1); 1 when accepted.
int RevJumpQTLn(Run& run, int death);

// ---- Sweep -------------------------------------------------------------------------

// Founder-allele labels 2f and 2f + 1 of the f-th founder in every slot.
void IniGenDescState(Run& run);
// Places the initial par.n_qtl QTL (fewer when distanceQTLs leaves no room).
void RandomInitQTL(Run& run);
// mode 0: the initial model; 1: one sweep; 2: the last sweep.
void SampleQTL(Run& run, int mode, double ibd_position);

}  // namespace morvane
