// SPDX-License-Identifier: GPL-2.0-or-later
// Optimal transient growth from the leading eigenmodes of the evolution operator.
//
// The converged Arnoldi modes q_k (eigenvalues mu_k, multipliers over the Arnoldi interval
// tau) span a subspace on which the evolution over any time t is known exactly:
// x(0) = Q c  ->  x(t) = Q diag(exp(sigma_k t)) c with sigma_k = log(mu_k) / tau. With the
// energy-weighted modes W Q and their Gram matrix M = (WQ)^H (WQ) = F^H F (F upper
// triangular), the energy of Q c is |F c|^2, so the largest energy gain over t within the
// subspace is the square of the largest singular value of B = F diag(exp(sigma t)) F^-1
// [1, 2]. The right and left singular vectors give the optimal initial perturbation and
// its outcome. The modes come from time-stepper eigenvalue analysis about the base flow
// [3] (run/arnoldi_driver.hpp).
//
// References:
// [1] Reddy, S. C. and Henningson, D. S. 1993 Energy growth in viscous channel flows.
//     J. Fluid Mech. 252, 209-238.
// [2] Schmid, P. J. and Henningson, D. S. 2001 Stability and Transition in Shear Flows.
//     Springer.
// [3] Barkley, D., Blackburn, H. M. and Sherwin, S. J. 2008 Direct optimal growth analysis
//     for timesteppers. Int. J. Numer. Meth. Fluids 57, 1435-1458.
#pragma once

#include <complex>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "core/owner_views.hpp"
#include "stability/arnoldi_blocks.hpp"

namespace dorun {

struct PertFields;
struct RunState;
struct InputFiles;

/// The writers of a perturbation field's files, given by the caller, which holds what they
/// read besides the field: save writes field k's restart file, tecp its Tecplot file, each
/// to the name given and with its lines on the stream.
struct PertFieldFiles {
  std::function<bool(int k, const std::string&name, std::ostream&)> save, tecp;
  /// tecp writes the Tecplot text layout, under the name tecp_name gives.
  bool text = false;
  /// The name of a Tecplot file made from its binary name ("..._tecp_eig0001.plt"): the
  /// same in the binary layout, ".plt" made ".dat" in the text layout, as TECP -t does.
  std::string tecp_name(const std::string& plt) const;
};

/// The settings of the `svd` command that the transient-growth analysis reads.
struct SvdSettings {
  bool mode = false;  ///< converged fields go to compute_svd instead of the eigenvector files
  bool save = false, tecp = false, vizmat = false;
  bool norm_u = true, norm_v = true, norm_w = true, norm_s = true;
  double tau = 0.0;  ///< the Arnoldi interval: each eigenvalue is a multiplier over it
  int num_tau = 0;
  bool tau_linear = true;
  double tau_start = 0.0, tau_end = 0.0;
};

/// The interval lengths at which the growth is evaluated: num_tau values from tau_start to
/// tau_end, equally spaced in t or (tau_linear false) in ln t.
std::vector<double> svd_tau_values(const SvdSettings& s);

/// COMPUTE_SVD: the transient-growth analysis of perturbation field k (1-based) from its
/// converged modes, with the settings s, on Arnoldi vectors of the layout blocks. d_z holds
/// the eigenvalues (multipliers over s.tau), v_z the n x count real eigenvector storage of
/// the solver (a complex pair at j, j + 1 as real and imaginary parts of the first member's
/// vector). Writes prefix + "eigenvalues.dat" and "sqr_singular_values.dat" (names the run
/// reads, input_files, are refused), prints G(t) for every interval, and with save / tecp
/// puts the optimal initial field and its outcome into field k and writes them with files;
/// with vizmat, images of the matrices. Library failures print their report and throw Fatal.
/// Returns whether every file asked for was written (each failure has its message).
bool compute_svd(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                 const SvdSettings& s, const ArnoldiBlocks& blocks, const InputFiles& input_files,
                 const PertFieldFiles& files, int k, std::span<const std::complex<double>> d_z,
                 std::span<const double> v_z, int n, const std::string& prefix, std::ostream& out);

/// A square complex matrix of order n, column-major: entry (i, j), from 0, is a[j * n + i].
using CMatrix = std::vector<std::complex<double>>;

/// FACTOR_F_FROM_M: the upper Cholesky factor F of the Hermitian positive-definite m (only
/// its upper triangle is read), zero below the diagonal, m = F^H F. A library failure
/// prints its report and throws Fatal.
CMatrix factor_f_from_m(int n, std::span<const std::complex<double>> m, std::ostream& out);

/// INV: the inverse of the general matrix f by LU factors; a singular f prints the report
/// naming the zero pivot and throws Fatal.
CMatrix inv(int n, std::span<const std::complex<double>> f, std::ostream& out);

/// MAKE_B_FROM_INVF: f diag(lambda) invf.
CMatrix make_b_from_invf(int n, std::span<const std::complex<double>> f,
                         std::span<const std::complex<double>> invf,
                         std::span<const std::complex<double>> lambda);

/// GET_RECIPROCAL_CONDITION_NUMBER: the library's estimate of 1 / (|a| |a^-1|) in the
/// one-norm (which "O", "o" or "1") or the infinity-norm ("I" or "i"); another letter is
/// reported as an illegal first parameter. A singular a or a rejected argument prints its
/// report and throws Fatal.
double get_reciprocal_condition_number(const std::string& which, int n,
                                       std::span<const std::complex<double>> a, std::ostream& out);

/// The singular value decomposition of the square matrix b (destroyed): singular values
/// largest first, U, and V (not V^H) as columns. A failure prints its report and throws
/// Fatal.
struct SvdResult {
  std::vector<double> s;
  CMatrix u, v;
};
SvdResult svd_of(int n, CMatrix& b, std::ostream& out);

}  // namespace dorun
