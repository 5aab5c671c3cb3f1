// SPDX-License-Identifier: GPL-2.0-or-later
// Text exports of the mesh and the flow: the node coordinates (`meshpts`) and the Semtex
// ASCII field file (`save -h`).
#pragma once

#include <iosfwd>
#include <string>

#include "core/owner_views.hpp"

namespace dorun {

struct RunState;
struct ConfigData;
struct InputFiles;
struct MeshData;

/// A real in 25 characters with 17 significant digits, in the Fortran G form; an exponent
/// beyond 99 in magnitude keeps its "E" (0.1...E-100), so that C readers still see one
/// number per field.
std::string export_real(double x);

/// WRITE_MESH_POINTS: the title line ("n", "x", "y" and, on a hexahedral mesh, "z", each
/// right-adjusted in 25 characters), then one line per geometry node: its number from 1
/// and its coordinates. Prints `     Writing mesh points to file "<name>".` Returns false
/// after a printed error when the file cannot be created or written; the run goes on.
bool write_mesh_points(const MeshData& m, const InputFiles& files, const std::string& file_name,
                       std::ostream& out);

/// SAVE_SEMTEX_ASCII: writes the base flow (field 0) or perturbation field `floq_mode`
/// (lowered to the field count) as a Semtex ASCII field file named from `file_name` with
/// "_semtex_ascii" put before the extension of its file part: a ten-line header (session,
/// creation date, "Nr Ns Nz Nel", step, time, time step, kinematic viscosity, beta (1 for
/// the base flow, the field's wavenumber for a perturbation field), fields written,
/// format), then per element one line "u v w p" per node, the index along the side from
/// vertex 1 to vertex 2 fastest, then along the side from vertex 1 to vertex 4. A
/// perturbation field gives u, v and p with the imaginary part of w, the set every field
/// holds; the base flow without w a zero w. Prints nothing on success; returns false after
/// a printed error, writing nothing, for a negative field number, a three-dimensional mesh,
/// an SE/Fourier run, missing fields or a file that cannot be created.
bool save_semtex_ascii(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                       const ConfigData& cfg, const InputFiles& files, const std::string& file_name,
                       int floq_mode, std::ostream& out);

}  // namespace dorun
