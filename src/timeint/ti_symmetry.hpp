// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetry-boundary correction of the velocity after the viscous substep.
//
// On a symmetry boundary no flow crosses the boundary and the vorticity along it
// vanishes (u.n = 0 and, for a plane of symmetry, d(u_t)/dn = 0). For every element side
// (2D) or face (3D) on a boundary whose u-velocity code is "symmetry", the element's
// values at that side's nodes are replaced by the solution of a small dense system that
// demands at each side node n.u = 0 and a zero discrete vorticity (in 3D its components
// along the face's two tangents), the element's other values held. Every element-boundary
// unknown is then rebuilt as the mass-weighted mean of its element copies. Where a side
// lies along a coordinate line or plane, the viscous solves have already held the velocity
// component normal to it at zero (mesh/var_bmaps.hpp), so the interior values next to it
// are those of the condition too; on oblique or curved sides (and, in axisymmetric runs,
// sides along y = const off the axis where v is solved combined with w without its held
// solve, stability/held_wall.hpp) the correction alone imposes it.
// Beyond the plain face-by-face solves:
//   - 2D corners between two symmetry sides of an element are set to zero;
//   - 3D nodes on two symmetry faces of an element (edges) lose the velocity components
//     along both face normals, and nodes on three faces (corners) are set to zero, so
//     that every face's no-penetration condition holds there, not only the last one's;
//   - prescribed (Dirichlet) values are restored after the averaging: where a symmetry
//     boundary meets an inflow or wall, the prescribed value stands.
// The dense solves check their status: a singular side system stops the run (Fatal)
// instead of writing Inf/NaN into the velocity. A side system whose right-hand side is
// not finite (a diverged flow) is not solved: its side values become NaN, which the
// step's divergence check then reports.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "numerics/ordered_assembly.hpp"

namespace dorun {

struct MeshData;
struct SpatialDerivs;
struct VarNumbering;

/// Boundary normals (and 3D face tangents) seen through the arrays the correction reads.
/// 2D entry (k, s, e) at k + nqdpts * (s + 4 e); 3D entry (a, b, f, e) at a + nqdpts *
/// (b + nqdpts * (f + 6 e)), in the node order of the sides and faces (elem_num_map).
struct SymmetryNormals {
  int nqdpts = 0;
  std::span<const double> nx_2d, ny_2d;
  std::span<const double> nx_3d, ny_3d, nz_3d, t1x_3d, t1y_3d, t1z_3d, t2x_3d, t2y_3d, t2z_3d;

