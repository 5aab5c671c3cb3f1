// SPDX-License-Identifier: GPL-2.0-or-later
// Spatial derivatives of fields held element by element.
//
// On an element mapped from the reference square (cube), the chain rule gives
//   d u / d x_j = sum_i (d xi_i / d x_j) (d u / d xi_i),
// with the parametric derivatives evaluated by collocation on the Gauss-Lobatto-Legendre
// lattice (Deville, Fischer and Mund, High-Order Methods for Incompressible Fluid Flow,
// 2002, ch. 4). Three interchangeable evaluations exist:
//   1. sparse: a stored per-element matrix (union of the parametric line patterns, rows
//      scaled by the inverse metrics) times the element vector;
//   2. dense: the same matrix stored full, one column-major block per element;
//   3. tensor product (sum factorisation): the one-dimensional differentiation matrix
//      applied along every grid line, then the node-wise metric combination.
// make_spatial_derivs builds the sparse matrices at every init and picks the method by a
// fixed rule from the element order (deriv_method_for_order, measured with
// bench/spatial_derivs_bench.cpp), never by timing: the same input then takes the same
// method, and so the same round-off, on a busy machine and an idle one. Dense copies are
// never built by it (they lose at every order and cost nperel^2 doubles per element).
//
// Directions: xi1 runs along the second tensor index q of elem_num_map, xi2 along the
// first index p, xi3 along the third index r. Every kernel here is reentrant: it writes
// only its caller's result, keeps its work arrays on the stack (element arrays up to 32
// nodes per side in 2D and 10 in 3D, line buffers up to 64; larger orders take heap
// buffers per call), and reads data that changes only at start-up or init.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace dorun {

struct MeshData;
struct CsrMatrix;

/// Inverse metrics z[i][j] = d xi_(i+1) / d x_(j+1) at every element-local node
/// (nelemental values each; z[2][*] and z[*][2] may be empty on a two-dimensional mesh).
/// Non-owning: views into the geometry, which is built at start-up and never rebuilt.
struct InverseMetrics {
  std::array<std::array<std::span<const double>, 3>, 3> z;
};

/// The inverse metrics of the current mesh (mesh.geom.z1d1 ..., all nine in 3D).
InverseMetrics inverse_metrics_of(const MeshData& mesh);

/// The element lattice as the tensor-product kernels walk it: the differentiation matrix
/// and the grid lines along each parametric direction.
struct TensorBasis {
  int ndimension = 2;
  int n = 0;       ///< nodes per element side
  int nperel = 0;  ///< n^ndimension
  /// dij[i * n + j]: derivative at point i of the j-th Lagrange polynomial.
  std::vector<double> dij;
  /// The same matrix column-major: dij_t[j * n + i] = dij[i * n + j].
  std::vector<double> dij_t;
  /// Local node number of tensor index (p, q, r) at p + n * (q + n * r).
  std::vector<int> num_map;
  /// The inverse: tensor index of local node k (num_map[tensor_of[k]] == k).
  std::vector<int> tensor_of;
  /// line[d][l * n + j]: local node number of the j-th node (in rising lattice position)
  /// of grid line l along xi_(d+1); nperel / n lines per direction, line[2] empty in 2D.
  std::array<std::vector<int>, 3> line;
};

/// Builds the tensor basis of a lattice of n nodes per side from the differentiation
/// matrix (row-major, n * n) and the numbering map (entry (p, q, r) at p + n * (q + n * r)).
void make_tensor_basis(TensorBasis& tb, int ndimension, int n, std::span<const double> dij,
                       std::span<const int> num_map);

/// The tensor basis of the current mesh (mesh.dij and mesh.elem_num_map).
TensorBasis tensor_basis_of(const MeshData& mesh);

/// Parametric derivatives of one element's nperel values a (element-local order) along
/// xi1 (ddxi: along index q), xi2 (ddyi: along index p) and xi3 (ddzi: along index r;
/// zeros in two dimensions), per unit of parametric coordinate. out holds nperel values.
void ddxi(const TensorBasis& tb, std::span<const double> a, std::span<double> out);
void ddyi(const TensorBasis& tb, std::span<const double> a, std::span<double> out);
void ddzi(const TensorBasis& tb, std::span<const double> a, std::span<double> out);

/// Tensor-product kernels: x, y, z derivative of element e's values a (nperel, element-
/// local order) by sum factorisation and the inverse metrics of element e; result in out
/// (nperel values, must not overlap a). ddz1 gives zeros on a two-dimensional mesh.
void ddx1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out);
void ddy1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out);
void ddz1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out);

/// A compressed-sparse-row matrix seen through its arrays, 0-based: row i holds the
/// entries rowindex[i] .. rowindex[i + 1] - 1 of col and val.
struct CsrView {
  int nrows = 0;
  std::span<const int> rowindex;
  std::span<const int> col;
  std::span<const double> val;
};

/// A CsrMatrix (settled or trimmed) seen as a CsrView.
CsrView csr_view(const CsrMatrix& a);

