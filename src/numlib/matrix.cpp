/*
 * Dense numeric helpers over row-of-vectors containers; each routine touches only the leading
 * block named by its size arguments, so containers may be larger. They cover allocation, printing
 * and arithmetic, an LU decomposition feeding solve, inverse and determinant, Cholesky with an
 * inflate-and-retry wrapper, a quicksort with reproducible tie order, and routines on
 * transition-count matrices, a subdominant eigenvalue and similarity clustering. Failures come
 * back as return codes, except CholForceDiag, which throws FatalError through fatal.
 */
#include "numlib/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "numlib/format.h"

namespace morvane {

namespace {

// Non-positive sizes become 0, so a negative count gives an empty container instead of a huge
// size_t.
size_t usize(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

template <class T>
std::vector<std::vector<T>> alloc_rows(int n, int m) {
  return std::vector<std::vector<T>>(usize(n), std::vector<T>(usize(m)));
}

// Writes one double with a format chosen at run time (the callers' formats
// are not literals, so the compiler cannot check them here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void write_formatted(std::ostream& os, const char* format, double x) {
  char small[128];
  int len = std::snprintf(small, sizeof small, format, x);
  // A format error writes nothing; output of 128 characters or more is formatted again into a heap
  // buffer with room for the terminator.
  if (len < 0) return;
  if (static_cast<size_t>(len) < sizeof small) {
    os.write(small, len);
    return;
  }
  std::vector<char> big(static_cast<size_t>(len) + 1);
  std::snprintf(big.data(), big.size(), format, x);
  os.write(big.data(), len);
}
#pragma GCC diagnostic pop

// Bentley-McIlroy quicksort as in the BSD qsort_r: insertion sort below 7
// elements, median of three from 8, ninther from 41, three-way partitioning
// that gathers keys equal to the pivot at both ends, and a switch to
// insertion sort when a partition pass exchanges nothing. The order of equal
// keys is the one this algorithm yields, so it is reproduced step by step.
template <class T, class Cmp>
void insertion_sort(T* a, size_t n, Cmp& cmp) {
  for (T* pm = a + 1; pm < a + n; ++pm)
    for (T* pl = pm; pl > a && cmp(*(pl - 1), *pl) > 0; --pl) std::swap(*pl, *(pl - 1));
}

template <class T, class Cmp>
T* med3(T* a, T* b, T* c, Cmp& cmp) {
  // Median of three by pointer; for values 3, 1, 2 the tests 3 < 1, 1 > 2 and 3 < 2 all fail,
  // giving c, the 2.
  return cmp(*a, *b) < 0 ? (cmp(*b, *c) < 0 ? b : (cmp(*a, *c) < 0 ? c : a))
                         : (cmp(*b, *c) > 0 ? b : (cmp(*a, *c) < 0 ? a : c));
}

template <class T>
void vecswap(T* a, T* b, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

template <class T, class Cmp>
void bm_qsort(T* a, size_t n, Cmp& cmp) {
  for (;;) {
    if (n < 7) {
      insertion_sort(a, n, cmp);
      return;
    }
    T* pm = a + n / 2;
    // Exactly 7 elements pivot on the middle one; from 8 on, on the median of first, middle and
    // last, and above 40 each of those is itself a median of three spaced n / 8 apart.
    if (n > 7) {
      T* pl = a;
      T* pn = a + n - 1;
      if (n > 40) {
        size_t d = n / 8;
        pl = med3(pl, pl + d, pl + 2 * d, cmp);
        pm = med3(pm - d, pm, pm + d, cmp);
        pn = med3(pn - 2 * d, pn - d, pn, cmp);
      }
      pm = med3(pl, pm, pn, cmp);
    }
    // The pivot waits in a[0]; during the pass [a+1, pa) holds keys equal to it, [pa, pb) smaller
    // keys, (pc, pd] larger keys and (pd, a+n) equal keys again.
    std::swap(*a, *pm);
    bool swapped = false;
    T* pa = a + 1;
    T* pb = a + 1;
    T* pc = a + n - 1;
    T* pd = a + n - 1;
    for (;;) {
      int r = 0;
      while (pb <= pc && (r = cmp(*pb, *a)) <= 0) {
        if (r == 0) {
          swapped = true;
          std::swap(*pa, *pb);
          ++pa;
        }
        ++pb;
      }
      while (pb <= pc && (r = cmp(*pc, *a)) >= 0) {
        if (r == 0) {
          swapped = true;
          std::swap(*pc, *pd);
          --pd;
        }
        --pc;
      }
      if (pb > pc) break;
      std::swap(*pb, *pc);
      swapped = true;
      ++pb;
      --pc;
    }
    // A pass with no exchange, not even of equal keys, hands the range to insertion sort.
    if (!swapped) {
      insertion_sort(a, n, cmp);
      return;
    }
    T* pn = a + n;
    // Moves both equal blocks into the middle; r is the smaller of the block and its neighbour, so
    // only the overlap is swapped.
    std::ptrdiff_t r = std::min(pa - a, pb - pa);
    vecswap(a, pb - r, r);
    r = std::min(pd - pc, pn - pd - 1);
    vecswap(pb, pn - r, r);
    // Recurses on the smaller-key part and loops on the larger-key part instead of recursing; a
    // single element needs no sort.
    if ((r = pb - pa) > 1) bm_qsort(a, static_cast<size_t>(r), cmp);
    if ((r = pd - pc) > 1) {
      a = pn - r;
      n = static_cast<size_t>(r);
      continue;
    }
    return;
  }
}

// Row order of a matrix sorted by its key column.
ivector sorted_row_order(const dvector& keys) {
  ivector idx(keys.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
  auto cmp = [&keys](int i, int j) { return qddata_cmp_r(keys, i, j); };
  bm_qsort(idx.data(), idx.size(), cmp);
  return idx;
}

template <class T>
void sort_rows(std::vector<std::vector<T>>& M, int n, int m, int key) {
  // Keys are read as double; the permuted rows go through scratch because copying in place would
  // overwrite rows not yet read.
  if (n <= 1) return;
  dvector keys(usize(n));
  for (int i = 0; i < n; ++i) keys[usize(i)] = static_cast<double>(M[usize(i)][usize(key)]);
  ivector idx = sorted_row_order(keys);
  std::vector<std::vector<T>> scratch = alloc_rows<T>(n, m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) scratch[usize(i)][usize(j)] = M[usize(idx[usize(i)])][usize(j)];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) M[usize(i)][usize(j)] = scratch[usize(i)][usize(j)];
}

}  // namespace

// ---------------------------------------------------------------- allocation

dvector allocvector(int n) { return dvector(usize(n)); }
ivector allocintvec(int n) { return ivector(usize(n)); }
fvector allocfvector(int n) { return fvector(usize(n)); }
dmatrix allocmatrix(int n, int m) { return alloc_rows<double>(n, m); }
imatrix allocintmat(int n, int m) { return alloc_rows<int>(n, m); }
fmatrix allocfmatrix(int n, int m) { return alloc_rows<float>(n, m); }

// Values are written back to back; any spacing must be in format.
void fprintfvector(std::ostream& os, const dvector& v, int n, const char* format) {
  for (int i = 0; i < n; ++i) write_formatted(os, format, v[usize(i)]);
}

void fprintfmatrix(std::ostream& os, const dmatrix& M, int n, int m, const char* format) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) write_formatted(os, format, M[usize(i)][usize(j)]);
    os << '\n';
  }
}

