// SPDX-License-Identifier: GPL-2.0-or-later
// Open sides in the splitting scheme: the sides (faces) through which the flow may leave,
// where the pressure is held (a Dirichlet or outlet pressure digit) and every velocity
// component is free (a Neumann or outlet digit, normal gradient g, zero for an outlet).
//
// Taken one condition per substep (the pressure substep the held value P, the viscous
// substep the normal gradient g), the two conditions are met together only by a flow that
// satisfies both. Any other, a mode, a wake at a finite distance, meets them in a layer of
// width sqrt(nu dt) next to the side, where the divergence the splitting leaves is not
// removed: the answers converge at order one half in dt towards those of the traction
// condition -p n + nu du/dn = -P n + nu g the two give together [1, 2].
//
// The sides therefore hold the traction, split between the substeps so that it holds at
// the new level whatever dt. With, at every open-side node,
//   q = n.(du/dn) - n.g - div u
// (u a velocity level, the divergence with v/r in axisymmetric runs, v radial),
//   the pressure substep holds      p = P + nu q    (P 0 for an outlet digit; a pressure
//                                                    unknown shared by elements takes the
//                                                    mean of their q),
//   the viscous substep's gradient  du/dn = g + q n (its tangential part the user's g).
// Subtracting the divergence makes the normal part of the condition that of a
// divergence-free field, n.(du/dn) = -(the divergence along the side), which keeps the
// scheme stable at large nu dt where q alone does not. The step makes two passes: the
// first takes q from its estimate of the new level (extrapolated at the step's order),
// the second repeats the pressure and viscous substeps from the same intermediate field
// with q from the first pass's new level. Where the flow meets both of the user's
// conditions q vanishes to the scheme's order and the step is that of the plain
// conditions; where it meets only the traction, the answers converge at the run's order
// (third for the decaying vortex of tests/cases/taylor_green_open, where the plain
// splitting gave order one half).
//
// References:
// [1] Guermond, J. L., Minev, P. and Shen, J. 2005 Error analysis of pressure-correction
//     schemes for the time-dependent Stokes equations with open boundary conditions. SIAM
//     J. Numer. Anal. 43, 239-258.
// [2] Dong, S. and Shen, J. 2010 An unconditionally stable rotational velocity-correction
//     scheme for incompressible flows. J. Comput. Phys. 229, 7013-7029.
#pragma once

#include <span>
#include <vector>

namespace dorun {

struct BoundaryFunctions;
struct BoundaryNormals;
struct MeshData;
struct SpatialDerivs;

/// True when boundary code `code` makes an open side: the pressure held (Dirichlet or
/// outlet), u, v (and w when `with_w`) free (Neumann or outlet).
bool open_side(int code, bool with_w);

/// The nodes of the open sides (faces) of a mesh and its numbering, built once with the
/// boundary lists: one entry per node of every open side of every element (elements
/// ascending, sides ascending, nodes in side order), so a node on two elements has an entry
/// in each, with that element's trace. Nodes where two open sides meet at an angle (their
/// pressure unknown on sides of other normals) have none: they keep the plain conditions.
struct OpenSides {
  std::vector<int> el;              ///< element-local position e * nperel + l
  std::vector<int> bndry;           ///< boundary number
  std::vector<double> nx, ny, nz;   ///< unit outward normal (nz 0 in 2D)
  std::vector<double> wx, wy, wz;   ///< outward normal times the node's surface weight
  std::vector<int> held;            ///< index into held_p, or -1 where p is free
  std::vector<int> elems;           ///< the elements with open sides, ascending
  std::vector<int> elem_start;      ///< their entries: elem_start[k] .. elem_start[k + 1] - 1
  std::vector<int> held_p;          ///< the held pressure unknowns on open sides
  std::vector<int> held_entry;      ///< an entry through each (its place and boundary)
  std::vector<double> held_weight;  ///< 1 / the number of entries through each
  bool empty() const { return el.empty(); }
};

/// Builds `os` for the mesh's open sides (their pressure numbers from global_number_p).
void make_open_sides(OpenSides& os, const MeshData& m, const BoundaryNormals& nv);

/// Work storage of open_side_normal_stress (one per concurrent caller).
struct OpenSideScratch {
  std::vector<double> fe, grad;
};

/// out[i] = n.(du/dn) - div u at every entry i for the velocity vel (u, v and, on
/// hexahedral meshes, w, each in its numbering gnum[c]; the divergence with v/r when
/// axisymmetric, its limit 2 dv/dr on the axis). Only the elements with open sides are
/// differentiated. Real fields only: a complex field or a Fourier mode is taken part by part,
/// the caller adding what its azimuthal or spanwise derivatives give.
void open_side_normal_stress(const OpenSides& os, const MeshData& m, const SpatialDerivs& sd,
                             std::span<const std::span<const double>> vel,
                             std::span<const std::span<const int>> gnum, bool axisymmetric,
                             std::span<double> out, OpenSideScratch& scratch);

/// ng[i] = n.g at every entry at time t: fns[c] the velocity components' boundary
/// functions (Neumann digits; an outlet digit gives 0), p the pressure their variable p
/// reads (may be empty).
void open_side_normal_gradients(const OpenSides& os, const MeshData& m,
                                std::span<const BoundaryFunctions> fns, double t, double rkv,
                                std::span<const double> p, std::span<double> ng);

/// held[h] = P at each held unknown at time t (fp the pressure's boundary functions,
/// evaluated with p = 0 as the Dirichlet values are; 0 on outlet sides).
void open_side_held_values(const OpenSides& os, const MeshData& m, const BoundaryFunctions& fp,
                           double t, double rkv, std::span<double> held);

/// p[held_p[h]] = held[h] + nu * (the mean of q over the entries through it).
void hold_open_side_pressure(const OpenSides& os, std::span<const double> held,
                             std::span<const double> q, double nu, std::span<double> p);

/// b[g] += r W n_dir q at every entry whose unknown g = gnum[el] is below nmh (W n the
/// weighted normal's component dir, r the node's radius when local_y is given, else 1).
void add_open_side_flux(const OpenSides& os, int dir, std::span<const double> q,
                        std::span<const int> gnum, std::span<const double> local_y, int nmh,
                        std::span<double> b);

}  // namespace dorun
