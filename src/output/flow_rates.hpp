// SPDX-License-Identifier: GPL-2.0-or-later
// Flow rates through every boundary and scalar fluxes through every boundary of a two- or
// three-dimensional mesh, appended to text tables ("flowrate.dat", "flux_scalar.dat").
#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

#include "core/owner_views.hpp"

namespace dorun {

struct FlowVectors;
struct MeshData;
struct RunState;
struct InputFiles;

/// Integral of u . n over the sides of each boundary number 1 .. nbndry (entry b - 1), n
/// pointing out of the domain, so outflow counts positive: per unit depth in a planar
/// run, over the full revolution (2 pi r) in an axisymmetric one, and over the span of an
/// SE/Fourier run (span r when axisymmetric) from its spanwise-mean velocity. Numbers
/// that no side carries give 0. Needs an initialised run on a two-dimensional mesh.
std::vector<double> flow_rates_2d(const RunState& state, const MeshOps& mesh_ops,
                                  const FieldsRead& fields);

/// The same over the faces of a hexahedral mesh (u, v, w; no 2 pi r or span factor).
std::vector<double> flow_rates_3d(const MeshOps& mesh_ops, const FlowVectors& flow);

/// Integrals of ds/dn and of |ds/dn| over the sides of each boundary number (no
/// diffusivity: the bare normal gradient), weighted by 2 pi r in axisymmetric runs; in
/// SE/Fourier runs those of the spanwise-mean scalar over the span (span r when
/// axisymmetric).
struct ScalarFluxes {
  std::vector<double> flux, abs_flux;
};

/// The scalar fluxes of the newest scalar level. Needs an initialised run with a scalar
/// field (run_has_scalar_field).
ScalarFluxes scalar_fluxes_2d(const RunState& state, const MeshOps& mesh_ops,
                              const FieldsRead& fields);

/// The same over the faces of a hexahedral mesh.
ScalarFluxes scalar_fluxes_3d(const RunState& state, const MeshOps& mesh_ops,
                              const FieldsRead& fields);

/// Whether the run holds a scalar field to take fluxes of (its numbering and newest level,
/// or newest modes in an SE/Fourier run).
bool run_has_scalar_field(const RunState& state, const MeshData& mesh, const FieldsRead& fields);

/// WRITE_FLOW_RATES_2D: prints which field is used, then appends t and the flow rate of
/// every boundary number to the table file_name.
void write_flow_rates_2d(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                         const InputFiles& files, std::string_view file_name, std::ostream& out);

/// WRITE_FLOW_RATES_3D: the same table on a hexahedral mesh, without the line naming the
/// field.
void write_flow_rates_3d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                         const InputFiles& files, std::string_view file_name, std::ostream& out);

/// WRITE_SCALAR_FLUXES_2D: prints which field is used, then appends t, the fluxes and the
/// absolute fluxes of every boundary number to the table file_name.
void write_scalar_fluxes_2d(const RunState& state, const MeshOps& mesh_ops,
                            const FieldsRead& fields, const InputFiles& files,
                            std::string_view file_name, std::ostream& out);

/// WRITE_SCALAR_FLUXES_3D: the same table on a hexahedral mesh, without the line naming
/// the field.
void write_scalar_fluxes_3d(const RunState& state, const MeshOps& mesh_ops,
                            const FieldsRead& fields, const InputFiles& files,
                            std::string_view file_name, std::ostream& out);

}  // namespace dorun