// ---------------------------------------------------------------- arithmetic

void multmatmat(const dmatrix& A, const dmatrix& B, dmatrix& R, int n, int m, int p) {
  for (int i = 0; i < n; ++i) {
    const dvector& a = A[usize(i)];
    dvector& r = R[usize(i)];
    for (int k = 0; k < p; ++k) r[usize(k)] = 0.0;
    for (int j = 0; j < m; ++j) {
      double aij = a[usize(j)];
      const dvector& b = B[usize(j)];
      for (int k = 0; k < p; ++k) r[usize(k)] += aij * b[usize(k)];
    }
  }
}

void multmatscalar(dmatrix& M, int n, int m, double s) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) M[usize(i)][usize(j)] *= s;
}

void multmatvec(const dmatrix& A, const dvector& x, dvector& y, int n, int m) {
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < m; ++j) s += A[usize(i)][usize(j)] * x[usize(j)];
    y[usize(i)] = s;
  }
}

void copymatrix(const dmatrix& src, dmatrix& dst, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) dst[usize(i)][usize(j)] = src[usize(i)][usize(j)];
}

// Rotates row k to position n - 1 and shifts later columns left in the first n - 1 rows, so the
// leading (n-1) x (n-1) block lacks row and column k; with n = 3 and k = 1 it keeps rows and
// columns 0 and 2.
void matremove_rowcol(dmatrix& M, int n, int k) {
  if (k < 0 || k >= n) return;
  std::rotate(M.begin() + k, M.begin() + k + 1, M.begin() + n);
  for (int i = 0; i < n - 1; ++i) {
    dvector& row = M[usize(i)];
    for (int j = k + 1; j < n; ++j) row[usize(j - 1)] = row[usize(j)];
  }
}

