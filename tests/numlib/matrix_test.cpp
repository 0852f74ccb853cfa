/*
 * Exercises the dense matrix routines on small hand-worked cases with known answers: LU
 * factorisation with scaled partial pivoting and its solve, inverse and determinant; Cholesky
 * factorisation, its failure threshold and diagonal inflation; sorting of matrices and vectors by
 * a key; helpers for matrices of transition counts; similarity grouping with make_iQ; and scalar,
 * arithmetic and printing helpers. Most routines overwrite their matrix argument, so each case
 * works on a copy and compares the result with the untouched input. Cholesky factors are checked
 * by rebuilding L L^T with product_llt and comparing it with expect_near_matrix.
 */
#include "numlib/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "numlib/error.h"

using namespace morvane;

namespace {

// Rebuilds a matrix from its factor as R[i][j] = sum over k of L[i][k] * L[j][k]; summing over
// every k is right only because the factorisation routines leave zeros above the diagonal.
dmatrix product_llt(const dmatrix& L) {
  size_t n = L.size();
  dmatrix R(n, dvector(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) R[i][j] += L[i][k] * L[j][k];
  return R;
}

// Only the row counts are asserted; each row of A is walked over its own width, so every row of B
// must be at least as long.
void expect_near_matrix(const dmatrix& A, const dmatrix& B, double tol) {
  ASSERT_EQ(A.size(), B.size());
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A[i].size(); ++j) EXPECT_NEAR(A[i][j], B[i][j], tol) << i << "," << j;
}

}  // namespace

// ---------------------------------------------------------------- LU

// A zero in the leading position forces a row exchange.
const dmatrix kPivotA = {{0, 2, 1}, {1, 1, 1}, {2, 1, 3}};

// ludcmp factors in place and returns 0 on success, filling indx and parity; the same factored LU
// then serves ludet, lusolve and luinvert. Expanding along row 0 gives det = 0*(3 - 1) - 2*(3 - 2)
// + 1*(1 - 2) = -3.
TEST(MatrixLU, SolveInverseAndDeterminantWithPivoting) {
  dmatrix LU = kPivotA;
  ivector indx(3);
  int parity = -1;
  ASSERT_EQ(ludcmp(LU, 3, indx, parity), 0);
  EXPECT_DOUBLE_EQ(ludet(LU, 3, parity), -3.0);

  dvector b = {7, 6, 13};  // A * (1, 2, 3)
  // lusolve overwrites the right-hand side with the solution.
  lusolve(LU, 3, indx, b);
  EXPECT_NEAR(b[0], 1.0, 1e-12);
  EXPECT_NEAR(b[1], 2.0, 1e-12);
  EXPECT_NEAR(b[2], 3.0, 1e-12);

  dmatrix inv = allocmatrix(3, 3);
  ASSERT_EQ(luinvert(LU, inv, 3, indx), 0);
  dmatrix I = allocmatrix(3, 3);
  multmatmat(kPivotA, inv, I, 3, 3, 3);
  expect_near_matrix(I, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1e-12);

  // matinvert inverts A in place from the original matrix and must agree with luinvert to 1e-14.
  dmatrix A = kPivotA;
  ASSERT_EQ(matinvert(A, 3), 0);
  expect_near_matrix(A, inv, 1e-14);
}

// parity is 1 after an even number of row exchanges and 0 after an odd one, and the determinant
// carries a minus sign when it is 0. In the second case each row is scaled by its largest entry:
// 1/2 = 0.5 for row 0, 3/4 = 0.75 for row 1, so row 1 becomes the pivot and det = 1*4 - 2*3 = -2.
TEST(MatrixLU, DeterminantSignFollowsParity) {
  struct Case {
    dmatrix A;
    double det;
    int parity;
  };
  const Case cases[] = {
      {{{2, 0}, {0, 3}}, 6.0, 1},           // no exchange
      {{{1, 2}, {3, 4}}, -2.0, 0},          // scaled sizes 0.5 < 0.75: one exchange
      {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 1.0, 1},  // cyclic permutation: two exchanges
  };
  for (const Case& c : cases) {
    dmatrix LU = c.A;
    ivector indx;
    // parity starts at -1, so each check shows ludcmp set it.
    int parity = -1;
    ASSERT_EQ(ludcmp(LU, static_cast<int>(c.A.size()), indx, parity), 0);
    EXPECT_EQ(parity, c.parity);
    EXPECT_NEAR(ludet(LU, static_cast<int>(c.A.size()), parity), c.det, 1e-12);
  }
}

