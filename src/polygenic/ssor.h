// Symmetric successive over-relaxation (SSOR) preconditioner for Eigen's
// ConjugateGradient on a symmetric sparse matrix stored with both triangles
// in compressed column-major form:
//   M = w/(2-w) (D/w + L) (D/w)^-1 (D/w + L'),
// applied by one forward and one backward sweep over the columns.
#pragma once

#include <Eigen/Core>
#include <Eigen/Sparse>

namespace morvane {

class SsorPreconditioner {
 public:
  using StorageIndex = int;
  enum { ColsAtCompileTime = Eigen::Dynamic, MaxColsAtCompileTime = Eigen::Dynamic };

  SsorPreconditioner() = default;
  template <typename MatType>
  explicit SsorPreconditioner(const MatType& mat) {
    compute(mat);
  }

  // Relaxation factor (0 < omega < 2).
  void setOmega(double omega) { omega_ = omega; }
  double omega() const { return omega_; }

  template <typename MatType>
  SsorPreconditioner& analyzePattern(const MatType&) {
    return *this;
  }
  template <typename MatType>
  SsorPreconditioner& factorize(const MatType& mat) {
    return compute(mat);
  }
  // Keeps views of the matrix arrays (the matrix must outlive the solve and
  // be compressed) and its diagonal; a non-positive diagonal entry makes the
  // preconditioner fail.
  template <typename MatType>
  SsorPreconditioner& compute(const MatType& mat) {
    n_ = static_cast<int>(mat.cols());
    outer_ = mat.outerIndexPtr();
    inner_ = mat.innerIndexPtr();
    value_ = mat.valuePtr();
    info_ = mat.isCompressed() ? Eigen::Success : Eigen::InvalidInput;
    diag_.setZero(n_);
    for (int j = 0; j < n_ && info_ == Eigen::Success; ++j)
      for (int k = outer_[j]; k < outer_[j + 1]; ++k)
        if (inner_[k] == j) diag_[j] = value_[k];
    for (int j = 0; j < n_; ++j)
      if (!(diag_[j] > 0.0)) info_ = Eigen::NumericalIssue;
    return *this;
  }

  template <typename Rhs>
  Eigen::VectorXd solve(const Eigen::MatrixBase<Rhs>& b) const {
    Eigen::VectorXd x = b;
    if (info_ != Eigen::Success) return x;
    const double w = omega_;
    // Forward: (D/w + L) y = b. Column j, rows below the diagonal.
    for (int j = 0; j < n_; ++j) {
      x[j] *= w / diag_[j];
      const double yj = x[j];
      for (int k = outer_[j]; k < outer_[j + 1]; ++k)
        if (inner_[k] > j) x[inner_[k]] -= value_[k] * yj;
    }
    // z = (D/w) y.
    for (int j = 0; j < n_; ++j) x[j] *= diag_[j] / w;
    // Backward: (D/w + L') v = z. Column j of L' holds the rows above the diagonal.
    for (int j = n_ - 1; j >= 0; --j) {
      x[j] *= w / diag_[j];
      const double vj = x[j];
      for (int k = outer_[j]; k < outer_[j + 1]; ++k)
        if (inner_[k] < j) x[inner_[k]] -= value_[k] * vj;
    }
    x *= (2.0 - w) / w;
    return x;
  }

  Eigen::ComputationInfo info() const { return info_; }

 private:
  double omega_ = 1.2;
  int n_ = 0;
  const int* outer_ = nullptr;
  const int* inner_ = nullptr;
  const double* value_ = nullptr;
  Eigen::VectorXd diag_;
  Eigen::ComputationInfo info_ = Eigen::Success;
};

}  // namespace morvane