/// Evaluation method of every derivative; the numbers are the ones printed and stored.
enum class DerivMethod : int { kSparse = 1, kDense = 2, kTensor = 3 };

/// Element derivative operators and the chosen evaluation method. Built by
/// make_spatial_derivs at every init; read concurrently afterwards.
///
/// The x, y (and z) matrices of every element share one sparsity pattern (the union of
/// the parametric line patterns, identical for all elements), so the pattern is stored
/// once and each element only has its values: the matrix of direction d of element e is
/// pattern + d_val[d][e * nnz .. (e + 1) * nnz). The values are stored only when the
/// sparse method is the chosen one; otherwise d_csr forms an element's values from the
/// element-independent recipe (term_*) and the metrics when asked, with the same bits.
struct SpatialDerivs {
  DerivMethod deriv_method = DerivMethod::kSparse;
  int ndimension = 2;
  int nelem = 0;
  int nperel = 0;

  std::vector<int> rowindex;                 ///< nperel + 1 row starts of the shared pattern
  std::vector<int> col;                      ///< columns, ascending within each row
  std::int64_t nnz = 0;                      ///< entries per element matrix
  std::array<std::vector<double>, 3> d_val;  ///< x, y, z values (z only in 3D; see above)

  /// Recipe of the values: term t of parametric direction i (term_start[i] <= t <
  /// term_start[i + 1]) contributes z[i][d](term_row[t]) * term_val[t] to pattern entry
  /// term_slot[t], writing it when term_first[t] and adding to it otherwise.
  std::array<int, 4> term_start{};
  std::vector<int> term_row, term_slot;
  std::vector<double> term_val;
  std::vector<char> term_first;

  /// Dense copies: d_full[d][(i + j * nperel) + e * nperel^2] = entry (i, j) of element
  /// e's matrix of direction d. Empty unless a caller builds them for the dense method.
  std::array<std::vector<double>, 3> d_full;

  TensorBasis basis;       ///< for the tensor-product method
  InverseMetrics metrics;  ///< for the tensor-product method and formed values

  /// Two-dimensional tensor-product method: 1 for the elements whose nodes lie on lines
  /// x = const along xi2 and y = const along xi1 to within the round-off of placing them
  /// (straight-sided rectangles with their sides along the axes, xi1 along x), 0 for the
  /// others. There d xi2 / d x and d xi1 / d y vanish; their stored values are only the
  /// round-off of the coordinate derivatives (1e-13 on the box meshes, where the
  /// diagonal ones are about 20), so the derivatives take d/dx = z11 d/dxi1 and
  /// d/dy = z22 d/dxi2, and a single direction needs one parametric derivative. Empty
  /// under the other methods and in three dimensions.
  std::vector<unsigned char> diagonal_metrics;

  /// Element e's derivative matrix along physical direction d (0 x, 1 y, 2 z): a view of
  /// the stored values, or of scratch holding the values formed for this call (valid
  /// until scratch changes).
  CsrView d_csr(int d, int e, std::vector<double>& scratch) const;
};

/// What make_spatial_derivs needs besides the mesh sizes.
struct SpatialDerivsInput {
  /// Parametric derivative matrices d/dxi1, d/dxi2 (, d/dxi3), identical for all elements.
  std::array<CsrView, 3> dxi_csr;
  InverseMetrics metrics;
  std::span<const double> local_x, local_y, local_z;  ///< element-local coordinates
};

/// make_spatial_derivs's input for the current two-dimensional mesh: the parametric
/// derivative matrices mesh.dxi1_csr, dxi2_csr (make_dxis), the inverse metrics and the
/// coordinates of mesh.geom; flags, budget and repetitions at their defaults. Views into
/// mesh, valid while it lives unchanged.
SpatialDerivsInput spatial_derivs_input_of(const MeshData& mesh);

/// Nodes per element side from which the tensor-product method is the faster one in a
/// two-dimensional time step (bench/spatial_derivs_bench.cpp on 32 x 32 curved elements,
/// with the fixed-order vectorised tensor kernels): a step asks for x and y derivatives of
/// one field together (grad_real) about as often as for single ones; the tensor product
/// wins the pairs from 3 nodes per side and the single ones from 4 (at 6 nodes it takes
/// 0.58 of the sparse method's time for single derivatives and 0.33 for pairs), and the
/// mix from 3.
inline constexpr int kTensorFromOrder = 3;

/// The same for hexahedral elements, where derivatives are a small share of a step (the
/// sparse solves take most of it): the threshold of the earlier measurement, kept.
inline constexpr int kTensorFromOrder3d = 7;

/// The evaluation method for n nodes per element side of a mesh of `ndimension`
/// dimensions: sparse below kTensorFromOrder (kTensorFromOrder3d in 3D), tensor product
/// from there on.
DerivMethod deriv_method_for_order(int n, int ndimension);

/// Builds sd from the mesh and `in`, sets sd.deriv_method by deriv_method_for_order and
/// reports the method on out.
void make_spatial_derivs(SpatialDerivs& sd, const MeshData& mesh, const SpatialDerivsInput& in,
                         std::ostream& out);