TEST(MatrixLU, TieInScaledPivotKeepsFirstRow) {
  // Scaled sizes of column 0 are 1*1 and 2*(1/2): equal, so row 0 stays.
  dmatrix LU = {{1, 1}, {2, 1}};
  ivector indx(2);
  int parity = -1;
  ASSERT_EQ(ludcmp(LU, 2, indx, parity), 0);
  // A later row replaces the pivot only when its scaled size is strictly larger, so indx[0] stays
  // 0, parity stays 1 and det = 1*1 - 1*2 = -1.
  EXPECT_EQ(indx[0], 0);
  EXPECT_EQ(parity, 1);
  EXPECT_DOUBLE_EQ(ludet(LU, 2, parity), -1.0);
}

// Code 2 marks a row whose entries are all zero and code 3 a zero pivot met during elimination; in
// the last case row 1 is twice row 0. matinvert returns the same code as ludcmp for each matrix.
TEST(MatrixLU, FailureCodes) {
  struct Case {
    dmatrix A;
    int code;
  };
  const Case cases[] = {
      {{{1, 2}, {0, 0}}, 2},                   // an all-zero row
      {{{1, 2}, {2, 4}}, 3},                   // singular, no zero row
      {{{1, 2, 3}, {2, 4, 6}, {1, 0, 1}}, 3},  // singular after a row exchange
  };
  for (const Case& c : cases) {
    int n = static_cast<int>(c.A.size());
    dmatrix LU = c.A;
    ivector indx(static_cast<size_t>(n));
    int parity = 0;
    EXPECT_EQ(ludcmp(LU, n, indx, parity), c.code);
    dmatrix A = c.A;
    EXPECT_EQ(matinvert(A, n), c.code);
  }
}

// ---------------------------------------------------------------- Cholesky

TEST(MatrixChol, FactorReadsLowerTriangleAndZeroesUpper) {
  dmatrix A = {{4, 99, 99}, {2, 3, 99}, {-2, 1, 6}};  // upper entries are junk
  // chol overwrites A with its lower factor: L00 = sqrt 4 = 2, L10 = 2/2 = 1, L11 = sqrt(3 - 1) =
  // sqrt 2; the 99s above the diagonal are never read and end as 0.
  ASSERT_EQ(chol(A, 3), 0);
  EXPECT_EQ(A[0], (dvector{2, 0, 0}));
  EXPECT_DOUBLE_EQ(A[1][0], 1.0);
  EXPECT_DOUBLE_EQ(A[1][1], std::sqrt(2.0));
  EXPECT_EQ(A[1][2], 0.0);
  expect_near_matrix(product_llt(A), {{4, 2, -2}, {2, 3, 1}, {-2, 1, 6}}, 1e-14);
}

// A pivot of 1e-49 is accepted and 1e-51 rejected, so the cut-off lies between them; the
// indefinite case fails at its second pivot 1 - 4 = -3 and the singular one at 1 - 1 = 0. chol
// returns 1 for each failure.
TEST(MatrixChol, ThresholdDecidesFailure) {
  struct Case {
    dmatrix A;
    int rc;
  };
  const Case cases[] = {
      {{{1e-49}}, 0},
      {{{1e-51}}, 1},
      {{{1, 2}, {2, 1}}, 1},  // indefinite
      {{{1, 1}, {1, 1}}, 1},  // singular: second pivot exactly 0
      {{{-1}}, 1},
  };
  for (const Case& c : cases) {
    dmatrix A = c.A;
    EXPECT_EQ(chol(A, static_cast<int>(A.size())), c.rc) << c.A[0][0];
  }
}

