// SPDX-License-Identifier: GPL-2.0-or-later
// The field file (save -o, load -o): a 40-byte header and whole element-local vectors,
// without magic, version or record markers.
//
//   int32 solver ID (1 quadrilaterals, 2 hexahedra), element count, nodes per element side,
//         plane count (0; the SE/Fourier mode count in SE/Fourier files)
//   real64 t, dt, rkv
//   then, each of nelem * n^d reals in element-local order: with -m the coordinates x, y
//   (z on a 3D mesh); u3, v3, [w3], p, u2, v2, [w2], u1, v1, [w1], the w vectors present
//   on a 3D mesh or with the w velocity active. A perturbation field (-k) stores its first
//   component set so, w (the imaginary part) always present, and with the w velocity
//   active its second set after it: u3, v3, w3, u2, v2, w2, u1, v1, w1 (imaginary parts
//   of u and v, real part of w; no pressure). The scalar is not stored.
//
// Which vectors follow is not recorded: the reader derives it from its own options and
// state, so before anything changes it checks that the file's size is exactly what the
// header and those options make it, and names the likely cause (a missing or extra -m)
// when it is not. The writer writes through a temporary file renamed over the target.
//
// In an SE/Fourier run the file holds instead, after a header with the plane count, the
// modes of u, v, w (levels 3, 2, 1) and of the pressure, each an element-local vector of
// as many complex columns as planes; such a file loads only at the same element order and
// element count.
#pragma once

#include <iosfwd>

#include "core/owner_views.hpp"
#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"

namespace dorun {

struct FunctionStore;
struct ConfigData;
struct MeshData;
struct RunState;
struct InputFiles;
struct SaveLoadState;

inline constexpr int kFieldHeaderBytes = 40;

/// SAVE_FIELD: writes the base flow or perturbation field args.floq_mode (lowered to the
/// field count), with the node coordinates first for iscoords, or the SE/Fourier modes, to
/// a field file; numbered names share their counters with the restart files. Prints what
/// it saves; false after a printed error, with no file of the target name created or
/// changed.
bool save_field(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                SaveLoadState& saveload, const InputFiles& files, const SaveArgs& args,
                std::ostream& out);

/// LOAD_FIELD: loads a field file into the three newest base-flow levels and the
/// pressure, setting t, dt and rkv from the file, or (args.floq_mode lowered to the field
/// count, when above 0) into those of perturbation field floq_mode, marking it loaded;
/// re-interpolating from another element order or (stored_coords) from the stored mesh.
/// The scale and replace options of the restart reader do not apply. Returns kLoadOk or a
/// negative code after a printed refusal that changed nothing; fields_loaded tells whether
/// a field was filled.
LoadResult load_field(RunState& state, const MeshData& mesh, ConfigData& cfg,
                      const FunctionStore& functions, const Fields& fields, const LoadArgs& args,
                      std::ostream& out);

}  // namespace dorun