/// Stores every element's derivative values (the sparse method then reads them instead of
/// forming them per call); make_spatial_derivs does so when it chooses the sparse method.
void store_deriv_values(SpatialDerivs& sd);

/// x, y and z derivatives of element e's real values a (nperel, element-local order) by
/// the selected method; the result goes to out (nperel values, not overlapping a). ddz
/// gives zeros on a two-dimensional mesh.
void ddx_real(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> out);
void ddy_real(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> out);
void ddz(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> out);

/// x and y derivatives of element e's real values together, equal bit for bit to
/// ddx_real and ddy_real; the tensor-product method then forms the parametric
/// derivatives once for both.
void grad_real(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> dx,
               std::span<double> dy);

/// x and y derivatives (into dx, dy; an empty one is not formed) of element e of a field
/// held by unknowns: local node k's value is field[gnum[k]] (gnum: the element's nperel
/// global numbers). The same bits as grad_real, ddx_real and ddy_real of the gathered
/// values; the tensor-product method reads the field straight into its own order, without
/// a pass of its own.
void grad_real_gathered(const SpatialDerivs& sd, int e, std::span<const double> field,
                        std::span<const int> gnum, std::span<double> dx, std::span<double> dy);

/// Most fields one call of grad_real_gathered_add takes.
inline constexpr int kGatheredAddFields = 3;

/// x and y derivatives of element e of nf (1 .. kGatheredAddFields) fields held by
/// unknowns of one numbering (local node k's value of field f is fields[f][gnum[k]]),
/// each weighted by w[k] and added at its unknown: sx[f][gnum[k]] += w[k] * dx, in
/// ascending local node k, likewise sy (a null sx or sy is not formed). Where first is
/// given and first[k] is set, the entry is set to 0.0 + w[k] * dx instead, the bits of a
/// zeroed entry, so that the caller needs no pass zeroing the sums. The derivatives have
/// the bits of grad_real_gathered; the tensor-product method reads the numbering, the
/// weights and the metrics once for all the fields.
void grad_real_gathered_add(const SpatialDerivs& sd, int e, int nf, const double* const* fields,
                            std::span<const int> gnum, const double* w, const unsigned char* first,
                            double* const* sx, double* const* sy);

/// The transposes of the x and y derivatives of a two-dimensional element: out =
/// Dx^T ax + Dy^T ay for element e's matrices Dx, Dy of the selected method (an empty ax
/// or ay is read as zero; out holds nperel values and must not overlap them). Formed by
/// sum factorisation, D1^T (z11 ax + z12 ay) + D2^T (z21 ax + z22 ay) with the parametric
/// matrices D1, D2 and the inverse metrics, the diagonal metrics of the tensor-product
/// method taken as grad_real takes them; so for any element values a, b
/// sum_i b_i (Dx a)_i = sum_i a_i (Dx^T b)_i to round-off, curved sides or not.
void grad_transposed_real(const SpatialDerivs& sd, int e, std::span<const double> ax,
                          std::span<const double> ay, std::span<double> out);

/// Derivative of element e's values along physical direction d (0 x, 1 y, 2 z) by the
/// given method, whatever sd.deriv_method holds (the matrices of that method must exist).
void deriv_real(const SpatialDerivs& sd, DerivMethod method, int d, int e,
                std::span<const double> a, std::span<double> out);

/// The x, y (and z) derivatives, ndir of them per node into out (node i's at ndir * i), of
/// element e's real values a (nperel, element-local order) at its local nodes ls alone: the
/// bits deriv_real gives there under the selected method, for a few sums along the lines
/// through each node (a side's nodes need no derivative of the whole element).
void grad_at_nodes(const SpatialDerivs& sd, int e, std::span<const int> ls,
                   std::span<const double> a, int ndir, std::span<double> out);

/// The same of a complex element vector, each part as ddx_cmplx and ddy_cmplx differentiate
/// it.
void grad_at_nodes_cmplx(const SpatialDerivs& sd, int e, std::span<const int> ls,
                         std::span<const std::complex<double>> a, int ndir,
                         std::span<std::complex<double>> out);

/// x and y derivatives of a complex element vector: real and imaginary parts are
/// differentiated separately by the selected method and joined.
void ddx_cmplx(const SpatialDerivs& sd, int e, std::span<const std::complex<double>> a,
               std::span<std::complex<double>> out);
void ddy_cmplx(const SpatialDerivs& sd, int e, std::span<const std::complex<double>> a,
               std::span<std::complex<double>> out);

/// x and y derivatives of a complex element vector together, equal bit for bit to
/// ddx_cmplx and ddy_cmplx; the tensor-product method then forms the parametric
/// derivatives of each part once for both directions.
void grad_cmplx(const SpatialDerivs& sd, int e, std::span<const std::complex<double>> a,
                std::span<std::complex<double>> dx, std::span<std::complex<double>> dy);

}  // namespace dorun