TEST(MatrixChol, ForceDiagLeavesPositiveDefiniteAlone) {
  dmatrix A = {{4, 2}, {2, 3}};
  // CholForceDiag returns the number of inflations, 0 here, and leaves the same factor chol would.
  EXPECT_EQ(CholForceDiag(A, 2), 0);
  EXPECT_DOUBLE_EQ(A[1][0], 1.0);
  EXPECT_DOUBLE_EQ(A[1][1], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(A[0][1], 0.0);
}

TEST(MatrixChol, ForceDiagInflatesOnceForSingularMatrix) {
  // The second pivot is 1 - 1 = 0; multiplying both diagonal entries by 1.001 once makes it
  // positive, and the factor then reproduces the inflated matrix with the off-diagonal unchanged.
  dmatrix A = {{1, 1}, {1, 1}};
  EXPECT_EQ(CholForceDiag(A, 2), 1);
  expect_near_matrix(product_llt(A), {{1.001, 1}, {1, 1.001}}, 1e-14);
}

TEST(MatrixChol, ForceDiagInflationCompounds) {
  // [[d,2],[2,d]] is positive definite only for d > 2: 1.001^694 is the first
  // power above 2, so the inflation must compound and keep the off-diagonal.
  dmatrix A = {{1, 2}, {2, 1}};
  EXPECT_EQ(CholForceDiag(A, 2), 694);
  double d = std::pow(1.001, 694);
  expect_near_matrix(product_llt(A), {{d, 2}, {2, d}}, 1e-9);
}

// A zero or negative diagonal entry cannot become positive by multiplication and raises a
// FatalError naming its index and value; otherwise inflation stops at 10000 rounds, where
// 1.001^10000 is about 2.2e4, far short of the 1e6 needed.
TEST(MatrixChol, ForceDiagStopsOnHopelessMatrices) {
  struct Case {
    dmatrix A;
    std::string message;
  };
  const Case cases[] = {
      {{{1, 0}, {0, 0}},
       "\nERROR: matrix cannot be made positive definite by inflating its diagonal (diagonal "
       "entry 1 = 0)"},
      {{{-2, 0}, {0, 1}},
       "\nERROR: matrix cannot be made positive definite by inflating its diagonal (diagonal "
       "entry 0 = -2)"},
      // Would need a factor of 1e6; the bound stops it after 10000 inflations.
      {{{1, 1e6}, {1e6, 1}}, "\nERROR: matrix not positive definite after 10000 inflations"},
  };
  for (const Case& c : cases) {
    dmatrix A = c.A;
    try {
      CholForceDiag(A, 2);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const FatalError& e) {
      // rfind at position 0 tests for a prefix, so text after the expected message is allowed.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// With arguments 1.0 and 3.0 the diagonal entries 1 and 2 become 6 and 9, while the off-diagonal
// entries are untouched.
TEST(MatrixChol, ModifyDiagAndCollinearityCheck) {
  dmatrix M = {{1, 5}, {6, 2}};
  ModifyDiagMatrix(M, 2, 1.0, 3.0);
  EXPECT_EQ(M, (dmatrix{{6, 5}, {6, 9}}));

  struct Case {
    dmatrix M;
    int rc;
  };
  // CheckDiagOffDiagXX returns -1 when an entry to the right of a row's diagonal equals that
  // diagonal or its negative, and 0 otherwise; entries left of the diagonal are not compared, as
  // the last case shows with a 4 beside the diagonal 4 of row 2.
  const Case cases[] = {
      {{{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}, 0},
      {{{2, 1, 2}, {1, 3, 1}, {2, 1, 4}}, -1},   // row 0 right of diagonal equals it
      {{{2, 1, 0}, {1, 3, -3}, {0, -3, 4}}, -1},  // negative of the diagonal in row 1
      {{{2, 1, 0}, {2, 3, 1}, {0, 4, 4}}, 0},    // equal values left of the diagonal only
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDiagOffDiagXX(c.M, 3), c.rc);
}

// ---------------------------------------------------------------- sorting

TEST(MatrixSort, SortMatrixOrdersRowsByKeyAndKeepsRowsWhole) {
  // Column 0 records each row's original index and column 2 twice it, so after sorting on column 1
  // every row can be traced back: keys must not decrease, each index must appear once and each row
  // must equal its original, showing rows move whole.
  std::mt19937 gen(20160216);
  // Sizes cover insertion sort, median of three and ninther; the narrow key
  // range produces many ties for the three-way partition.
  for (int n : {1, 5, 7, 8, 30, 41, 200}) {
    for (int range : {1000000, 4}) {
      std::uniform_int_distribution<int> key(0, range);
      dmatrix M = allocmatrix(n, 3);
      for (int i = 0; i < n; ++i) {
        M[static_cast<size_t>(i)][0] = i;
        // Dividing by 7 gives non-integer keys; with range 4 only five distinct keys exist, so
        // most rows tie.
        M[static_cast<size_t>(i)][1] = key(gen) / 7.0;
        M[static_cast<size_t>(i)][2] = 2.0 * i;
      }
      dmatrix before = M;
      sort_matrix(M, n, 3, 1);
      std::vector<bool> seen(static_cast<size_t>(n), false);
      for (int i = 0; i < n; ++i) {
        const dvector& row = M[static_cast<size_t>(i)];
        if (i > 0) {
          EXPECT_LE(M[static_cast<size_t>(i - 1)][1], row[1]) << "n=" << n;
        }
        size_t orig = static_cast<size_t>(row[0]);
        ASSERT_LT(orig, static_cast<size_t>(n));
        EXPECT_FALSE(seen[orig]);
        seen[orig] = true;
        EXPECT_EQ(row, before[orig]);
      }
    }
  }
}

TEST(MatrixSort, IntMatrixAndVectors) {
  imatrix M = {{5, 0}, {-3, 1}, {5, 2}, {0, 3}, {2, 4}, {-3, 5}, {9, 6}, {1, 7}, {4, 8}};
  // Sorts on column 0; the second column is a tag 0..8 whose total, 36, must survive the sort.
  sort_intmat(M, 9, 2, 0);
  for (size_t i = 1; i < M.size(); ++i) EXPECT_LE(M[i - 1][0], M[i][0]);
  int tagsum = 0;
  for (const ivector& row : M) tagsum += row[1];
  EXPECT_EQ(tagsum, 36);

  dvector v = {3.5, -1, 2, 2, 0, 10, -7, 1.25};
  sort_vector(v, 8);
  EXPECT_EQ(v, (dvector{-7, -1, 0, 1.25, 2, 2, 3.5, 10}));
  ivector iv = {4, 1, 3, 1, 0, -2};
  sort_intvec(iv, 4);  // only the first four
  EXPECT_EQ(iv, (ivector{1, 1, 3, 4, 0, -2}));
}

// ---------------------------------------------------------------- transition counts

struct PermuteCase {
  int n;
  // States marked true get no counts in either their row or their column.
  std::vector<bool> empty;
  ivector order;  // original state at each place afterwards
  // Expected return value of PermuteZeroRowsCols.
  int moved;
};

// Empty states move to the end in their old order and the non-empty ones close up in theirs, by
// the same permutation of rows and columns. The return counts empty states lying before the last
// non-empty one: in {false, true, false, true} state 3 is already last, so only state 1 moves and
// the result is 1; when every state is empty nothing moves.
TEST(MatrixTransition, PermuteZeroRowsCols) {
  const PermuteCase cases[] = {
      {3, {false, false, true}, {0, 1, 2}, 0},  // only the last is empty: nothing moves
      {3, {true, false, false}, {1, 2, 0}, 1},
      {4, {true, false, true, false}, {1, 3, 0, 2}, 2},
      {3, {true, true, false}, {2, 0, 1}, 2},  // consecutive empty states
      {4, {false, true, false, true}, {0, 2, 1, 3}, 1},
      {2, {true, true}, {0, 1}, 0},
  };
  for (const PermuteCase& c : cases) {
    size_t n = static_cast<size_t>(c.n);
    dmatrix M = allocmatrix(c.n, c.n);
    // Each filled entry 1 + 10i + j identifies its source row and column, so the check below can
    // match every entry to before[order[a]][order[b]].
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (!c.empty[i] && !c.empty[j]) M[i][j] = 1.0 + 10.0 * static_cast<double>(i) + static_cast<double>(j);
    // Traffic below 1e-6 in total still counts as empty.
    if (c.empty[0]) M[0][0] = 4e-7;
    dmatrix before = M;
    EXPECT_EQ(PermuteZeroRowsCols(M, c.n, c.n), c.moved);
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b)
        EXPECT_EQ(M[a][b], before[static_cast<size_t>(c.order[a])][static_cast<size_t>(c.order[b])])
            << "n=" << c.n << " at " << a << "," << b;
  }
}

// State 0 has an empty row but 5 in its column, so it is not empty; state 2 is empty but already
// last, so the matrix is unchanged and 0 is returned.
TEST(MatrixTransition, StateWithOnlyIncomingCountsIsNotEmpty) {
  dmatrix M = {{0, 0, 0}, {5, 1, 0}, {0, 0, 0}};  // state 0: row empty, column not
  EXPECT_EQ(PermuteZeroRowsCols(M, 3, 3), 0);
  EXPECT_EQ(M, (dmatrix{{0, 0, 0}, {5, 1, 0}, {0, 0, 0}}));
}

// State 2 totals 0.0035 in its row and in its column, below 0.01: its counts go onto the other
// states' diagonals, 0.001 + 0.001 to state 0 (10.002) and 0.002 + 0.002 to state 1 (10.004), and
// its row, column and own diagonal end as 0. The return is the number of states folded.
TEST(MatrixTransition, MinOccurFoldsRareStatesIntoDiagonal) {
  dmatrix M = {{10, 1, 0.001}, {1, 10, 0.002}, {0.001, 0.002, 0.0005}};
  EXPECT_EQ(MinOccurSymMatrix(M, 3, 0.01), 1);
  expect_near_matrix(M, {{10.002, 1, 0}, {1, 10.004, 0}, {0, 0, 0}}, 1e-15);

  // Rare outgoing but frequent incoming: not folded.
  dmatrix N = {{10, 0.001}, {5, 0.001}};
  // State 1's column totals 0.002 but its row 5.001; a state stays when only one of its totals is
  // small.
  dmatrix before = N;
  EXPECT_EQ(MinOccurSymMatrix(N, 2, 0.01), 0);
  EXPECT_EQ(N, before);
}

// Rows2One divides each row by its sum and returns the number of rows scaled; the zero row and the
// row totalling 9e-7 are left as they are.
TEST(MatrixTransition, Rows2OneScalesRowsWithCounts) {
  dmatrix M = {{1, 3}, {0, 0}, {5e-7, 4e-7}, {2, 2}};
  EXPECT_EQ(Rows2One(M, 4, 2), 2);
  EXPECT_EQ(M, (dmatrix{{0.25, 0.75}, {0, 0}, {5e-7, 4e-7}, {0.5, 0.5}}));
}

// subdomeigval returns the number of iterations, 3 for this symmetric matrix whose eigenvalues are
// 1 and 0.8, and writes nothing to the stream on success.
TEST(MatrixTransition, SubdominantEigenvalue) {
  std::ostringstream os;
  double lambda = 0;
  dvector vec(2);
  EXPECT_EQ(subdomeigval({{0.9, 0.1}, {0.1, 0.9}}, 2, lambda, vec, os), 3);
  EXPECT_NEAR(lambda, 0.8, 1e-12);
  EXPECT_NEAR(vec[0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(vec[1], std::sqrt(0.5), 1e-12);
  EXPECT_EQ(os.str(), "");

  // Non-symmetric: the iteration multiplies from the left (v P), so the
  // vector is the left eigenvector of (1.1 + sqrt(0.13)) / 2.
  const dmatrix P = {{0.7, 0.3, 0}, {0.1, 0.6, 0.3}, {0, 0.2, 0.8}};
  dvector v3;
  int it = subdomeigval(P, 3, lambda, v3, os);
  EXPECT_GT(it, 3);
  EXPECT_LT(it, 99);
  // The trace 2.1 and determinant 0.27 leave the two eigenvalues besides 1 as roots of l^2 - 1.1 l
  // + 0.27, the larger being (1.1 + sqrt 0.13) / 2, about 0.730.
  EXPECT_NEAR(lambda, (1.1 + std::sqrt(0.13)) / 2, 1e-5);
  ASSERT_EQ(v3.size(), 3u);
  EXPECT_NEAR(v3[0], 0.5988026690635777, 1e-4);
  EXPECT_NEAR(v3[1], 0.1813028600013459, 1e-4);
  EXPECT_NEAR(v3[2], 0.7801055290649258, 1e-4);
}

// A 1 by 1 matrix gives -1; both failures set lambda to 1.0 and write a message to the stream. On
// the cycle the vector keeps its input values and the message carries the last ratio, -2.
TEST(MatrixTransition, SubdominantEigenvalueFailures) {
  std::ostringstream os;
  double lambda = 0;
  dvector vec(3, -5.0);
  EXPECT_EQ(subdomeigval({{1}}, 1, lambda, vec, os), -1);
  EXPECT_EQ(lambda, 1.0);
  EXPECT_EQ(os.str(), "\ndimension too low in subdomeigval(): early return");

  // A cycle has complex subdominant eigenvalues: the ratio keeps turning
  // (-2, -0.5, 1, ...) and the iteration gives up after 100 products.
  std::ostringstream os2;
  lambda = 0;
  // 101 comes back once the 100 products allowed are used up.
  EXPECT_EQ(subdomeigval({{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 3, lambda, vec, os2), 101);
  EXPECT_EQ(lambda, 1.0);
  EXPECT_EQ(os2.str(), "\nToo many iterations in 'subdomeig()'(-2.000000)");
  EXPECT_EQ(vec, dvector(3, -5.0));
}

// ---------------------------------------------------------------- small routines

TEST(MatrixSmall, Unique) {
  struct Case {
    ivector src;
    ivector distinct;
  };
  const Case cases[] = {
      {{3, 0, 3, 5}, {3, 5}},
      {{0, 0}, {}},
      {{-1, 7, 0, 7, -1, 2}, {-1, 7, 2}},
  };
  for (const Case& c : cases) {
    ivector dst;
    int count = -1;
    unique(static_cast<int>(c.src.size()), count, c.src, dst);
    ASSERT_EQ(count, static_cast<int>(c.distinct.size()));
    EXPECT_EQ(ivector(dst.begin(), dst.begin() + count), c.distinct);
  }
}

// make_iQ groups items whose similarity reaches x = 0.5: rep holds each item's representative,
// active the representatives and cls each item's cluster number. Every off-diagonal similarity
// here, at most 0.49, is below 0.5, so all three stay alone.
TEST(MatrixSmall, MakeIQAllBelowThresholdKeepsSingletons) {
  dmatrix S = {{1, 0.4, 0.3}, {0.4, 1, 0.49}, {0.3, 0.49, 1}};
  ivector rep, active, cls;
  int count = 0;
  make_iQ(3, S, rep, count, active, cls, 0.5);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(rep, (ivector{0, 1, 2}));
  EXPECT_EQ(active, (ivector{0, 1, 2}));
  EXPECT_EQ(cls, (ivector{0, 1, 2}));
}

TEST(MatrixSmall, MakeIQMergesBestPairsFirst) {
  // Pairs (1,3) then (0,2) pass the threshold; the averaged similarity
  // between the two clusters (0.1) does not.
  dmatrix S = {{1, 0.1, 0.9, 0.1}, {0.1, 1, 0.1, 0.95}, {0.9, 0.1, 1, 0.1}, {0.1, 0.95, 0.1, 1}};
  ivector rep, active, cls;
  int count = 0;
  make_iQ(4, S, rep, count, active, cls, 0.5);
  EXPECT_EQ(count, 2);
  // The smaller index of each pair becomes its representative; only the first count entries of
  // active are compared.
  EXPECT_EQ(rep, (ivector{0, 1, 0, 1}));
  EXPECT_EQ(ivector(active.begin(), active.begin() + 2), (ivector{0, 1}));
  EXPECT_EQ(cls, (ivector{0, 1, 0, 1}));
}

TEST(MatrixSmall, MakeIQWeightsBySizeAndCompressesChains) {
  ivector rep, active, cls;
  int count = 0;
  // 1 joins 0, then 2 joins {0,1}. The similarity of 3 to the cluster is then
  // the size-weighted (2*0.6 + 1*0.3)/3 = 0.5 = x, accepted within the 1e-12
  // slack; an unweighted mean (0.45) would leave 3 alone.
  dmatrix S = {{1, 0.99, 0.9, 0.6},
               {0.99, 1, 0.9, 0.6},
               {0.9, 0.9, 1, 0.3},
               {0.6, 0.6, 0.3, 1}};
  make_iQ(4, S, rep, count, active, cls, 0.5);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rep, (ivector{0, 0, 0, 0}));
  EXPECT_EQ(cls, (ivector{0, 0, 0, 0}));

  // 2 joins 1 first (rep[2] = 1), then 1 joins 0: the chain 2 -> 1 -> 0 is
  // compressed to 0.
  dmatrix T = {{1, 0.8, 0.8}, {0.8, 1, 0.99}, {0.8, 0.99, 1}};
  ivector rep3, active3, cls3;
  make_iQ(3, T, rep3, count, active3, cls3, 0.5);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rep3, (ivector{0, 0, 0}));
  EXPECT_EQ(active3[0], 0);
  EXPECT_EQ(cls3, (ivector{0, 0, 0}));
}

// ipower returns an integer wide enough for 10^12 and gives 1 for a negative exponent. stdvvector
// divides by n - 1: the squared deviations of 1..4 from 2.5 sum to 5, giving 5/3; it returns 0 for
// one or no value, as meanvector does for none.
TEST(MatrixSmall, ScalarHelpers) {
  EXPECT_EQ(ipower(2, 10), 1024);
  EXPECT_EQ(ipower(-2, 3), -8);
  EXPECT_EQ(ipower(7, 0), 1);
  EXPECT_EQ(ipower(7, -2), 1);
  EXPECT_EQ(ipower(10, 12), 1000000000000LL);

  dvector v = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(meanvector(v, 4), 2.5);
  EXPECT_DOUBLE_EQ(stdvvector(v, 4), std::sqrt(5.0 / 3.0));
  EXPECT_EQ(stdvvector({42.0}, 1), 0.0);  // one value: no spread, not NaN
  EXPECT_EQ(stdvvector({}, 0), 0.0);
  EXPECT_EQ(meanvector({}, 0), 0.0);

  // The compare helpers return -1, 0 or 1, while comp_ints returns the plain difference, 3 - 7 =
  // -4.
  EXPECT_EQ(qddata_cmp(1.0, 2.0), -1);
  EXPECT_EQ(qddata_cmp(2.0, 2.0), 0);
  EXPECT_EQ(qidata_cmp(5, -5), 1);
  EXPECT_EQ(comp_ints(3, 7), -4);
}

// ---------------------------------------------------------------- arithmetic and copying

TEST(MatrixArith, ProductsAndCopies) {
  // The products overwrite their output: R starts at 99, yet its row 0 is 1 + 3*2 = 7 and 2 - 3 =
  // -1.
  dmatrix A = {{1, 2, 3}, {4, 5, 6}};
  dmatrix B = {{1, 0}, {0, 1}, {2, -1}};
  dmatrix R = {{99, 99}, {99, 99}};  // written from zero
  multmatmat(A, B, R, 2, 3, 2);
  EXPECT_EQ(R, (dmatrix{{7, -1}, {16, -1}}));

  dvector y(2, 99.0);
  multmatvec(A, {1, 1, 1}, y, 2, 3);
  EXPECT_EQ(y, (dvector{6, 15}));

  multmatscalar(R, 2, 2, -2.0);
  EXPECT_EQ(R, (dmatrix{{-14, 2}, {-32, 2}}));

  dmatrix C = allocmatrix(2, 3);
  copymatrix(A, C, 2, 3);
  EXPECT_EQ(C, A);

  // normalizematrix divides every entry by the total of the whole matrix, here 8, and leaves a
  // matrix whose total is 0 as it is.
  dmatrix N = {{1, 3}, {0, 4}};
  normalizematrix(N, 2, 2);
  EXPECT_EQ(N, (dmatrix{{0.125, 0.375}, {0, 0.5}}));
  dmatrix Z = {{1, -1}, {0, 0}};  // sum 0: unchanged
  normalizematrix(Z, 2, 2);
  EXPECT_EQ(Z, (dmatrix{{1, -1}, {0, 0}}));
}

TEST(MatrixArith, RemoveRowColAndElement) {
  dmatrix M = {{0, 1, 2}, {10, 11, 12}, {20, 21, 22}};
  matremove_rowcol(M, 3, 1);
  // Leading block without row/column 1; old row 1 rotated to the end,
  // last column stale.
  EXPECT_EQ(M, (dmatrix{{0, 2, 2}, {20, 22, 22}, {10, 11, 12}}));

  dvector v = {1, 2, 3, 4};
  // vecremove_elem shifts later entries left by one, leaving the old last value repeated at the
  // end.
  vecremove_elem(v, 4, 1);
  EXPECT_EQ(v, (dvector{1, 3, 4, 4}));
}

// fprintfvector applies the format to each entry with no separator, fprintfmatrix ends each row
// with a newline, and a 200-character field comes out whole.
TEST(MatrixArith, FormattedOutput) {
  std::ostringstream os;
  fprintfvector(os, {1.5, -2.25}, 2, "%8.3lf");
  EXPECT_EQ(os.str(), "   1.500  -2.250");
  std::ostringstream om;
  fprintfmatrix(om, {{1, 2}, {3, 4}}, 2, 2, " %.1f");
  EXPECT_EQ(om.str(), " 1.0 2.0\n 3.0 4.0\n");
  std::ostringstream ol;
  fprintfvector(ol, {1.0}, 1, "%200.1f");
  EXPECT_EQ(ol.str().size(), 200u);
}
