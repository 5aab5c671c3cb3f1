// SPDX-License-Identifier: GPL-2.0-or-later
// Point location and interpolation inside spectral elements.
//
// A field on an element is the tensor-product Lagrange interpolant of its values on the
// Gauss-Lobatto-Legendre lattice; so is the element's isoparametric map x(xi). Locating a
// physical point inverts that map: a nearest-node search picks candidate elements and a
// damped Newton iteration, x_(k+1) = x_k + J^-1(x_k) (x* - x(x_k)) with the inverse
// Jacobian interpolated from the nodal inverse metrics, finds the parametric coordinates.
//
// Parametric coordinate vectors put entry d along tensor index d of the numbering map
// (entry 0 along p, entry 1 along q, entry 2 along r); the geometry names the direction
// along q "xi1" and the one along p "xi2", so entry 0 pairs with the metrics z2d*.
//
// Every routine is reentrant: scratch belongs to the call, nothing shared is written, and
// a mesh of another order (a stored file's) is described by the same view types.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <iosfwd>
#include <span>

#include "mesh/small_buffer.hpp"

namespace dorun {

struct MeshData;

/// An element lattice: n nodes per side on the points xi (ascending, n of them), numbering
/// map entry (p, q, r) at num_map[p + n * (q + n * r)] (0-based local nodes; r = 0 only in
/// two dimensions).
struct ElementLattice {
  int ndimension = 2;
  int n = 0;
  std::span<const int> num_map;
  std::span<const double> xi;

  int nperel() const { return ndimension == 2 ? n * n : n * n * n; }
};

/// The lattice of the current mesh.
ElementLattice lattice_of(const MeshData& mesh);

/// Value at the parametric point el_coord (ndimension entries used) of the interpolant of
/// one element's values vals (nperel entries, local-node order). Coordinates outside
/// [-1, 1] extrapolate. Collapses the third, then second, then first index by Neville's
/// tableau.
double gen_elemental_interp(const ElementLattice& lat, std::span<const double> el_coord,
                            std::span<const double> vals);

/// The tensor-product Lagrange basis of a lattice at one parametric point, held as weights
/// of the element's nodes in local-node order, so that interpolating a field there is one
/// dot product: for several fields at one point far cheaper than a Neville tableau per
/// field (a division per entry). The 1D basis comes from the barycentric formula, whose
/// weights depend only on the lattice points; values agree with gen_elemental_interp to
/// rounding. The lattice must outlive the basis; scratch of one caller, never shared.
class LatticeBasis {
 public:
  explicit LatticeBasis(const ElementLattice& lat);
  LatticeBasis(const LatticeBasis&) = delete;
  LatticeBasis& operator=(const LatticeBasis&) = delete;

  /// Sets the weights to those of the parametric point coord (ndimension entries used).
  void at(std::span<const double> coord);

  std::size_t nperel() const { return std::size_t(lat_.nperel()); }

  /// The interpolant at the point of one element's nodal values (nperel, local-node order).
  double of(std::span<const double> vals) const;
  std::complex<double> of(std::span<const std::complex<double>> vals) const;

 private:
  void basis_1d(double x, double* out) const;

