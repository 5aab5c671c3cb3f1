// SPDX-License-Identifier: GPL-2.0-or-later
// One time step of one perturbation field: the linearised Navier-Stokes equations about
// the two-dimensional base flow (or their adjoint), for a perturbation proportional to
// exp(i m z), advanced by the same stiffly stable splitting scheme as the base flow [1]
// (for the linearised and adjoint operators, [2]). At order q, with the level history
// u^n, u^(n-1), u^(n-2):
//   u~ = sum_j beta_qj u^(n-j)                       the estimate (of the new level)
//   u^ = sum_j alpha_qj u^(n-j) + dt A(U; u~)        A the linearised advection, forward
//                                                    -(U.grad)u - (u.grad)U or adjoint
//                                                    (U.grad)u - (grad U)^T u, each in the
//                                                    base flow's advection form, with the
//                                                    body forces and frame terms
//   lap_m p = div_m u^ / dt,  u^^ = u^ - dt grad_m p   (grad_m = (d/dx, d/dy, i m)), with
//        dp/dn = n.(A - (1/Re) curl curl u' - du/dt) on the high-order pressure sides
//   (gamma_q - dt/Re lap_m) u^(n+1) = u^^            homogeneous Dirichlet values
// and a scalar s' stepped the same way before the velocity, its coupling -u'.grad S read
// from the velocity estimate and the buoyancy b s' e_x of its new level added to A.
//
// The start: a step that has fewer levels than its order is taken at the order the levels
// allow (timeint/level_history.hpp), a third-order run's first step as the Richardson
// combination of a whole and two half steps of first order (timeint/start_up.hpp). The
// pressure condition's viscous term never reads the level the field started from (the
// field as given, perhaps rough at the element scale): a step whose term would read it
// takes its projection (the pressure and viscous substeps) in passes from the same
// intermediate field, each later pass with the term from the new level of the pass before
// (kStartPasses, kLaterStartPasses in pert_stages.hpp):
//   the first step (in a third-order run its whole step) three passes, the first without
//     the term;
//   each of that start's half steps one pass, the term from the whole step's new level
//     (the first half) or from the first half step's (the second);
//   the second step of a third-order run (order 2) two passes, the first with the term
//     from the first step's level.
// Every other step takes one pass, its term extrapolated from its levels, as does every
// step of a run without the pressure or the viscous substep.
//
// Open sides (pressure held, the in-plane velocity free; pert_stage_open.cpp): the
// perturbation holds the traction -p' n + nu du'/dn = 0 at the new level. With s = q - d at
// each open-side node, q = n.(grad u).n and d = div u of the velocity the pass reads, the
// pressure substep holds p' = nu s on the side's pressure unknowns and the viscous
// substep's Neumann term gains the flux W s n (r W s n axisymmetric, W the node's surface
// weight); nodes where two open sides meet keep the plain conditions. A step of one pass
// at the run's order takes s from its extrapolated levels, then each set's fixed point of
// s read from its new level (the pass is linear in s: numerics/open_side_influence.hpp),
// and changes the new level by the pass's known answer to it in the elements with open
// sides; below the run's order it takes a second pass, its viscous term kept, reading half
// the first pass's new level and half its extrapolated levels; a start's whole and
// order-2 steps read so in their later
// passes, their first from the levels; a start's half steps, of one pass, read their level
// before and a quarter (the first half) or a half (the second) of the whole step's new
// level, the middle of their own steps, as the whole step's passes converge to its middle.
// The transposed step sends each share's adjoint to the level it was read from.
//
// Where the perturbation's side conditions differ from the base flow's: its Dirichlet
// values are homogeneous; on a symmetry side whose normal velocity the viscous solves hold
// (a side along x or y; in axisymmetric runs a side r = const at every wavenumber: v solved
// by itself at wavenumber 0, through the held solve of v and w at the others,
// stability/held_wall.hpp) the correction of the base flow, which rewrites the tangential
// velocity from the element's interior, is left to the solves' natural condition
// (symmetric in the energy, so that G of a fluid at rest is |mu|^2), and the pressure
// condition's viscous term has no normal component there; on the axis the conditions are those of
// wavenumber m (v and w free only for m = 1, u only for m = 0), where the base flow's are m = 0's;
// an open side (outlet) needs the pressure held for the adjoint (adjoint_unsupported_side).
//
// The field is held as two real component sets: the first (Re u, Re v, Im w) with the
// real pressure, and, with swirl, the second (Im u, Im v, Re w) with the imaginary
// pressure. Without swirl only the first exists and every quantity stays real. The
// second set times -i is (Im u, Im v) with the imaginary w part -Re w: apart from the
// advection about a swirling base flow, which couples the sets, it is stepped exactly as
// the first with its w negated.
//
// In a rotating frame (that of `rotate` about the plane's normal for a frozen planar flow,
// that of `axirotate` about the axis) the explicit terms carry the Coriolis acceleration
// -2 Omega x u', and the adjoint its transpose; in the `rotate` frame the field is advected
// by the base flow relative to the frame.
//
// In axisymmetric runs (x axial, y = r) the intermediate field is r-weighted and the
// viscous substep solves for v - w and v + w, whose operators decouple (v + w and v - w
// for the second set). The driver refuses fields made before the swirl velocity or the
// scalar was switched on (see perturbation_fields_predate).
//
// The step is a list of stages, each with its forward and transposed application side by
// side (pert_stages.hpp); the transposed step runs the list in reverse.
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
// [2] Barkley, D., Blackburn, H. M. and Sherwin, S. J. 2008 Direct optimal growth analysis
//     for timesteppers. Int. J. Numer. Meth. Fluids 57, 1435-1458.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/pert_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/open_side_passes.hpp"
#include "numerics/shifted_solve.hpp"
#include "numerics/static_condensation.hpp"
#include "stability/held_wall.hpp"
#include "timeint/open_side_fixed_point.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_pressure.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

