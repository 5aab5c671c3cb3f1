// SPDX-License-Identifier: GPL-2.0-or-later
// Supernodal factor L J L^T of a symmetric quasi-definite matrix.
//
// A symmetric matrix whose unknowns split into a positive-definite and a negative-definite
// diagonal block has a factor P A P^T = L J L^T, with L lower triangular of positive
// diagonal and J a diagonal of signs, without pivoting, in every symmetric ordering
// (Vanderbei, SIAM J. Optim. 5, 1995): its ordering may then be chosen for fill alone,
// as a Cholesky factor's is. The factor is made here in the supernodes of a Cholesky
// analysis (the structure of L depends on the pattern alone), left-looking: each supernode
// gathers its columns of A, subtracts the products L_d J_d L_d^T of the supernodes below
// that reach it, then factorises its diagonal block and solves its off-diagonal rows, in
// blocks of columns whose products are BLAS calls. Every sum runs in one fixed order, on
// the calling thread (with the BLAS threads the caller sets), so the factor's bits do not
// depend on any team. The view's solve (supernodal_solve.hpp with its signs) applies the
// inverse.
#pragma once

#include <span>
#include <vector>

#include "numerics/supernodal_solve.hpp"

namespace dorun {

/// The lower triangle of P A P^T by columns: column k holds rows rows[start[k] ..
/// start[k+1]), each at least k, with their values.
struct LowerColumns {
  std::vector<int> start, rows;
  std::vector<double> vals;
};

/// Fills the values of the supernodal factor whose structure `pattern` gives (x, of
/// pattern.px[nsuper] values, and signs, of n) with L and J of the matrix `a`, whose
/// entries must lie in that structure. Returns 0, or 1 + the factor column whose pivot is
/// zero or not finite (the matrix is then not quasi-definite in this ordering); x and
/// signs are then not to be used.
int factorise_quasi_definite(const SupernodalFactorView& pattern, const LowerColumns& a,
                             std::span<double> x, std::span<double> signs);

}  // namespace dorun