void vecremove_elem(dvector& v, int n, int k) {
  for (int i = k + 1; i < n; ++i) v[usize(i - 1)] = v[usize(i)];
}

void normalizematrix(dmatrix& M, int n, int m) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) sum += M[usize(i)][usize(j)];
  if (!(sum > 0.0)) return;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) M[usize(i)][usize(j)] /= sum;
}

double meanvector(const dvector& v, int n) {
  if (n <= 0) return 0.0;
  double f = 1.0 / n, s = 0.0;
  for (int i = 0; i < n; ++i) s += f * v[usize(i)];
  return s;
}

double stdvvector(const dvector& v, int n) {
  // A single value has no spread; n - 1 = 0 would give 0/0.
  if (n <= 1) return 0.0;
  double mean = 0.0;
  for (int i = 0; i < n; ++i) mean += v[usize(i)];
  mean /= n;
  double ss = 0.0;
  for (int i = 0; i < n; ++i) ss += (v[usize(i)] - mean) * (v[usize(i)] - mean);
  return std::sqrt(ss / (n - 1));
}

// ---------------------------------------------------------------- linear algebra

namespace {

// The decomposition with its row scales in `scale` (grown as needed), so
// that a caller with its own scratch allocates nothing.
int ludcmp_with(dmatrix& A, int n, ivector& indx, int& parity, dvector& scale) {
  // Crout decomposition with implicit scaling: pivots are chosen by size times 1 over the largest
  // absolute entry of their row. A ends with unit-diagonal L below the diagonal and U on and above
  // it, indx[i] names the row swapped into i, and parity flips between 1 and 0 per swap. Returns 2
  // for an all-zero row, 3 for an all-zero pivot column.
  parity = 1;
  if (indx.size() < usize(n)) indx.resize(usize(n));
  if (scale.size() < usize(n)) scale.resize(usize(n));
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(A[usize(i)][usize(j)]));
    if (big == 0.0) return 2;
    scale[usize(i)] = 1.0 / big;
  }
  for (int i = 0; i < n; ++i) {
    size_t ci = usize(i);
    for (int j = 0; j < i; ++j) {
      dvector& rj = A[usize(j)];
      double s = rj[ci];
      for (int k = 0; k < j; ++k) s -= rj[usize(k)] * A[usize(k)][ci];
      rj[ci] = s;
    }
    double big = 0.0;
    int imax = i;
    for (int j = i; j < n; ++j) {
      dvector& rj = A[usize(j)];
      double s = rj[ci];
      for (int k = 0; k < i; ++k) s -= rj[usize(k)] * A[usize(k)][ci];
      rj[ci] = s;
      double size = scale[usize(j)] * std::fabs(s);
      if (size > big) {  // the first row with the strictly largest size wins
        big = size;
        imax = j;
      }
    }
    if (big == 0.0) return 3;
    if (imax != i) {
      // Swapping row vectors exchanges whole rows in constant time; row i's scale moves to imax
      // since row i's own scale is never read again.
      std::swap(A[usize(imax)], A[ci]);
      scale[usize(imax)] = scale[ci];
      parity = 1 - parity;
    }
    indx[ci] = imax;
    double pivot = A[ci][ci];
    for (int j = i + 1; j < n; ++j) A[usize(j)][ci] /= pivot;
  }
  return 0;
}

}  // namespace