/// The adjoint (in the energy inner product) of a level of one component set: u, v, w in
/// their numberings.
struct PertCotangent {
  std::vector<double> u, v, w;
  std::vector<double> s;  ///< the scalar part's, Re s with the first set, Im s with the second
};

/// The adjoints of a level's two component sets (the second empty without swirl).
using PertCotangents = std::array<PertCotangent, 2>;

/// Work storage of one component set within a perturbation step.
struct PertSetWork {
  std::vector<double> adv_u, adv_v, adv_w;      ///< explicit terms of the step
  std::vector<double> u_gi, v_gi, w_gi;         ///< intermediate velocity
  std::vector<double> u_gi_unweighted;          ///< u before its radius factor (no diffusion)
  std::vector<double> v_chng, w_chng;           ///< v - w, v + w (axisymmetric viscous substep)
  std::vector<double> p_rhs;                    ///< right-hand side of the pressure solve
  std::vector<double> u_kept, v_kept, w_kept;   ///< intermediate velocity of a step in passes
  std::array<std::vector<double>, 3> adv_kept;  ///< its explicit terms (transposed passes)
  std::vector<double> est_u, est_v, est_w;      ///< transposed: the estimate's adjoint
  SymmetryWork symmetry;                        ///< the symmetry correction's
};

/// Work storage of one perturbation step, reused by the calls of one thread (sized on
/// first use, so steps after the first allocate nothing).
struct PertStepWork {
  PertSetWork set[2];                             ///< first and second component set
  std::vector<double> fs[2], s_gi[2];             ///< scalar advection and intermediate scalar
  std::vector<double> elem;                       ///< element scratch of the kernels
  std::vector<double> coriolis;                   ///< node values of a Coriolis term
  std::vector<double> lsol_x, lsol_y, pz;         ///< pressure substep
  std::vector<double> div_elem, visc_elem;        ///< its element scratch
  std::vector<int> slip_x, slip_y;                ///< its free-slip plane nodes (x, y normal)
  std::vector<double> slip_y_kept;                ///< transposed: the term's adjoint at slip_y
  std::vector<int> w_from_p;                      ///< transposed: the p unknown of each w one
  std::vector<double> u_rel, v_rel;               ///< the base flow relative to a frame
  PertCotangents pass_levels;                     ///< transposed: the passes' new levels
  std::vector<double> solve_rhs, solve_g;         ///< Helmholtz columns
  std::vector<std::span<const double>> rhs_cols;  ///< column views of one solve
  std::vector<std::span<double>> soln_cols;
  PressureWork pressure;
  StatCondWork stat_cond;
  ShiftedSolveWork shift;            ///< solves of a start-up step's order
  std::vector<HeldWall> held_walls;  ///< v held on symmetry sides r = const off number 0
  std::vector<double> open_s, open_a, open_held, open_prod, open_elem;  ///< open sides' terms
  /// Of two passes at the run's order, by set: the terms s of the first pass (the
  /// estimate's) and of the second (mixed with the first pass's level), and q of the new
  /// level, which show W's growth of the estimate's error (watch_open_side_passes).
  std::array<std::vector<double>, 2> open_watch_qa, open_watch_qm;
  std::vector<double> open_watch_q1, open_watch_q2;
  std::vector<char> open_mark;  ///< their held pressure unknowns (transposed)
  OpenSideScratch open_scratch;
  std::array<std::vector<double>, 2> open_s0;  ///< each set's s from the levels (one pass)
  std::vector<double> open_g;                  ///< transposed: the fixed point's adjoint
  OpenSideFixWork open_fix;                    ///< the new level's change towards it
  OpenSideHeld<double> open_held_state;        ///< what the influence's passes put back
  /// The fixed point by passes: the sets' s side by side (the estimate's, its pass's, the
  /// fixed point's; transposed, the adjoint a pass gives back and its fixed point), the
  /// iterations' work, a pass's adjoint (transposed), and what that pass's iterations add to
  /// the levels' adjoints and must not keep.
  std::vector<double> open_q0, open_q1, open_q_star, open_b, open_discard;
  OpenSidePassesWork<double> open_passes;
  PertCotangent open_t;
  OpenSideHeld<double> open_held_adjoints;
  /// The projection's pressure and viscous solves (all sets at once forward, one set
  /// transposed), counted for the checks of a step's cost.
  long long pressure_solves = 0, viscous_solves = 0;
  bool team_loops = false;      ///< the step in progress may use the threads (see below)
  int fields_side_by_side = 1;  ///< threads of the task loop that step fields (timers' share)
};

