// The field file (save -o, load -o): a 40-byte header and whole element-local vectors,
// without magic, version or record markers.
//
//   int32 solver ID (1 quadrilaterals, 2 hexahedra), element count, nodes per element side,
//         plane count (0; the SE/Fourier mode count in SE/Fourier files)
//   real64 t, dt, rkv
//   then, each of nelem * n^d reals in element-local order: with -m the coordinates x, y
//   (z on a 3D mesh); u3, v3, [w3], p, u2, v2, [w2], u1, v1, [w1], the w vectors present
//   on a 3D mesh or with the w velocity active. The scalar is not stored.
//
// Which vectors follow is not recorded: the reader derives it from its own options and
// state, so before anything changes it checks that the file's size is exactly what the
// header and those options make it, and names the likely cause (a missing or extra -m)
// when it is not. The writer writes through a temporary file renamed over the target.
//
// Perturbation fields and SE/Fourier modes are not written or placed by this build:
// such a save is refused, and such a load is read and checked, then refused.
#pragma once

#include <iosfwd>

#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"

namespace dorun {

struct Run;

inline constexpr int kFieldHeaderBytes = 40;

/// SAVE_FIELD: writes the base flow (with the node coordinates first for iscoords) to a
/// field file; numbered names share their counters with the restart files. Prints what
/// it saves; false after a printed error, with no file of the target name created or
/// changed.
bool save_field(Run& run, const SaveArgs& args, std::ostream& out);

/// LOAD_FIELD: loads a field file into the three newest base-flow levels and the
/// pressure, re-interpolating from another element order or (stored_coords) from the
/// stored mesh; sets t, dt and rkv from the file. The scale and replace options of the
/// restart reader do not apply. Returns kLoadOk or a negative code after a printed
/// refusal that changed nothing; fields_loaded tells whether the base flow was filled.
LoadResult load_field(Run& run, const LoadArgs& args, std::ostream& out);

}  // namespace dorun