int ludcmp(dmatrix& A, int n, ivector& indx, int& parity) {
  dvector scale;
  return ludcmp_with(A, n, indx, parity, scale);
}

// Forward substitution with L's implied unit diagonal, replaying the swaps in indx, then back
// substitution with U; b ends as the solution for the matrix ludcmp factored.
void lusolve(const dmatrix& LU, int n, const ivector& indx, dvector& b) {
  for (int i = 0; i < n; ++i) {
    size_t ip = usize(indx[usize(i)]);
    double s = b[ip];
    b[ip] = b[usize(i)];
    const dvector& row = LU[usize(i)];
    for (int k = 0; k < i; ++k) s -= row[usize(k)] * b[usize(k)];
    b[usize(i)] = s;
  }
  for (int i = n - 1; i >= 0; --i) {
    const dvector& row = LU[usize(i)];
    double s = b[usize(i)];
    for (int k = i + 1; k < n; ++k) s -= row[usize(k)] * b[usize(k)];
    b[usize(i)] = s / row[usize(i)];
  }
}

namespace {

void luinvert_with(const dmatrix& LU, dmatrix& inv, int n, const ivector& indx, dvector& col) {
  if (col.size() < usize(n)) col.resize(usize(n));
  for (int i = 0; i < n; ++i) {
    std::fill(col.begin(), col.begin() + n, 0.0);
    col[usize(i)] = 1.0;
    lusolve(LU, n, indx, col);
    for (int j = 0; j < n; ++j) inv[usize(j)][usize(i)] = col[usize(j)];
  }
}

}  // namespace

int luinvert(const dmatrix& LU, dmatrix& inv, int n, const ivector& indx) {
  dvector col;
  luinvert_with(LU, inv, n, indx, col);
  return 0;
}

double ludet(const dmatrix& LU, int n, int parity) {
  double d = 1.0;
  for (int i = 0; i < n; ++i) d *= LU[usize(i)][usize(i)];
  return parity == 0 ? -d : d;
}

int matinvert(dmatrix& A, int n, InvertScratch& w) {
  int parity = 1;
  const int rc = ludcmp_with(A, n, w.indx, parity, w.scale);
  if (rc != 0) return rc;
  // The scratch inverse is reallocated only when smaller than n x n, so repeated calls of one size
  // allocate once.
  if (w.inv.size() < usize(n) || (n > 0 && w.inv[0].size() < usize(n))) w.inv = allocmatrix(n, n);
  luinvert_with(A, w.inv, n, w.indx, w.col);
  copymatrix(w.inv, A, n, n);
  return 0;
}

int matinvert(dmatrix& A, int n) {
  InvertScratch w;
  return matinvert(A, n, w);
}