  const ElementLattice& lat_;
  std::size_t n_;
  SmallBuffer<64> bary_;  ///< barycentric weights of the lattice points
  SmallBuffer<192> b1_;   ///< 1D basis along each coordinate
  SmallBuffer<2048> w_;   ///< weight of each local node
};

/// gen_elemental_interp on the current mesh's lattice.
double elemental_interp(const MeshData& mesh, std::span<const double> el_coord,
                        std::span<const double> vals);

/// Physical coordinates (x, y[, z]; z = 0 in two dimensions) of parametric point para in
/// element el (0-based) of element-local coordinate arrays loc_x, loc_y (, loc_z in 3D).
std::array<double, 3> get_x_phys_from_para(const ElementLattice& lat, int el,
                                           std::span<const double> loc_x,
                                           std::span<const double> loc_y,
                                           std::span<const double> loc_z,
                                           std::span<const double> para);

/// True when a parametric coordinate lies outside its element: |c| > 1.00000000001 for any
/// given coordinate (a NaN does not count as outside).
bool is_bndry_intersect(double c1, double c2);
bool is_bndry_intersect(double c1, double c2, double c3);

/// A mesh searched by find_para_coords: its lattice, element count, element-local node
/// coordinates and inverse metrics z[i][j] = d xi_(i+1) / d x_(j+1) in the geometry's
/// naming (xi1 along q). Only z[0..1][0..1] and loc_x, loc_y are read in two dimensions.
struct SearchMesh {
  ElementLattice lat;
  int nelem = 0;
  std::span<const double> loc_x, loc_y, loc_z;
  std::array<std::array<std::span<const double>, 3>, 3> z;
};

/// The current mesh as a SearchMesh (coordinates and metrics of mesh.geom).
SearchMesh search_mesh_of(const MeshData& mesh);

/// A located point: element (0-based; -1 when none was found) and parametric coordinates.
struct LocatedPoint {
  int elem = -1;
  std::array<double, 3> para{0.0, 0.0, 0.0};
  bool found() const { return elem >= 0; }
};

/// Finds an element holding the physical point phys (ndimension entries) and the point's
/// parametric coordinates there. Candidates are the elements owning the nearest nodes,
/// nearest first, each refined by a damped Newton iteration (at most 20 steps, the first
/// three halved, stop when the step is below 1e-9). A candidate is rejected when the
/// iterate leaves the element, the residual grows (with a warning line on warn, if given),
/// the iterate turns non-finite, or the cap is reached with a residual not small against
/// the element. When every nearest candidate fails, the elements whose bounding box holds
/// the point are tried. exclude_elem (0-based; out of range means none) is never chosen.
/// A non-finite point, or one that no element holds, gives elem = -1; para then holds the
/// last iterate tried (zeros when none was).
LocatedPoint find_para_coords(const SearchMesh& mesh, std::span<const double> phys,
                              int exclude_elem = -1, std::ostream* warn = nullptr);

/// The trial stage of find_para_coords, for searches that gather their own candidates:
/// the elements of the nodes cand (element-local positions, nearest first) from those
/// nodes, then the elements boxed (ascending) whose widened bounding box holds phys, from
/// their own nearest node; an element is tried once.
LocatedPoint locate_among(const SearchMesh& mesh, std::span<const double> phys,
                          std::span<const std::size_t> cand, std::span<const int> boxed,
                          std::ostream* warn = nullptr);

/// phys located in element elem alone by the Newton iteration from the parametric point
/// start, undamped (a start near the point, such as the point of a nearby one): found only
/// when the point lies in the element to the usual 1e-11 tolerance (a point just beyond a
/// side is not moved onto it), else elem = -1.
LocatedPoint locate_in_element(const SearchMesh& mesh, std::span<const double> phys, int elem,
                               const std::array<double, 3>& start);

/// The candidate band of find_para_coords: squared distances within it of the smallest
/// one count as equally near (1e-11 of the squared diagonal of the mesh's bounding box).
double search_band(const SearchMesh& mesh);

/// Element (0-based) and local node of the element node nearest to phys (squared
/// distances summed x, y, z; ties to the lowest element, then node). exclude_elem's nodes
/// are pushed to the largest finite distance, so they are chosen only when nothing else
/// exists. A NaN coordinate gives element 0, node 0.
struct NearestNode {
  int elem = 0;
  int node = 0;
};
NearestNode get_closest_el_coord_from_phys(int ndimension, int nelem, int nperel,
                                           std::span<const double> loc_x,
                                           std::span<const double> loc_y,
                                           std::span<const double> loc_z,
                                           std::span<const double> phys, int exclude_elem = -1);

}  // namespace dorun
