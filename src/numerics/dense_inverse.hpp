// SPDX-License-Identifier: GPL-2.0-or-later
// In-place inversion of dense element blocks (the interior blocks of the element
// Laplacian and Helmholtz matrices) by LU factorisation with partial pivoting (LAPACK
// dgetrf + dgetri). Only an exactly zero pivot or an illegal argument counts as failure;
// there is no conditioning test. Each runs on one thread whatever the caller's team: the
// BLAS library's threaded factorisation sums in another order on more threads, and the
// blocks are small enough that a team gains little (an open side's I - W, inverted by a
// step outside its parallel regions, came out with other bits on 2, 3 and 4 threads).
#pragma once

#include <span>
#include <string_view>

namespace dorun {

/// Replaces the n x n column-major matrix `a` by its inverse. On failure prints
/// err_msg (trailing blanks removed) continued by the reason, then the closing banner and
/// an empty line, and throws Fatal. Reentrant: work storage belongs to the call.
void lapack_matrix_invert(int n, std::span<double> a, std::string_view err_msg);

/// The same without a report: false where `a` is singular or its reciprocal condition
/// number (1-norm, LAPACK's estimate) is below min_rcond, `a` then left undefined.
bool lapack_matrix_invert_if_conditioned(int n, std::span<double> a, double min_rcond);

/// Reports a failed factorisation (info != 0) and throws Fatal.
[[noreturn]] void error_dgetrf(int info, std::string_view err_msg);
/// Reports a failed inversion (info != 0) and throws Fatal.
[[noreturn]] void error_dgetri(int info, std::string_view err_msg);
/// Reports a failed solve with LU factors (info != 0: an illegal argument) and throws Fatal.
[[noreturn]] void error_dgetrs(int info, std::string_view err_msg);

}  // namespace dorun
