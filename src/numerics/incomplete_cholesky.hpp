// SPDX-License-Identifier: GPL-2.0-or-later
// An incomplete Cholesky factor U^T U of a symmetric positive semi-definite sparse matrix,
// on the matrix's own pattern (no fill): a preconditioner for conjugate gradients that costs
// the matrix's own storage, where a complete factor would cost many times it.
#pragma once

#include <span>
#include <vector>

#include "numerics/csr_matrix.hpp"

namespace dorun {

class IncompleteCholesky {
 public:
  /// Factorises `upper` (the upper triangle, every row's diagonal entry first and its
  /// columns ascending), taken over, with its diagonal raised by `shift` times itself; a
  /// pivot that is not positive (the factor of a matrix that is not an M-matrix may break
  /// down) starts it again with the shift doubled, up to `tries` times (a zero shift is
  /// tried once). Returns false when no try succeeds (the factor is then empty).
  bool factorise(CsrMatrix upper, double shift, int tries = 30);
  /// z = (U^T U)^-1 r; r and z hold n() values and may not share storage. Allocation-free.
  void solve(std::span<const double> r, std::span<double> z) const;
  int n() const { return u_.nrows(); }
  /// Entries the factor holds (those of the matrix it was made from).
  int entries() const { return u_.nnz(); }
  /// The shift the factor holds (its last try's).
  double shift() const { return shift_; }

 private:
  CsrMatrix u_;
  double shift_ = 0.0;
};

}  // namespace dorun
