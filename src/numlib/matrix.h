// Dense vectors and matrices (0-based, double unless the name says otherwise),
// LU and Cholesky factorisations, sorts, transition-count matrix routines and
// small numeric helpers. Matrices are vectors of rows, so exchanging two rows
// is a cheap swap as in a row-pointer layout.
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
// particular content before they write it).
dvector allocvector(int n);
ivector allocintvec(int n);
fvector allocfvector(int n);
dmatrix allocmatrix(int n, int m);
imatrix allocintmat(int n, int m);
fmatrix allocfmatrix(int n, int m);

void fprintfvector(std::ostream& os, const dvector& v, int n, const char* format);
void fprintfmatrix(std::ostream& os, const dmatrix& M, int n, int m, const char* format);

void multmatmat(const dmatrix& A, const dmatrix& B, dmatrix& R, int n, int m, int p);
void multmatscalar(dmatrix& M, int n, int m, double s);
void multmatvec(const dmatrix& A, const dvector& x, dvector& y, int n, int m);
void copymatrix(const dmatrix& src, dmatrix& dst, int n, int m);
void matremove_rowcol(dmatrix& M, int n, int k);
void vecremove_elem(dvector& v, int n, int k);
void normalizematrix(dmatrix& M, int n, int m);
double meanvector(const dvector& v, int n);
double stdvvector(const dvector& v, int n);

int ludcmp(dmatrix& A, int n, ivector& indx, int& parity);
void lusolve(const dmatrix& LU, int n, const ivector& indx, dvector& b);
int luinvert(const dmatrix& LU, dmatrix& inv, int n, const ivector& indx);
double ludet(const dmatrix& LU, int n, int parity);
int matinvert(dmatrix& A, int n);
int chol(dmatrix& A, int n);
void ModifyDiagMatrix(dmatrix& M, int n, double add, double factor);
int CholForceDiag(dmatrix& A, int n);
int CheckDiagOffDiagXX(const dmatrix& M, int n);

void sort_intvec(ivector& v, int n);
void sort_vector(dvector& v, int n);
void sort_matrix(dmatrix& M, int n, int m, int key);
void sort_intmat(imatrix& M, int n, int m, int key);

int PermuteZeroRowsCols(dmatrix& M, int n, int m);
int MinOccurSymMatrix(dmatrix& M, int n, double x);
int Rows2One(dmatrix& M, int n, int m);
int subdomeigval(const dmatrix& P, int n, double& eigenvalue, dvector& vec, std::ostream& os);

inline int imaxit(int a, int b) { return a > b ? a : b; }
inline int iminit(int a, int b) { return a < b ? a : b; }
inline double maxit(double a, double b) { return a > b ? a : b; }
inline double minit(double a, double b) { return a < b ? a : b; }
long long ipower(int a, int n);
void unique(int n, int& count, const ivector& src, ivector& dst);
void make_iQ(int n, const dmatrix& S, ivector& rep, int& count, ivector& active, ivector& cls, double x);

}  // namespace morvane