  SymmetryNormals() = default;
  /// A view of the init's boundary normals (any type with members of these names).
  template <class Normals>
  SymmetryNormals(const Normals& nv)  // NOLINT: implicit on purpose, a view of the owner
      : nqdpts(nv.nqdpts),
        nx_2d(nv.nx_2d),
        ny_2d(nv.ny_2d),
        nx_3d(nv.nx_3d),
        ny_3d(nv.ny_3d),
        nz_3d(nv.nz_3d),
        t1x_3d(nv.t1x_3d),
        t1y_3d(nv.t1y_3d),
        t1z_3d(nv.t1z_3d),
        t2x_3d(nv.t2x_3d),
        t2y_3d(nv.t2y_3d),
        t2z_3d(nv.t2z_3d) {}
};

/// What the correction reads (all read-only).
struct SymmetryData {
  const MeshData* mesh = nullptr;  ///< sides, codes, numberings, boundary maps, global_y
  const SpatialDerivs* sd = nullptr;
  std::span<const double> we;
  std::span<const double> inv_mg_u, inv_mg_v, inv_mg_w;
  SymmetryNormals normals;
  bool axisymmetric = false;
  bool elem_loop_parallel = false;  ///< whole-mesh passes may open their own parallel region
  /// Leave out the 2D sides whose normal component the viscous solves hold (sides along x
  /// or y; the perturbation steps' axisymmetric solves hold v on those along y off the axis
  /// at every azimuthal number): their zero vorticity is then the solves' natural
  /// condition, a zero normal derivative of the tangential component. The side system
  /// rewrites the tangential values on the side from the element's interior ones, a map
  /// that is not symmetric in the energy.
  bool natural_where_held = false;
};

/// Storage the corrections keep between calls (one per concurrent caller), sized at the
/// first call so that later ones allocate nothing: element-local copies, the weighted
/// boundary terms and the boundary maps grouped by unknown, and the work of one element's
/// side or face systems.
struct SymmetryWork {
  std::array<std::vector<double>, 3> local;
  std::vector<double> slots;
  std::array<ScatterInverse, 3> bndry_inverse;  ///< u, v, w boundary maps
  std::vector<double> acc, prescribed;          ///< boundary sums, Dirichlet values kept
  std::array<std::vector<double>, 3> deriv;     ///< an element's dense d/dx, d/dy (, d/dz)
  std::vector<double> deriv_values;             ///< its sparse values where they are formed
  std::vector<int> lhs, rhs_idx;                ///< side (face) nodes and the held ones
  std::vector<char> on_side;                    ///< which element nodes are on the side
  std::vector<double> a, rhs;                   ///< the side's dense system
  std::vector<int> ipiv;
  std::vector<int> faces_at;  ///< 3D: the symmetry faces through each node, their normals
  std::vector<std::array<std::array<double, 3>, 2>> face_normals;
};

/// Makes w's capacities at least like's: a caller whose threads take the corrections as
/// they come free evens its threads' storage out once each has been grown. The boundary
/// maps are left as they are: only a pass over the whole mesh outside tasks builds them.
void reserve_like(SymmetryWork& w, const SymmetryWork& like);

/// The unknowns [first, end) of a velocity component (its numbering num) that the 2D viscous
/// solves hold at zero on symmetry sides (mesh/var_bmaps.hpp): in planar runs its last
/// free ones; in axisymmetric runs u's last free ones, and v's just ahead of the axis block
/// where the solves hold them (v_held_off_axis: a perturbation's v at every azimuthal number,
/// solved by itself at 0, through the held solve of v and w at the others,
/// stability/held_wall.hpp), none where it is solved with w without that solve.
struct HeldUnknowns {
  int first = 0, end = 0;
  bool contains(int g) const { return g >= first && g < end; }
};
HeldUnknowns unknowns_held_on_sides(const VarNumbering& num, bool axisymmetric, bool radial,
                                    bool v_held_off_axis);

/// The element-local positions of the nodes of the 2D sides that the correction leaves to
/// the viscous solves (SymmetryData::natural_where_held), by the direction of the side's
/// normal: along x (x_nodes) or y (y_nodes). On such a side, a free-slip plane, the
/// vorticity and its derivative along the side vanish.
void held_symmetry_side_nodes(const SymmetryData& sy, std::vector<int>& x_nodes,
                              std::vector<int>& y_nodes);

/// SYMMETRY_BNDRY_CORRECTION_2D: corrects u and v (each in its own numbering) in place;
/// only element-boundary entries change, Dirichlet entries keep their values.
void symmetry_bndry_correction_2d(const SymmetryData& sy, std::span<double> u_glbl,
                                  std::span<double> v_glbl, SymmetryWork* work = nullptr);

/// The adjoint of the 2D correction in the mass-matrix inner product (the transpose of
/// the linear map that the correction makes of the fields with their prescribed values
/// held), applied in place to adjoint fields u, v in their numberings; serial.
void symmetry_bndry_correction_2d_adjoint(const SymmetryData& sy, std::span<double> u_glbl,
                                          std::span<double> v_glbl);

/// SYMMETRY_BNDRY_CORRECTION_3D: the same for u, v, w on a hexahedral mesh.
void symmetry_bndry_correction_3d(const SymmetryData& sy, std::span<double> u_glbl,
                                  std::span<double> v_glbl, std::span<double> w_glbl,
                                  SymmetryWork* work = nullptr);

}  // namespace dorun
