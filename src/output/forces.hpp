// SPDX-License-Identifier: GPL-2.0-or-later
// Forces that the fluid exerts on one boundary of a two- or three-dimensional mesh and
// moments on a two-dimensional one, appended to text tables ("forces.dat", "moments.dat").
#pragma once

#include <iosfwd>
#include <string_view>

#include "core/owner_views.hpp"

namespace dorun {

struct FlowVectors;
struct RunState;
struct InputFiles;

/// Pressure and viscous parts of the force on a boundary, per unit density: the pressure
/// part is the integral of p n, the viscous part minus the integral of tau . n with
/// tau = (1/rkv)(grad u + grad u^T), n pointing out of the fluid.
struct BoundaryForces {
  double p_x = 0.0, visc_x = 0.0, p_y = 0.0, visc_y = 0.0, p_z = 0.0, visc_z = 0.0;
};

/// The force on the element sides whose boundary number equals bndry, from the newest
/// velocity level and the total pressure (stored pressure minus the imposed uniform
/// gradient times position). Planar runs give it per unit depth, axisymmetric runs on
/// the surface of revolution (every term weighted by 2 pi r), where only the axial (x)
/// component is formed: the radial one of a body of revolution vanishes, and is 0.
/// In SE/Fourier runs the force on the whole span from the spanwise-mean (mode 0)
/// velocity and pressure, r-weighted in axisymmetric ones (whose span is the azimuthal
/// range). A number that no side carries gives zeros. Needs an initialised run on a
/// two-dimensional mesh.
BoundaryForces boundary_forces_2d(const RunState& state, const MeshOps& mesh_ops,
                                  const FieldsRead& fields, int bndry);

/// The force on the faces of a hexahedral mesh whose boundary number equals bndry (the
/// total pressure subtracting the imposed gradient's z part too). Needs an initialised
/// three-dimensional run.
BoundaryForces boundary_forces_3d(const RunState& state, const MeshOps& mesh_ops,
                                  const FlowVectors& flow, int bndry);

/// Planar runs: the z moment about (x0, y0) of the same force densities on the sides of
/// boundary bndry, counter-clockwise positive. Axisymmetric runs: the moment about the
/// symmetry axis (the only one a body of revolution feels), from the swirl's wall shear
/// stresses times r over the surface of revolution, positive in the sense of positive
/// swirl, whatever the centre; 0 without swirl.
double boundary_moment_2d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                          int bndry, double x0, double y0);

/// FORCES_OUTPUT_2D: appends the row t, Fp_x, Fvisc_x, Ftotal_x, Fp_y, Fvisc_y, Ftotal_y
/// for boundary bndry to the table file_name.
void forces_output_2d(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                      const InputFiles& files, int bndry, std::string_view file_name,
                      std::ostream& out);

/// FORCES_OUTPUT_3D: the same row with Fp_z, Fvisc_z, Ftotal_z added, on a hexahedral mesh.
void forces_output_3d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                      const InputFiles& files, int bndry, std::string_view file_name,
                      std::ostream& out);

/// MOMENT_OUTPUT_2D: appends the row t, M_z to the table file_name.
void moment_output_2d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                      const InputFiles& files, std::string_view file_name, int bndry, double x0,
                      double y0, std::ostream& out);

}  // namespace dorun
