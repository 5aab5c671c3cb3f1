// SPDX-License-Identifier: GPL-2.0-or-later
// Element mass, Laplacian and Helmholtz operators in the block form of static
// condensation.
//
// Weak forms with Gauss-Lobatto-Legendre quadrature (Karniadakis and Sherwin, Spectral/hp
// Element Methods, 2005, ch. 4): the mass matrix is diagonal, M = diag(w_i w_j |J|); the
// element Laplacian (stiffness) is L = sum_d D_d^T W D_d with the physical derivative
// matrices D_d. A field with out-of-plane wavenumber m (a Fourier mode, a perturbation
// field, or the azimuthal mode of an axisymmetric run) adds m^2 M (m^2 M / r when the
// volume element carries the radius r); the Helmholtz operators of the implicit viscous
// substep add lambda M with lambda = gamma0 Re / dt (Karniadakis, Israeli and Orszag,
// J. Comput. Phys. 97, 1991). In axisymmetric runs the radial and azimuthal velocities
// carry the extra terms (m + 1)^2 / r and (m - 1)^2 / r of the coupled cylindrical
// operators (Blackburn and Sherwin, J. Comput. Phys. 197, 2004).
//
// Element-local nodes are ordered element-boundary nodes first (0 .. nbperel-1) and
// interior nodes last, so each element matrix splits into a boundary block, an interior
// block and two coupling blocks; the coupling blocks are shared by every operator of a
// field since every added term is diagonal.
#pragma once

#include <array>
#include <iosfwd>
#include <span>
#include <vector>

#include "operators/solver_prep.hpp"

namespace dorun {

struct MeshData;
struct SpatialDerivs;

/// Element mass weights: we[e * nperel + i] = product of the quadrature weights of node
/// i's tensor indices times jacobians at that node (no radius factor). Replaces we and
/// prints "     Elemental mass matrices built." on out.
void make_we(std::vector<double>& we, const MeshData& mesh, std::span<const double> jacobians,
             std::ostream& out);

/// Per-numbering node arrays of axisymmetric runs (x: geometry nodes, then the u, v, w
/// and scalar unknowns), indexed by global number.
struct RadialArrays {
  /// Radius (y) of each node; 0 in runs that are not axisymmetric.
  std::vector<double> radius_x, radius_u, radius_v, radius_w, radius_s;
  /// 1/r off the axis; exactly 1.0 on the axis and everywhere in non-axisymmetric runs.
  std::vector<double> one_on_r_and_zero_axis_x, one_on_r_and_zero_axis_u, one_on_r_and_zero_axis_v,
      one_on_r_and_zero_axis_w, one_on_r_and_zero_axis_s;
  /// Node on the axis: r <= double(1e-11f) (negative radii count as on the axis).
  std::vector<char> radial_mask_x, radial_mask_u, radial_mask_v, radial_mask_w, radial_mask_s;
};

/// Builds the radial arrays of every numbering from the element-local y coordinates (the
/// scalar members only when scalar_active; they are left untouched otherwise).
void make_radial_coordinate_matrices(RadialArrays& ra, const MeshData& mesh, bool axisymmetric,
                                     bool scalar_active);

/// Free and prescribed boundary unknowns of one field numbering, plain and with the free
/// unknowns on the axis counted as prescribed, and the last free unknowns that symmetry
/// sides hold at zero in planar and in axisymmetric systems that leave the axis free.
struct BoundaryCounts {
  int nhomog = 0, ndirichlet = 0, nhomog_axis = 0, ndirichlet_axis = 0;
  int nheld_planar = 0, nheld_axisym = 0;
  int nheld_axis_mode0 = 0;  ///< held ahead of the axis block, fixed at azimuthal number 0
};

/// The counts of the p, u, v, w and scalar numberings of mesh (mesh.var_bmaps), in the
/// order of LeInput::counts.
std::array<BoundaryCounts, 5> boundary_counts_of(const MeshData& mesh);

/// Run state read by make_le.
struct LeInput {
  bool axisymmetric = false;
  bool wvel_active = false;
  bool scalar_active = false;
  bool floq_active = false;
  std::vector<double> floq_modes;  ///< wavenumber of perturbation fields 1..nfloq_modes
  bool isfourier3d = false;
  int nfourier_planes = 1;
  double sef_span = 0.0;
  double rkv = 100.0, dt = 0.01, scalar_diff = 1.0;
  int ti_order = 3, ti_order_s = 3;
  /// Counts of the p, u, v, w and scalar numberings, in that order.
  std::array<BoundaryCounts, 5> counts{};
  /// Leaves the blocks of an operator that uses u's (ElementOps::system_of) unbuilt: the
  /// solver preparation never reads them, and they would be a third (v and w: half) of
  /// the element blocks alive at once.
  bool skip_shared_blocks = false;
  /// Elements whose operators' ingredients (derivative values, mass weights, radii) agree
  /// with an earlier element's to their rounding take copies of that element's boundary
  /// blocks instead of their own (same_elements), and read its interior and coupling
  /// blocks (ElementOps::stored_of).
  bool share_elements = false;
  /// The perturbation fields' operators alone (fields 1 to floq_modes' count, at slots
  /// from 0), without the base flow's: for operators that only perturbation steps read.
  bool perturbations_only = false;
  /// The progress of the elemental Laplacians is shown as one line that counts up (each
  /// value written over the last one, after a carriage return): the console is a terminal.
  bool progress_in_place = false;
};

/// Index of each operator in the count arrays and names.
enum FieldVar { kVarP = 0, kVarU = 1, kVarV = 2, kVarW = 3, kVarS = 4 };

/// The element operators of every field (the base flow, perturbation fields or SE/Fourier
/// modes), built by make_le; the solver preparation condenses and inverts them.
struct ElementOps {
  int fields_startindex = 0;         ///< first field: 0, or 1 in SE/Fourier runs
  int nfields_reduced = 0;           ///< last field
  bool isneedwvel = false;           ///< w operators exist (3D, swirl, perturbations, SE/Fourier)
  std::vector<double> mode_freqs;    ///< wavenumber of field k at k - fields_startindex
  std::vector<double> sef_z_omegas;  ///< SE/Fourier mode wavenumbers (mode k at k - 1)
  double lambda = 0.0;               ///< velocity Helmholtz constant gamma0 * rkv / dt
  double lambda_s = 0.0;             ///< scalar Helmholtz constant gamma0 / (dt * scalar_diff)