/// What was switched on after the perturbation fields were made, so that they lack its
/// component and cannot be stepped: "swirl velocity" or "scalar" ("" when nothing was).
const char* perturbation_fields_predate(const PertFields& pert, const MeshData& mesh,
                                        const RunState& state);

/// Keeps (or stops keeping, keep false) the explicit terms of a start's whole first step
/// for its first half step (PertFields::start_explicit). The arrays are sized here, before
/// the fields' tasks run: the tasks write their own columns of the shared arrays, and a
/// task that sized them would free storage another task is writing.
void keep_start_explicit(PertFields& pert, const MeshData& mesh, const RunState& state, bool keep);

/// ADVECTION_RHS_2D_PERT: du, dv, dw (u, v, w numberings; overwritten) from the base
/// velocity u, v (its element-local derivatives held by the driver in run.flow.dudx_el3 ...)
/// and the perturbation up, vp, wp (Im w) of wavenumber m: the linearisation (forward) of
/// the base flow's advection term in the run's advection form, or its adjoint (see
/// pert_advect.cpp). Element terms weighted by the mass weights, summed at shared unknowns
/// and multiplied by the inverse assembled mass; serial.
void advection_rhs_2d_pert(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                           std::span<const double> u, std::span<const double> v, double m,
                           std::span<const double> up, std::span<const double> vp,
                           std::span<const double> wp, std::span<double> du, std::span<double> dv,
                           std::span<double> dw, bool forward, std::vector<double>& elem);

/// Three velocity components in their own numberings (u, v, w).
struct PertVelocity {
  std::span<const double> u, v, w;
};
struct PertResult {
  std::span<double> u, v, w;
};

/// ADVECTION_RHS_2D_PERT_W: the linearised (forward) or adjoint advection, in the run's
/// advection form, of a complex perturbation (parts re, im) of wavenumber k about the base
/// flow (u, v, w) with swirl, planar or axisymmetric, into the parts out_re, out_im
/// (overwritten); base-flow derivatives from run.flow.dudx_el3 ... dwdy_el3. The adjoint is
/// that of the forward term in the energy inner product (r-weighted in axisymmetric runs).
void advection_rhs_2d_pert_w(const RunState& state, const MeshOps& mesh_ops,
                             const FlowVectors& flow, double k, const PertVelocity& base,
                             const PertVelocity& re, const PertVelocity& im,
                             const PertResult& out_re, const PertResult& out_im, bool forward,
                             std::vector<double>& elem);

/// The base flow a perturbation scalar is advected about (w only with swirl).
struct PertScalarBase {
  std::span<const double> u, v, w, s;
};
/// One part (real or imaginary) of a perturbation field's u, v and scalar.
struct PertScalarPart {
  std::span<const double> u, v, s;
};

/// ADVECTION_RHS_2D_PERT_SCALAR (im null: no swirl, ds_imag empty) and
/// ADVECTION_RHS_2D_PERT_W_SCALAR (im given, wavenumber m): the linearised advection of
/// the perturbation scalar, forward -u'.grad S - (U.grad + i m rho W) s', adjoint
/// (U.grad + i m rho W) s' (rho = 1/r, 1 on the axis, in axisymmetric runs; in planar runs
/// the transpose of the forward transport, exact on any element), into ds and
/// ds_imag (scalar numbering, overwritten). The adjoint of the forward coupling -u'.grad S
/// acts on the momentum equations: add_adjoint_scalar_gradient.
void advection_rhs_2d_pert_scalar(const RunState& state, const MeshOps& mesh_ops,
                                  const PertScalarBase& base, const PertScalarPart& re,
                                  const PertScalarPart* im, double m, std::span<double> ds,
                                  std::span<double> ds_imag, bool forward,
                                  std::vector<double>& elem);

