// SPDX-License-Identifier: GPL-2.0-or-later
// The `init` sequence: the time step checked, the operators built, the boundary normals
// and lists, the flow vectors and their initial fields, the perturbation fields, the
// monitor files.
//
// After init_for_stepping the time steps find: the element operators, inverse masses and
// factorised boundary systems (Run::ops, Run::solver), boundary normals and lists
// (Run::normals, Run::bc_lists), every flow vector (Run::flow) with
//   _G3 = fields at t, _G2 at t - dt, _G1 at t - 2dt (Dirichlet values imposed), _G0 = 0,
//   p_g = pressure at t,
// the advection right-hand sides TimeInt::adv_u_rhs ... (allocated, values unset), the
// monitor files, and TimeInt::elem_loop_parallel, which says whether element loops may
// open their own parallel region.
#pragma once

#include <iosfwd>
#include <string>

namespace dorun {

struct MeshData;
struct Run;

/// Whether the element blocks init_for_stepping will allocate for the run's settings (every
/// perturbation field or SE/Fourier mode at once) fit in the machine's memory; if not,
/// says so on out, marks the command failed and returns false, having changed nothing.
bool operators_fit(const Run& run, std::ostream& out);

/// Whether the coefficients the Helmholtz operators add to the Laplacian (gamma0 RKV / dt for
/// the velocity, gamma0 / (dt x diffusivity) for the scalar) lie where a factorisation can
/// hold them; if not, says which values to change, marks the command failed and returns
/// false, having changed nothing.
bool helmholtz_coefficients_fit(const Run& run, std::ostream& out);

/// The fields held are about to be rewritten: until an init completes, none are held, nor
/// the perturbation fields kept for them beside those a `pert` has since made.
void release_held_fields(Run& run);

/// The likely cause of a divergence in a run whose sides let the flow leave with no
/// pressure condition (open_sides_without_pressure), which a smaller time step does not
/// cure: its lines, each ending in a newline; empty for any other run.
std::string open_sides_divergence_cause(const MeshData& mesh);

/// INIT_FOR_STEPPING: the whole of `init` before the particle set-up (see the file
/// comment). The time step is validated before any operator is built from it.
void init_for_stepping(Run& run, std::ostream& out);

}  // namespace dorun
