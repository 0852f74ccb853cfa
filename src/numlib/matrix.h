// Dense vectors and matrices (0-based, double unless the name says otherwise),
// LU and Cholesky factorisations, sorts, transition-count matrix routines and
// small numeric helpers. Matrices are vectors of rows, so exchanging two rows
// is a cheap swap as in a row-pointer layout. Containers release themselves,
// so there are no free routines.
#pragma once

#include <ostream>
#include <vector>

namespace morvane {

using dvector = std::vector<double>;
using ivector = std::vector<int>;
using fvector = std::vector<float>;
using dmatrix = std::vector<std::vector<double>>;
using imatrix = std::vector<std::vector<int>>;
using fmatrix = std::vector<std::vector<float>>;

// Allocation: sized containers, zero-filled (callers must not rely on any
// particular content before they write it). A negative size gives an empty one.
dvector allocvector(int n);
ivector allocintvec(int n);
fvector allocfvector(int n);
dmatrix allocmatrix(int n, int m);
imatrix allocintmat(int n, int m);
fmatrix allocfmatrix(int n, int m);

// Writes v[0..n-1], each with the printf format (one double conversion),
// nothing in between.
void fprintfvector(std::ostream& os, const dvector& v, int n, const char* format);
// Writes each of the n rows as m formatted entries followed by a newline.
void fprintfmatrix(std::ostream& os, const dmatrix& M, int n, int m, const char* format);

// R (n x p) = A (n x m) * B (m x p); R must not alias A or B.
void multmatmat(const dmatrix& A, const dmatrix& B, dmatrix& R, int n, int m, int p);
void multmatscalar(dmatrix& M, int n, int m, double s);
// y (n) = A (n x m) * x (m).
void multmatvec(const dmatrix& A, const dvector& x, dvector& y, int n, int m);
void copymatrix(const dmatrix& src, dmatrix& dst, int n, int m);
// Removes row and column k of the n x n matrix: the leading (n-1) x (n-1)
// block becomes M without row/column k; row k is rotated to place n-1 and the
// last row and column keep stale values.
void matremove_rowcol(dmatrix& M, int n, int k);
// Moves v[k+1..n-1] one place left (v[n-1] keeps its stale value).
void vecremove_elem(dvector& v, int n, int k);
// Divides every entry by the sum of all entries when that sum is positive.
void normalizematrix(dmatrix& M, int n, int m);
double meanvector(const dvector& v, int n);
// Sample standard deviation (divisor n-1); 0 for n <= 1.
double stdvvector(const dvector& v, int n);

// Crout LU decomposition with implicit partial pivoting. A is overwritten with
// U (on and above the diagonal) and the unit-lower L (below) of the
// row-permuted matrix; indx receives the pivot rows, parity 1 for an even and
// 0 for an odd number of row exchanges. Returns 0, 2 (a row is entirely zero)
// or 3 (zero pivot; A is then partly decomposed).
int ludcmp(dmatrix& A, int n, ivector& indx, int& parity);
// Solves A x = b with the decomposition of ludcmp; b is replaced by x.
void lusolve(const dmatrix& LU, int n, const ivector& indx, dvector& b);
// Inverse from the decomposition, column by column. Returns 0.
int luinvert(const dmatrix& LU, dmatrix& inv, int n, const ivector& indx);
// Determinant from the decomposition and its parity flag.
double ludet(const dmatrix& LU, int n, int parity);
// Replaces A by its inverse. Returns 0 or the ludcmp code (A then holds the
// partial decomposition).
int matinvert(dmatrix& A, int n);
// The same with the caller's scratch, which only grows: a caller that inverts
// in a loop allocates nothing once it has seen its largest size.
struct InvertScratch {
  ivector indx;
  dvector scale, col;
  dmatrix inv;
};
int matinvert(dmatrix& A, int n, InvertScratch& w);
// Row-wise Cholesky: A is replaced by its lower factor L (A = L L', entries
// above the diagonal zeroed). Returns 1, with A partly overwritten, when a
// pivot falls below 1e-50.
int chol(dmatrix& A, int n);
// Each diagonal entry becomes (entry + add) * factor.
void ModifyDiagMatrix(dmatrix& M, int n, double add, double factor);
// Cholesky factor of A, multiplying the diagonal by 1.001 (compounding) until
// the factorisation succeeds. Returns the number of inflations. Throws
// FatalError when a diagonal entry is not positive (no inflation can help) or
// after 10000 inflations.
int CholForceDiag(dmatrix& A, int n);
// The same with the caller's backup copy of A, which only grows.
int CholForceDiag(dmatrix& A, int n, dmatrix& backup);
// -1 when in some row j < n-1 an entry right of the diagonal equals the
// diagonal entry or its negative (collinear design), else 0.
int CheckDiagOffDiagXX(const dmatrix& M, int n);

// Comparison functions of the sorts: difference of two ints; sign comparison
// of two ints, of two doubles, and of keys[i] and keys[j].
int comp_ints(int a, int b);
int qidata_cmp(int a, int b);
int qddata_cmp(double a, double b);
int qddata_cmp_r(const dvector& keys, int i, int j);

// Ascending sorts. The matrix sorts reorder rows so that column `key` ascends;
// rows with equal keys are not kept in their input order.
void sort_intvec(ivector& v, int n);
void sort_vector(dvector& v, int n);
void sort_matrix(dmatrix& M, int n, int m, int key);
void sort_intmat(imatrix& M, int n, int m, int key);

// Transition-count matrices (states = rows = columns).
// Moves empty states (row sum + column sum < 1e-6) behind the others, keeping
// the order of the non-empty ones; returns the number of empty states that
// stood before a non-empty one.
int PermuteZeroRowsCols(dmatrix& M, int n, int m);
// Folds states whose row and column sums are both below x into the diagonal;
// returns their number.
int MinOccurSymMatrix(dmatrix& M, int n, double x);
// Scales each row with sum > 1e-6 to sum 1; returns the number of rows scaled.
int Rows2One(dmatrix& M, int n, int m);
// Subdominant eigenvalue of a row-stochastic P by power iteration on a
// zero-sum start vector; vec receives |v| / ||v||. Warnings go to os. Returns
// the number of products + 1, or -1 for n <= 1 (eigenvalue 1).
int subdomeigval(const dmatrix& P, int n, double& eigenvalue, dvector& vec, std::ostream& os);

inline int imaxit(int a, int b) { return a > b ? a : b; }
inline int iminit(int a, int b) { return a < b ? a : b; }
inline double maxit(double a, double b) { return a > b ? a : b; }
inline double minit(double a, double b) { return a < b ? a : b; }
// a^n by n multiplications; 1 for n <= 0.
long long ipower(int a, int n);
// Distinct non-zero values of src[0..n-1] in order of first appearance.
void unique(int n, int& count, const ivector& src, ivector& dst);
// Agglomerative clustering of n elements by the similarity matrix S with
// threshold x: rep (representative of each element), count (clusters),
// active (first count entries: cluster heads) and cls (cluster number).
void make_iQ(int n, const dmatrix& S, ivector& rep, int& count, ivector& active, ivector& cls, double x);

}  // namespace morvane