// Lower Cholesky factor in place from the lower triangle. A diagonal remainder below 1e-50, zero
// or negative included, returns 1 with A partly overwritten; the upper triangle is zeroed only on
// success.
int chol(dmatrix& A, int n) {
  for (int j = 0; j < n; ++j) {
    dvector& rj = A[usize(j)];
    double s = rj[usize(j)];
    for (int k = 0; k < j; ++k) s -= rj[usize(k)] * rj[usize(k)];
    if (s < 1e-50) return 1;
    rj[usize(j)] = std::sqrt(s);
    for (int i = j + 1; i < n; ++i) {
      dvector& ri = A[usize(i)];
      double t = ri[usize(j)];
      for (int k = 0; k < j; ++k) t -= ri[usize(k)] * rj[usize(k)];
      ri[usize(j)] = t / rj[usize(j)];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) A[usize(i)][usize(j)] = 0.0;
  return 0;
}

void ModifyDiagMatrix(dmatrix& M, int n, double add, double factor) {
  for (int i = 0; i < n; ++i) M[usize(i)][usize(i)] = (M[usize(i)][usize(i)] + add) * factor;
}

int CholForceDiag(dmatrix& A, int n) {
  dmatrix backup;
  return CholForceDiag(A, n, backup);
}

int CholForceDiag(dmatrix& A, int n, dmatrix& B) {
  // 1.001^10000 is about 2.2e4: a matrix that still fails is not a
  // covariance matrix worth repairing.
  constexpr int kMaxInflations = 10000;
  // B keeps the last matrix tried, since a failed chol spoils A: each failure restores A from B,
  // multiplies the diagonal by 1.001, saves it to B and retries. The count returned is 0 when A
  // factors at once; after 2 inflations the diagonal is about 1.002 times the original.
  if (B.size() < usize(n) || (n > 0 && B[0].size() < usize(n))) B = allocmatrix(n, n);
  copymatrix(A, B, n, n);
  int count = 0;
  while (chol(A, n) != 0) {
    copymatrix(B, A, n, n);
    // Multiplying the diagonal cannot make a non-positive entry positive.
    for (int i = 0; i < n; ++i) {
      double d = A[usize(i)][usize(i)];
      if (!(d > 0.0) || !std::isfinite(d))
        fatal("\nERROR: matrix cannot be made positive definite by inflating its diagonal "
              "(diagonal entry %d = %g)",
              i, d);
    }
    if (count >= kMaxInflations)
      fatal("\nERROR: matrix not positive definite after %d inflations of its diagonal "
            "(factor %g)",
            count, std::pow(1.001, count));
    ModifyDiagMatrix(A, n, 0.0, 1.001);
    copymatrix(A, B, n, n);
    ++count;
  }
  return count;
}

int CheckDiagOffDiagXX(const dmatrix& M, int n) {
  // Returns -1 when some entry to the right of a diagonal entry equals it or its negative, as in
  // [[2, -2], [-2, 3]], else 0.
  for (int j = 0; j < n - 1; ++j) {
    double d = M[usize(j)][usize(j)];
    for (int k = j + 1; k < n; ++k) {
      double x = M[usize(j)][usize(k)];
      if (x == d || x == -d) return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- sorting

int comp_ints(int a, int b) { return a - b; }
int qidata_cmp(int a, int b) { return (a > b) - (a < b); }
// Any comparison with NaN gives 0, so NaN ranks equal to every value.
int qddata_cmp(double a, double b) { return (a > b) - (a < b); }
int qddata_cmp_r(const dvector& keys, int i, int j) {
  return qddata_cmp(keys[usize(i)], keys[usize(j)]);
}

void sort_intvec(ivector& v, int n) {
  if (n > 1) std::sort(v.begin(), v.begin() + n);
}

void sort_vector(dvector& v, int n) {
  // The quicksort tolerates values that are unordered against each other
  // (NaN), which std::sort does not.
  if (n <= 1) return;
  auto cmp = [](double a, double b) { return qddata_cmp(a, b); };
  bm_qsort(v.data(), usize(n), cmp);
}

void sort_matrix(dmatrix& M, int n, int m, int key) { sort_rows(M, n, m, key); }
void sort_intmat(imatrix& M, int n, int m, int key) { sort_rows(M, n, m, key); }

// ---------------------------------------------------------------- transition counts

int PermuteZeroRowsCols(dmatrix& M, int n, int m) {
  // State s is empty when its column over the first n rows plus its row over the first m columns
  // sum below 1e-6.
  auto empty = [&](int s) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += M[usize(j)][usize(s)];
    for (int j = 0; j < m; ++j) sum += M[usize(s)][usize(j)];
    return sum < 1e-6;
  };
  std::vector<bool> is_empty(usize(n));
  int nonempty = 0;
  for (int i = 0; i < n; ++i) {
    is_empty[usize(i)] = empty(i);
    if (!is_empty[usize(i)]) ++nonempty;
  }
  // Counts empty states followed by a non-empty one, the ones that must move: with state 0 empty
  // and states 1 and 2 not, nonempty is 2 and moved is 1.
  int moved = 0;
  bool later_nonempty = false;
  for (int i = n - 1; i >= 0; --i) {
    if (!is_empty[usize(i)])
      later_nonempty = true;
    else if (later_nonempty)
      ++moved;
  }
  for (int j = 0; j < n; ++j) {
    // Rotates row and column j to the end and rechecks j, since the next state slides into it; the
    // bound nonempty stops an empty tail from rotating onto itself forever. The example ends in
    // order 1, 2, 0.
    while (j < nonempty && empty(j)) {
      std::rotate(M.begin() + j, M.begin() + j + 1, M.begin() + n);
      for (int i = 0; i < n; ++i) {
        dvector& row = M[usize(i)];
        std::rotate(row.begin() + j, row.begin() + j + 1, row.begin() + m);
      }
    }
  }
  return moved;
}

int MinOccurSymMatrix(dmatrix& M, int n, double x) {
  // Each state whose row and column sums are both below x has twice its row entries added to the
  // matching diagonal entries, then its row and column zeroed; later states see earlier folds.
  // Returns the number folded.
  int folded = 0;
  for (int i = 0; i < n; ++i) {
    double rowsum = 0.0, colsum = 0.0;
    for (int k = 0; k < n; ++k) {
      rowsum += M[usize(i)][usize(k)];
      colsum += M[usize(k)][usize(i)];
    }
    if (!(rowsum < x && colsum < x)) continue;
    for (int k = 0; k < n; ++k) {
      M[usize(k)][usize(k)] += 2.0 * M[usize(i)][usize(k)];
      M[usize(k)][usize(i)] = 0.0;
      M[usize(i)][usize(k)] = 0.0;
    }
    ++folded;
  }
  return folded;
}

int Rows2One(dmatrix& M, int n, int m) {
  int scaled = 0;
  for (int i = 0; i < n; ++i) {
    dvector& row = M[usize(i)];
    double sum = 0.0;
    for (int j = 0; j < m; ++j) sum += row[usize(j)];
    // Rows summing to 1e-6 or less, NaN included, stay unchanged and are not counted.
    if (!(sum > 1e-6)) continue;
    for (int j = 0; j < m; ++j) row[usize(j)] /= sum;
    ++scaled;
  }
  return scaled;
}

int subdomeigval(const dmatrix& P, int n, double& eigenvalue, dvector& vec, std::ostream& os) {
  if (n <= 1) {
    oprintf(os, "\ndimension too low in subdomeigval(): early return");
    eigenvalue = 1.0;
    return -1;
  }
  // Zero-sum start vector: orthogonal to the stationary direction, so the
  // iteration converges on the subdominant eigenvector.
  dvector v(usize(n), -1.0 / (n - 1));
  // For n = 3 the start vector is -0.5, -0.5, 1, summing to zero.
  v[usize(n - 1)] = 1.0;
  dvector w(usize(n));
  double b = 1.0, q = 1.0;
  int products = 0;
  for (;;) {
    w.swap(v);
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += w[usize(k)] * P[usize(k)][usize(j)];
      v[usize(j)] = s;
    }
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += v[usize(j)];
    // Subtracting the mean after each product holds the iterate at sum zero against rounding
    // drift.
    if (std::fabs(sum) > 1e-30)
      for (int j = 0; j < n; ++j) v[usize(j)] -= sum / n;
    // The estimate is the ratio of first components of successive iterates; iteration stops when
    // it changes by at most 1e-6 or after 100 products.
    q = v[0] / w[0];
    ++products;
    if (std::fabs(q - b) <= 1e-6 || products >= 100) break;
    b = q;
  }
  // 99 or more products report eigenvalue 1 and leave vec as it was; otherwise vec gets the last
  // iterate's absolute values scaled to unit length, losing signs. The return value is the product
  // count plus one.
  if (products > 98) {
    oprintf(os, "\nToo many iterations in 'subdomeig()'(%lf)", q);
    eigenvalue = 1.0;
  } else {
    eigenvalue = q;
    double ss = 0.0;
    for (int j = 0; j < n; ++j) ss += v[usize(j)] * v[usize(j)];
    if (vec.size() < usize(n)) vec.resize(usize(n));
    for (int j = 0; j < n; ++j) vec[usize(j)] = std::sqrt(v[usize(j)] * v[usize(j)] / ss);
  }
  return products + 1;
}

// ---------------------------------------------------------------- small routines

long long ipower(int a, int n) {
  long long r = 1;
  for (int i = 0; i < n; ++i) r *= a;
  return r;
}

void unique(int n, int& count, const ivector& src, ivector& dst) {
  // Keeps the distinct non-zero values of src in order of first appearance: {3, 0, 3, 5} gives dst
  // {3, 5} and count 2.
  count = 0;
  if (dst.size() < usize(n)) dst.resize(usize(n));
  for (int i = 0; i < n; ++i) {
    int x = src[usize(i)];
    if (x == 0) continue;
    if (std::find(dst.begin(), dst.begin() + count, x) != dst.begin() + count) continue;
    dst[usize(count++)] = x;
  }
}

void make_iQ(int n, const dmatrix& S, ivector& rep, int& count, ivector& active, ivector& cls, double x) {
  // Agglomerative clustering: W is S cut to n x n with diagonal -1 so no item pairs with itself.
  // Each round merges the most similar active pair above x, the later absorbed into the earlier.
  // rep then points each item at its survivor and cls numbers survivors 0 to count - 1 in active
  // order.
  size_t un = usize(n);
  dmatrix W(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(un));
  for (size_t k = 0; k < un; ++k) {
    W[k].resize(un);
    W[k][k] = -1.0;
  }
  if (rep.size() < un) rep.resize(un);
  if (active.size() < un) active.resize(un);
  if (cls.size() < un) cls.resize(un);
  ivector size(un, 1);
  for (int k = 0; k < n; ++k) {
    rep[usize(k)] = k;
    active[usize(k)] = k;
  }
  count = n;
  // The tolerance lets a similarity equal to x, up to rounding, still merge; among ties the first
  // pair scanned wins.
  const double t = x - 1e-12;
  for (;;) {
    int bp = -1, bq = -1;
    double best = t;
    for (int p = 0; p < count; ++p)
      for (int q = p + 1; q < count; ++q) {
        double w = W[usize(active[usize(p)])][usize(active[usize(q)])];
        if (w > best) {
          best = w;
          bp = p;
          bq = q;
        }
      }
    if (bp < 0) break;
    size_t a = usize(active[usize(bp)]), b = usize(active[usize(bq)]);
    // Survivors always have rep equal to themselves; when a is absorbed later, b is left pointing
    // at a non-survivor, which the chain loop below resolves.
    rep[b] = rep[a];
    double sa = size[a], sb = size[b];
    for (int i = 0; i < count; ++i) {
      size_t v = usize(active[usize(i)]);
      if (v == a || v == b) continue;
      // The survivor's similarities become a weighted average of both; weights start at 1, the
      // survivor's rises by one per merge and the absorbed item's drops to 0.
      W[a][v] = W[v][a] = (sa * W[v][a] + sb * W[v][b]) / (sa + sb);
    }
    size[a] += 1;
    size[b] -= 1;
    // Remove position bq; the absorbed element goes behind the active part.
    for (int i = bq; i < count - 1; ++i) active[usize(i)] = active[usize(i + 1)];
    active[usize(count - 1)] = static_cast<int>(b);
    --count;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t j = 0; j < un; ++j) {
      size_t r = usize(rep[j]);
      if (r != j && usize(rep[r]) != r) {
        rep[j] = rep[r];
        changed = true;
      }
    }
  }
  std::fill(cls.begin(), cls.begin() + static_cast<std::ptrdiff_t>(un), -1);
  for (int i = 0; i < count; ++i) cls[usize(active[usize(i)])] = i;
  for (size_t j = 0; j < un; ++j)
    if (cls[j] == -1) cls[j] = cls[usize(rep[j])];
}

}  // namespace morvane