/// The buoyancy of one part of the perturbation scalar s (scalar numbering) in the forward
/// x-momentum equation: du += b s (u numbering), b = BOUSS_SIGN x BOUSS_COEFF.
void add_buoyancy(const MeshData& mesh, double b, std::span<const double> s, std::span<double> du);

/// Its adjoint, the transpose in the energy inner product: ds += b u (scalar numbering, u
/// in the u numbering), the term of the adjoint scalar equation.
void add_adjoint_buoyancy(const MeshOps& mesh_ops, double b, std::span<const double> u,
                          std::span<double> ds);

/// The adjoint of the forward coupling -u'.grad S of the scalar equation, the transpose in
/// the energy inner product: du += -s grad S in the u and dv in the v numbering (rates,
/// like the advection terms), s one part of the adjoint scalar, base_s the base scalar.
void add_adjoint_scalar_gradient(const MeshOps& mesh_ops, std::span<const double> base_s,
                                 std::span<const double> s, std::span<double> du,
                                 std::span<double> dv, std::vector<double>& elem);

/// The boundary term of the adjoint of the advection of one component by the base flow
/// (u, v, in their own numberings): out[g] -= sum over the sides of the mesh on which the
/// component (`field`, numbered by `num`, free below `nhomog`) is free (Neumann or outlet)
/// of the quadrature-weighted (U.n) x[g], in the units of the element sums before the
/// inverse mass (see pert_advect.cpp).
void add_adjoint_outflow_term(const RunState& state, const MeshOps& mesh_ops, BcField field,
                              std::span<const int> num, int nhomog, std::span<const double> u,
                              std::span<const double> v, std::span<const double> x,
                              std::span<double> out);

/// The first boundary side for which the adjoint equations have no boundary condition
/// built, described for a message ("" when every side has one): a side on which a
/// velocity component normal to it is free (Neumann or outlet) while the pressure is not
/// held (neither Dirichlet nor outlet). There the forward field's boundary term holds the
/// pressure times the normal velocity, which no adjoint condition on the velocity alone
/// removes. Without normals (before `init`) every free component counts as normal.
std::string adjoint_unsupported_side(const MeshData& mesh, const BoundaryNormals& normals);

/// DO_TIME_STEP_FLOQ: advances field k by one step (the driver has rotated the levels), at
/// the order its levels allow (timeint/level_history.hpp); u_est, v_est (w_est with swirl,
/// s_est with a scalar) are the driver's extrapolated base flow of the new level. The new
/// level is left in column k of _G3 (the scalar perturbation's too); the pressure in
/// column k of pp_g (and pp_imag_g with swirl). `team_loops`: the field is stepped alone,
/// outside any parallel region, and its element loops and solves may use the threads (the
/// values are the same either way).
void do_time_step_floq(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                       const Problem& problem, const Fields& fields, int k, bool forward,
                       std::span<const double> u_est, std::span<const double> v_est,
                       std::span<const double> w_est, std::span<const double> s_est,
                       PertStepWork& work, bool team_loops = false);

/// The same for runs without swirl.
inline void do_time_step_floq(const RunState& state, StepTimers& timers,
                              const MeshSolve& mesh_solve, const Problem& problem,
                              const Fields& fields, int k, bool forward,
                              std::span<const double> u_est, std::span<const double> v_est,
                              PertStepWork& work) {
  do_time_step_floq(state, timers, mesh_solve, problem, fields, k, forward, u_est, v_est, {}, {},
                    work);
}

/// An nperel x nperel matrix on every element, held by rows of its nonzero entries: row i
/// of element e holds entries first(e, i) to last(e, i) - 1, their columns (element-local
/// nodes) ascending. A derivative's row reads only the nodes on the tensor lines through
/// its node (at most 2n - 1 of the n^2, n on an element whose sides lie along the axes):
/// dense matrices would hold mostly zeros, 21 MB of them on 200 elements of 9 nodes a side.
struct ElementRows {
  int np = 0;
  std::vector<std::uint32_t> start;  ///< per element node (e np + i), one past the last too
  std::vector<std::uint16_t> at;     ///< the column of each entry
  std::vector<double> val;           ///< its value

  std::size_t first(int e, int i) const { return start[std::size_t(e) * np + i]; }
  std::size_t last(int e, int i) const { return start[std::size_t(e) * np + i + 1]; }

