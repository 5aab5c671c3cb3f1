// SPDX-License-Identifier: GPL-2.0-or-later
// Plotting points of Tecplot finite-element zones: every spectral element drawn as a
// tensor grid of n points per edge (its own nodes, or equally spaced points), split into
// linear quadrilateral or brick cells; the values carried to the points; and the merge of
// the points that neighbouring elements share, so each distinct point is written once.
//
// Numbering before the merge (1-based, as the files store it): element e (0-based) owns
// n*n*m consecutive points, m = 1 in two dimensions and n in three; its point with tensor
// indices (p, q, r) (0-based, along the first, second and third index of elem_num_map)
// is number e*n*n*m + p*n*m + q*m + r + 1.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>
#include <vector>

namespace dorun {

struct MeshData;

/// The one-dimensional matrix from the nq element nodes to the n plotting coordinates of
/// one element direction (the same for every direction): weights[i * nq + j] is the
/// weight of node j at plotting coordinate i.
struct TecInterpolation {
  int n = 0;   ///< plotting points per element edge
  int nq = 0;  ///< element nodes per side
  std::vector<double> weights;
};

/// For requested >= 2: requested equally spaced points on [-1, 1], both ends included;
/// each weight is the node's Lagrange polynomial there, exactly 1 where the point
/// coincides with that node (within the zero tolerance). Otherwise the identity on the
/// nodes xi themselves (n = nq).
TecInterpolation make_tec_interpolation(std::span<const double> xi, int requested);

/// Values of the element-local vector el_vec (nelemental values) at every plotting point
/// of every element, in the numbering above, rounded once to single precision into out
/// (nelem*n*n*m values). The interpolation is sum-factorised, one direction at a time,
/// in double precision. m is 1 in two dimensions (a larger m repeats each value m times).
void tec_vec_interp(const MeshData& mesh, const TecInterpolation& ti, int m,
                    std::span<const double> el_vec, std::span<float> out);

/// The linear cells of the plotting grid and the points on element boundaries.
struct TecCells {
  int ndimension = 2;
  int n = 0;                 ///< points per element edge
  int m = 1;                 ///< points along the third direction (1 in 2D, n in 3D)
  std::int64_t npoints = 0;  ///< points before the merge: nelem * n * n * m
  std::int64_t ncells = 0;   ///< nelem * (n - 1)^ndimension
  /// Corners (4 or 8, 1-based point numbers) of every cell, cell by cell, cells in the
  /// order element, p, q (, r); corners go once round the cell's face of lower r, first
  /// along q, then along p, then back, and in 3D the same on the face above.
  std::vector<std::int32_t> connectivity;
  /// Every point on the boundary of its own element, element by element (once for each
  /// element that owns a copy), in cell order and, within a cell, in a fixed corner order.
  std::vector<std::int32_t> bndry_interp_nodes;
};

/// Bytes a plotting point takes while a field file is made (its values of every variable
/// in both precisions, its share of the cells, the merge tables), over-estimated.
inline constexpr double kTecBytesPerPoint = 256.0;

/// True when npoints plotting points can be numbered in a Tecplot file (4-byte counts)
/// and held by this machine; otherwise says so on out, naming what asked for them.
bool tec_points_fit(double npoints, std::string_view asked, std::ostream& out);

/// The cells and boundary list of nelem elements with n >= 2 points per edge.
TecCells make_tec_cells(int ndimension, int nelem, int n);

/// The outcome of the merge of coinciding plotting points.
struct TecMerge {
  /// Old numbers (1-based) of the retained points, rising; their count is the new npoints.
  std::vector<std::int32_t> filtered_indices;
  /// For every old point (index old - 1) the new number (1-based) of the point standing
  /// for it.
  std::vector<std::int32_t> inv_filtered_indices;
};

/// Merges points: point 1 is kept; a later point J takes the new number of the first
/// entry B < J, in list order, of the boundary list that coincides with it, and is kept
/// when none does. In two dimensions "coincides" means |x_B - x_J| < 1e-9 and
/// |y_B - y_J| < 1e-9 (differences formed in single precision), and every point is
/// tested; in three dimensions x, y and z must be equal and only points of the boundary
/// list are tested. NaN coordinates match nothing. A hash grid finds the candidates, so
/// the cost grows linearly with the number of points. z is read only in 3D.
TecMerge merge_tec_points(int ndimension, std::span<const float> x, std::span<const float> y,
                          std::span<const float> z, std::span<const std::int32_t> bndry_list);

/// Replaces every point number of the connectivity by its new number.
void renumber_tec_connectivity(std::span<std::int32_t> connectivity,
                               std::span<const std::int32_t> inv_filtered_indices);

/// The entries of v named (1-based) by filtered, in their order.
std::vector<float> compact_tec_array(std::span<const float> v,
                                     std::span<const std::int32_t> filtered);

}  // namespace dorun
