// SPDX-License-Identifier: GPL-2.0-or-later
// The mesh alone as a Tecplot file: one finite-element zone whose points are the geometry
// nodes and whose cells are the linear sub-elements joining neighbouring nodes inside
// each spectral element; the only variables are the coordinates.
#pragma once

#include <iosfwd>
#include <string_view>

namespace dorun {

struct InputFiles;
struct MeshData;

/// TEC_MESH: writes the mesh to file_name (text layout with the ".dat" name rule when
/// text is set, binary otherwise), with its progress lines on out. False when no file
/// was written (the reason has been printed); never one of the run's inputs.
bool tec_mesh(const MeshData& mesh, const InputFiles& inputs, std::string_view file_name, bool text,
              std::ostream& out);

}  // namespace dorun
