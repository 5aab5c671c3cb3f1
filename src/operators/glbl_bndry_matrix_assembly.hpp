// SPDX-License-Identifier: GPL-2.0-or-later
// Assembly of the global boundary (Schur-complement) systems of static condensation.
//
// After the element interiors are eliminated, each elliptic operator (pressure Laplacian,
// u, v, w and scalar Helmholtz) of one field leaves per element a dense boundary Schur
// complement S_e = A_bb - A_bi A_ii^-1 A_ib over the element's nbperel boundary nodes.
// Summed over the elements through the field's boundary map they give the global
// boundary system (Karniadakis and Sherwin, Spectral/hp Element Methods, 2nd ed., 4.1.6),
// split by the field's unknown order (free unknowns 0 .. nmh-1 first, then the
// constrained ones nmh .. ntot-1: axis and Dirichlet unknowns):
//   free block      A_HH, nmh x nmh, the matrix that is factorised; stored as its upper
//                   triangle with every diagonal entry (0.0 when nothing reached it);
//   coupling block  A_HD, nmh rows, column c standing for unknown nmh + c; the solves
//                   use it to move prescribed values to the right-hand side.
// Both are CsrMatrix (0-based, columns ascending in every row, storage trimmed).
//
// A singular pressure Laplacian (no Dirichlet pressure unknown and zero wavenumber: the
// constants form its null space) is made solvable by one border row and column:
//   [ S    1 ] [x     ]   [b]
//   [ e^T  1 ] [lambda] = [0],   e = unit vector of the last free unknown,
// stored in full (both triangles, nmh + 1 rows) and factorised as structurally
// symmetric; the solves append a 0 to the right-hand side and drop lambda, so x is the
// solution with x(nmh-1) = -lambda (the free constant fixed). A definite operator (a
// Dirichlet pressure unknown exists, or the wavenumber is not zero) is never bordered:
// bordering it would change its solution.
//
// Element contributions of magnitude not above kAssemblyDropTol times the largest
// contribution of the operator and field are left out one by one (never the summed entry:
// an entry whose contributions cancel is still stored).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "numerics/csr_matrix.hpp"

namespace dorun {

struct NodeElemLists;

/// Drop threshold of single element contributions relative to the largest one (the
/// single-precision 1e-11).
inline constexpr double kAssemblyDropTol = double(1.0e-11f);

/// Opening texts of the statistics lines (nine blanks in front, one blank after).
inline constexpr std::string_view kPressureLaplaceStats = "         Pressure Laplace matrix has ";
inline constexpr std::string_view kViscousHelmholtzStats =
    "         Viscous diffusion Helmholtz matrix has ";
inline constexpr std::string_view kScalarHelmholtzStats =
    "         Scalar field viscous diffusion Helmholtz matrix has ";

/// The element Schur complements of one operator and field: a(i, j, e) =
/// a[i + nbperel * (j + nbperel * e)] (column-major nbperel x nbperel block per element).
struct SchurBlocksView {
  std::span<const double> a;
  int nbperel = 0;
  int nelem = 0;
  double operator()(int i, int j, int e) const {
    return a[std::size_t(i) + std::size_t(nbperel) * (std::size_t(j) + std::size_t(nbperel) * e)];
  }
};

/// The numbering of one field as the assembly reads it: bmap[e * nbperel + j] is the
/// boundary unknown (0 .. ntot-1) of element-boundary node j of element e, and sort lists,
/// for every unknown, the (element, local node) pairs that carry it.
struct AssemblyNumbering {
  std::span<const int> bmap;
  const NodeElemLists* sort = nullptr;
};

/// Assembles the free block `ahh` and the coupling block `ahd` of one operator and field
/// from its element Schur complements (both matrices are flushed and rebuilt; ntot
/// boundary unknowns of which nmh are free and nmd prescribed). With `bordered` (only for a
/// singular pressure Laplacian, nmh >= 1) the free block is the bordered full-storage form
/// of the file comment. Returns the statistics line (no line end): `opening`, the number
/// of non-zeroes of the full matrix, the fill percentage and the entries per row. Work
/// storage belongs to the call, so calls for different fields may run concurrently.
/// Time: the number of element contributions plus a sort of each row's columns.
std::string global_schur_compl(CsrMatrix& ahh, CsrMatrix& ahd, const SchurBlocksView& a, int ntot,
                               int nmh, int nmd, bool bordered, const AssemblyNumbering& num,
                               std::string_view opening);

/// GLOBAL_LAPLACIAN_SCHUR_COMPL: the pressure member (bordered as the caller decides,
/// see pressure_needs_border).
std::string global_laplacian_schur_compl(CsrMatrix& lhh, CsrMatrix& lhd, const SchurBlocksView& a,
                                         int nbndry_p, int nmh, int nmd, bool bordered,
                                         const AssemblyNumbering& num);

/// GLOBAL_HELMHOLTZIAN_SCHUR_COMPL_U/V/W and GLOBAL_SCALAR_HELMHOLTZIAN_SCHUR_COMPL: the
/// Helmholtz members (never bordered; `scalar` picks the scalar's statistics text).
std::string global_helmholtzian_schur_compl(CsrMatrix& hhh, CsrMatrix& hhd,
                                            const SchurBlocksView& a, int nbndry, int nmh, int nmd,
                                            const AssemblyNumbering& num, bool scalar = false);

/// True when the pressure system of a field must be bordered: no prescribed pressure
/// unknown (nmd == 0), at least one free unknown, and a zero wavenumber (|mode_freq| not
/// above kAssemblyDropTol), i.e. exactly when the operator is singular.
bool pressure_needs_border(int nmh, int nmd, double mode_freq);

}  // namespace dorun
