// Infinitesimal polygenic model (TIM): relationship structures built once from
// the pedigree, and the per-sweep samplers of the polygenic effects and their
// (co)variances.
//
// Every plant that is neither a dummy hybrid nor a true hybrid (the a-list)
// owns a polygenic effect u with covariance G (x) A. A is never held dense:
// the model keeps the pedigree form A = T Delta T' (T: contributions of the
// parents, Delta: Mendelian-sampling variances, a founder block from the
// founder relationship file when one was read) and the sparse inverse A^-1
// built by the rules of Henderson. Dense A is formed only column by column,
// where a step reads arbitrary entries (dominance relationships between the
// parents of hybrids, the relationship files on request). True hybrids (the
// d-list) carry the mean of their parents' effects and, with TIMnumrm 3 and
// one trait, a dominance effect with covariance var_tim_dom * D.
//
// obs[].tim_effect holds u for a-list members and the mean of the parents'
// effects for hybrids; obs[].y, the working phenotype, has the current
// polygenic (and dominance) values subtracted, as every sampler keeps it.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <Eigen/Sparse>

#include "numlib/matrix.h"
#include "records/run.h"

namespace morvane {

using SparseMat = Eigen::SparseMatrix<double>;

// One block of the mixed-model equations: positions in the value array of the
// left side and the block's entries there.
struct MmePart {
  std::vector<int> index;
  std::vector<double> value;
};

// Relationship structures and solver work space of the model, built by
// SampleTIM(0) and kept in run.tim.
struct TimWork {
  bool inbred = false;  // pedigree with inbred lines (par.inbred_population)
  bool fibd = false;    // founder block taken from the founder relationship file

  // Lists of 1-based individual numbers in data-file order.
  ivector listNRMy;  // phenotyped individuals (y-list)
  ivector listNRMa;  // neither dummy nor true hybrid (a-list)
  ivector listNRMd;  // true hybrids (d-list)
  ivector apos, dpos, ypos;  // per individual (0-based): position in each list, -1 outside

  // Pedigree form of A over the a-list (positions 0-based, -1 = none).
  ivector sire, dam;   // parents in the a-list
  dvector F;           // inbreeding coefficients
  dvector delta;       // Mendelian-sampling variances as A^-1 uses them (1 / dinv)
  dvector delta_tab;   // the same before the lower bound (exact tabular A)
  dvector dinv;        // inverse Mendelian-sampling variances
  ivector fidx;        // founder index into the founder relationship matrices, -1 for others
  ivector founders;    // a-list positions of the founders with a block from the file
  dmatrix AF, AFchol;  // founder block of A and its lower Cholesky factor
  SparseMat Ainv;      // A^-1, both triangles

  // Incidence of the effects on the phenotyped plants, as index lists.
  // y-list entry j: a-list columns za[j][0..1] (-1 none) with coefficient zc[j],
  // d-list column zd[j] (-1 none).
  std::vector<std::array<int, 2>> za;
  dvector zc;
  ivector zd;
  // Transposed: for a-list member p, entries zt_ptr[p] .. zt_ptr[p+1]-1 of
  // zt_row (y-list rows) and zt_val (coefficients).
  ivector zt_ptr, zt_row;
  dvector zt_val;

  // Dominance relationships of the d-list (dense: hybrids only).
  dmatrix D, Dinv, Dchol;

  // Joint update: mixed-model equations on a fixed pattern. The left side is
  // lhs_base + (R/G) lhs_a + (R/Gd) lhs_d (incidence, A^-1 and D^-1 blocks).
  bool mme_ready = false;
  SparseMat lhs;
  MmePart lhs_base, lhs_a, lhs_d;
  Eigen::VectorXd rhs, sol, w, uplus, dplus;
  int cg_iterations = 0;  // of the last joint update
  double cg_error = 0.0;