  /// Free (nmh) and prescribed (nmd) boundary unknowns of each operator's global system
  /// per field (index k - fields_startindex), by FieldVar; w only with isneedwvel, the
  /// scalar only with a scalar field.
  std::array<std::vector<int>, 5> nmh_fields, nmd_fields;
  /// The operator whose element blocks and boundary systems operator v uses: v itself, or
  /// u for v and w off the axis form when their numbering and counts are u's (their
  /// operators are then copies of u's).
  std::array<int, 5> system_of = {0, 1, 2, 3, 4};

  /// Element blocks (BlockArray: element e, field k at slot k - fields_startindex). The
  /// pressure (Laplacian per mode) blocks and the coupling blocks every operator of a
  /// field shares: le_c_fields boundary rows x interior columns, le_ct_fields the reverse.
  /// Interior and coupling blocks exist only with interior nodes.
  BlockArray le_b_fields_p, le_i_fields_p, le_c_fields, le_ct_fields;
  /// Helmholtz blocks of u, v, w (isneedwvel) and the scalar (scalar runs). The solver
  /// preparation reduces the boundary blocks to Schur complements in place.
  BlockArray he_b_fields_u, he_i_fields_u, he_b_fields_v, he_i_fields_v, he_b_fields_w,
      he_i_fields_w, he_b_fields_s, he_i_fields_s;
  /// Inverted interior blocks: the solver preparation moves the interior storage here and
  /// inverts it in place; the next make_le moves storage of the shape it needs back under
  /// the interior names (and allocates afresh when the shape changed).
  BlockArray invle_i_fields_p, invhe_i_fields_u, invhe_i_fields_v, invhe_i_fields_w,
      invhe_i_fields_s;
  /// With LeInput::share_elements: for each element, the element whose interior and
  /// coupling blocks (of every operator and slot) hold its own, written there only
  /// (boundary blocks are written for every element). Empty when every element's are.
  std::vector<int> stored_of;

  int nfields() const { return nfields_reduced - fields_startindex + 1; }
};

/// Bytes of the element blocks make_le allocates for `in` (every field at once, before any
/// is condensed or shared out): what `init` must find room for before it changes anything.
double element_storage_bytes(const MeshData& mesh, const LeInput& in);

/// Checks what make_le divides by: dt, and with a scalar scalar_diff, must be finite and
/// positive, the orders 0..3. Writes why on out (one sentence) and returns false otherwise.
bool le_input_ok(const LeInput& in, std::ostream& out);

/// Per element e, an earlier element r whose operators' ingredients agree with e's to
/// their rounding: every derivative value, mass weight and (axisymmetric) radius within
/// kSameBlockTolerance times the largest magnitude of that kind in r's; else e. Elements
/// that are translates of one another (a uniform box, the elements of one size in a graded
/// mesh) then build one element's operators for all of them. Deterministic: elements in
/// ascending order, each compared with the earlier ones whose weight sums lie near its own.
std::vector<int> same_elements(const SpatialDerivs& sd, std::span<const double> we,
                               std::span<const double> radius, bool axisymmetric);

/// Builds every element operator of every field from the derivative matrices and the
/// mass weights: per-mode Laplacians split into blocks, Helmholtz blocks of u, v, w and
/// the scalar (those of an operator shared with u left empty when in.skip_shared_blocks),
/// and the operator sharing in system_of. Prints the construction messages and one progress line
/// per element on out. Stops with the fatal report when le_input_ok fails.
void make_le(ElementOps& ops, const MeshData& mesh, const SpatialDerivs& sd,
             std::span<const double> we, const LeInput& in, std::ostream& out);

}  // namespace dorun
