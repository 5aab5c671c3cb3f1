// SPDX-License-Identifier: GPL-2.0-or-later
// Time step drivers: two-dimensional (planar and axisymmetric runs) and three-dimensional
// (hexahedral meshes).
//
// Stiffly stable splitting scheme of order J = 1..3 of [1]: per step
//   u^ = sum_q alpha_q u^(n-q) + dt * N(u*)       (explicit advection and body forces on
//                                                  the extrapolated estimate u*)
//   u^^ = u^ - dt grad p,  lap p = div u^ / dt   (pressure substep, the high-order
//                                                  Neumann condition of [1], [2] on
//                                                  the boundary)
//   (gamma_0 - dt/Re lap) u^(n+1) = u^^          (implicit viscous substep)
// The four time levels of each field rotate by exchanging storage, the estimate u* is the
// J-th order extrapolation of the stored levels carrying the new boundary values, and the
// work of one step runs as a loop over tasks (scalar, base flow, perturbation fields) that
// is parallel when more than the base flow is integrated.
//
// The base flow's substeps are reached through BaseFlowSubsteps (timeint/ti_step.hpp), so
// that the driver can be exercised with simple stand-ins.
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
// [2] Orszag, S. A., Israeli, M. and Deville, M. O. 1986 Boundary conditions for
//     incompressible flows. J. Sci. Comput. 1, 75-111.
#pragma once

#include <iosfwd>
#include <string>

#include "core/owner_views.hpp"
#include "timeint/ti_step.hpp"

namespace dorun {

struct MeshData;
struct Run;
struct RunState;

/// TIME_STEP_2D: advances the run by n steps (none for n < 1), forward in time or, with
/// forward false, backward. Prints the status lines; the stopping criterion may end the
/// call early. A step whose new values are not finite is undone: the divergence report is
/// printed and Diverged thrown, the run left as of the step before.
void time_step_2d(Run& run, int n, bool forward, std::ostream& out);
void time_step_2d(Run& run, int n, bool forward, std::ostream& out, const BaseFlowSubsteps& subs);

/// Opens one empty parallel region of the team the next step's regions open with (that of
/// the first step of a `step` command, as time_step_2d or the SE/Fourier driver sizes
/// it), so that the OpenMP runtime keeps that team: the runtime makes a team anew only for
/// a region of another size than the last one's, and ends the program when the team's
/// allocation fails. With the team held, a step makes none, and every allocation of a step
/// may fail into an undone step; this region's own may still end the program, but between
/// commands, as a region of `init` may. Nothing is opened inside a region, nor for a team
/// of one thread (such a region makes no team).
void hold_step_team(Run& run);

/// Prints the notes of the ways the open sides of the base flow, the perturbation fields
/// and the SE/Fourier modes took (numerics/open_side_influences.hpp) since the last call: the
/// command interpreter's, once a command's output is done.
void write_open_side_notes(Run& run, std::ostream& out);

/// The team the next step's regions open with (see hold_step_team); 0 inside a region or
/// before the perturbation fields are set up. A command's regions between or around its
/// steps (the Arnoldi kernels, the transposed steps) open with it too
/// (`const BlasThreads team(next_step_threads(run))`, one thread where the steps run on
/// one), so that they leave the runtime the steps' team and it builds none for them.
int next_step_threads(Run& run);

/// TIME_STEP_3D: advances a run on a hexahedral mesh by n steps (none for n < 1), always
/// forward in time. The same scheme and phases as the two-dimensional driver, with the
/// third velocity component, one pass per step, the scalar step run before the base flow's
/// on the calling thread (so the element loops of both may be parallel) and buoyancy read
/// from the new scalar level; no perturbation fields, inflow profile, quasi-two-dimensional
/// friction, Lorenz force or rotating-frame terms.
void time_step_3d(Run& run, int n, std::ostream& out);
void time_step_3d(Run& run, int n, std::ostream& out, const BaseFlowSubsteps& subs);

/// The largest changes of one step: base velocity, scalar, perturbation velocities (both
/// component sets) and perturbation scalars; a group that is off is not read.
struct StepChanges {
  double vel = 0.0, s = 0.0, pert_vel = 0.0, pert_s = 0.0;
};

/// DIVERGENCE_CHECK_2D: throws Diverged (at the run's time) when a group of fields holds a
/// NaN or an infinity in its newest level. A group is scanned when its change is 0, not a
/// number or infinite (or when nonfinite_seen says a measure met such a value).
void divergence_check_2d(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                         const StepChanges& changes, bool nonfinite_seen);

/// The report of a diverged step, once the driver has undone it: the divergence message
/// (time stepping stopped, a smaller time step advised), the time the step reached and the
/// time of the flow kept. Where `cause` names a likely cause that a smaller step does not
/// cure (open_sides_divergence_cause), the message advises no smaller step and gives it.
void divergence_report(double t_reached, double t_kept, std::ostream& out,
                       const std::string& cause = {});

}  // namespace dorun