  // Scratch of the single-site samplers and the walks (no allocation per plant).
  dmatrix Rinv, Ginv, C, V;      // single-site: N x N
  dvector b, mean, z, site_acc;  // single-site: N entries (site_acc 2 N)
  dvector work1, work2;          // walks of A: zero between calls
  ivector heap, touched, hits;
  std::vector<char> mark;
};

// ---- Pedigree queries (1-based individual numbers) ------------------------

// True for the three inbred designations of the second-parent column.
bool InbredDesignation(int parent2);
// Second parent of individual i, or its first parent when the second is a designation.
int CheckIDmother(const Run& run, int i);
// Next sibling of individual i through the first-parent (side 0) or the second-parent link.
int NextSib(const Run& run, int i, int side);
// An F1 that only serves to produce selfed or doubled-haploid offspring: it
// has children, and every child through either link is selfed, a doubled
// haploid or has the F1 as both parents.
bool CheckDummyHybrid(const Run& run, int i);
// A cross on an inbred line without offspring of its own through the first-parent link.
bool CheckTrueHybrid(const Run& run, int i);

// ---- Relationship structures ----------------------------------------------

// Inbreeding coefficients of all individuals (outbred pedigrees) into
// obs[].inbreeding; with TIMnumrm > 0 also "inbrcoef.out".
void CalcInbrCoef(Run& run);
// Work pedigree of CalcInbrCoef, indexed by 1-based individual number:
// parents (0 unknown; a designation counts as a selfing of the first parent),
// Mendelian-sampling variances d, inbreeding coefficients F, and the walk's
// contributions L, ordered list and flags.
struct InbreedingWork {
  ivector sire, dam;
  dvector d, F;
  fvector L;
  ivector heap;
  std::vector<char> queued;
};
// Inbreeding coefficient of individual i from those of its ancestors (their
// d must be set); both arguments must name the same individual.
double coancest(InbreedingWork& w, int i, int j);

// Pedigree form and sparse inverse of A for an outbred pedigree (all
// individuals, Mendelian variances from the inbreeding coefficients).
void CalcNRMoutbredInverse(Run& run);
// Pedigree with inbred lines: the y-list and a-list, inbreeding
// coefficients, Mendelian-sampling variances, A^-1 and the founder block.
void CalcNRMaIL(Run& run);
// Dominance relationships of the true hybrids, D^-1 and the factor of D.
void CalcNRMdIL(Run& run);
// Incidence of the additive effects on the phenotyped plants.
void CalcNRMzIL(Run& run);
// Incidence of the dominance effects on the phenotyped plants.
void CalcNRMwIL(Run& run);
// Relationship files: writeNRM 1 full matrices, 2 triplets; "NRMy.txt" always.
void PrintNRM_InbredLines(Run& run);
// Full A of all individuals by the tabular method and the founder
// representation files (IBD mode).
void CalcNRMoutbred(Run& run);

// Column j (a-list position) of A: x = T Delta T' e_j, in O(n).
void NRMaColumn(const TimWork& tw, int j, dvector& x, dvector& y);
// A[s][d] for two a-list positions by walking their ancestors.
double NRMaEntry(TimWork& tw, int s, int d);

// ---- Sampling --------------------------------------------------------------

// Phase 0 before the chain (builds the structures and draws the first
// values), phase 1 once per sweep.
void SampleTIM(Run& run, int phase);
// Single-site Gibbs updates of the additive effects (all traits jointly per
// plant), from the last a-list member to the first. The conditional of a
// plant follows from its row of A^-1 and its phenotype incidences.
void SampleEffOutbredTIM(Run& run);
void SampleEffInbredTIM(Run& run);
void SampleEffInbredTIM_FIBD(Run& run);
// Joint updates for one trait by perturbing the data and solving the
// mixed-model equations (overall mean, additive effects, and with _FAD the
// dominance effects) by conjugate gradients.
void SampleEffInbredTIM_GCS(Run& run);
void SampleEffInbredTIM_GCS_FAD(Run& run);
// (Co)variance G from its conditional inverse Wishart; only with at least 20 plants.
void SampleVarOutbredTIM(Run& run);
void SampleVarInbredTIM(Run& run);
// Dominance variance (one trait).
void SampleVarTIMDOM(Run& run);

// Recomputes obs[].tim_effect of hybrids and dummy hybrids from the a-list
// effects (mean of the parents).
void SetHybridValues(Run& run);

}  // namespace morvane