  /// out[j] += sum_i D[i][j] x[i] for the matrix D of element e, the rows taken in
  /// ascending order (those where x is zero skipped), as the dense product took them.
  void add_transposed(int e, std::span<const double> x, std::span<double> out) const;

  /// The transposed matrices, held the same way: row j of element e holds column j's
  /// entries, their rows ascending.
  ElementRows transposed() const;
};

/// The matrices of d/dx and d/dy on every element (row i the derivative at node i), which
/// the transposed step applies transposed.
struct ElementDerivatives {
  int np = 0;
  ElementRows dx, dy;

  /// tx[j] = sum_i Dx[i][j] t[i] and ty[j] = sum_i Dy[i][j] t[i] on element e.
  void transposed_element(int e, std::span<const double> t, std::span<double> tx,
                          std::span<double> ty) const;
};
/// The entries that are not zero of d/dx and d/dy of the element-local unit vectors. A
/// length_error (which a command reports as memory that is short) where an element's nodes
/// outnumber the 16-bit columns (past 256 a side), whose dense matrices would have filled
/// 70 GB, or where a matrix's entries outnumber the 32-bit row starts.
ElementDerivatives element_derivatives(const MeshOps& mesh_ops);

/// The transpose, in the mass-matrix inner product, of the forward linearised advection of
/// an axisymmetric perturbation of wavenumber m about the base flow (its w empty without
/// swirl), whose element derivatives the caller has formed: given the adjoints of the real
/// and imaginary parts of its results (a_re, a_im; a component absent where the forward
/// term forms none), the adjoints g_re, g_im (overwritten; empty where not wanted) of the
/// parts it read. Exact on every element, the axis included (see axi_advect_transpose.cpp).
void transposed_axi_advection(const RunState& state, const MeshOps& mesh_ops,
                              const FlowVectors& flow, const ElementDerivatives& d,
                              const PertVelocity& base, double m, const PertVelocity& a_re,
                              const PertVelocity& a_im, const PertResult& g_re,
                              const PertResult& g_im);

/// A forward step as the transposed step repeats it: its order, its length (half the
/// run's step in a start's half steps) and the split of the step it belongs to.
struct TransposedStep {
  int order = 1;
  double dt = 0.0;
  int split = 1;
  double friction = 0.0;  ///< the quasi-two-dimensional friction coefficient at its time
  int order_s = 1;        ///< the scalar's order in it
  int levels_held = 3;    ///< the levels of the field's history it started from (at most 3)
  int half = 0;           ///< 1, 2: a start's first or second half step
  /// A start's half steps: the adjoint of the whole step's new level, which gains that of
  /// the pressure condition's viscous term the first half step reads from it and of the
  /// open sides' terms both read from it.
  PertCotangents* whole = nullptr;
  /// The number of the forward step it answers in its integration (1 its first; 0 not
  /// known): the open sides take that step's way.
  int step = 0;
};

/// What the transposed step does not cover in this run, for a message ("" when it covers
/// it): it is built for planar and axisymmetric runs of a frozen or reconstructed base flow
/// (every azimuthal wavenumber, with or without the viscous substep; with swirl, `axirotate`
/// included; symmetry boundaries; the `rotate` frame, which acts about a frozen flow only),
/// with a scalar at any order of its own, with swirl too: frozen, rebuilt by the
/// reconstruction, or stepped with the perturbations about it (the driver then reads it
/// back as the forward steps read it, run/stability_drivers.cpp).
const char* transposed_adjoint_unsupported(const RunState& state, const MeshData& mesh);

/// The transpose of one forward step of field k (both component sets with swirl, coupled by
/// its advection, set 0 alone otherwise) in the energy inner product:
/// given the adjoint c3 of the step's new level (consumed: left undefined), adds to lev[0], lev[1],
/// lev[2] the adjoints of the levels the step read (newest first): the stages of do_time_step_floq
/// (pert_stages.hpp) in the reverse order, each transposed, about the step's base flow
/// u_base, v_base (s_base the base scalar), whose element derivatives d the caller has
/// formed. The adjoints are those of the mass-matrix inner product, the driver converting
/// to and from the r-weighted energy's in axisymmetric runs.
void transposed_step_floq(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                          const Problem& problem, const Fields& fields, int k,
                          const TransposedStep& ts, std::span<const double> u_base,
                          std::span<const double> v_base, std::span<const double> s_base,
                          const ElementDerivatives& d, PertCotangents& c3,
                          const std::array<PertCotangents*, 3>& lev, PertStepWork& work);

}  // namespace dorun
