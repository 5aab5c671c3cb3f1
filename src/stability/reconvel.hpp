// SPDX-License-Identifier: GPL-2.0-or-later
// Base-flow reconstruction: `reconstore` captures the newest base flow as one snapshot of
// a series and writes the series to a snapshot file at its last snapshot; `reconload`
// reads such a file and prepares it for replay in time (Fourier series over a period,
// polynomial or Akima interpolation between the snapshots); the step drivers then rebuild
// the base flow at every step instead of integrating it.
//
// Snapshot file: a 36-byte header (t0 f64; u, v, w, p, s presence as 4-byte logicals;
// node count NELEMENTAL i32; snapshot count i32), then per present field in the order
// u, v, w, p, s its NELEMENTAL x N element-local values, snapshot by snapshot, then the
// record of the snapshots' time step (the 8 characters "TIMESTEP" and dt as f64, NaN for a
// series over which dt changed), all little-endian without padding. Files written before
// the record was added end with the blocks; they load with no step.
#pragma once

#include <iosfwd>
#include <string>

#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "stability/reconvel_state.hpp"

namespace dorun {

struct FlowVectors;
struct InputFiles;
struct MeshData;
struct RunState;

/// RECONVEL_STORE: one snapshot of the series under way in recon (the first call of a
/// series fixes its count, file name, fields and start time); the last writes the file,
/// which may not replace one of the files the run reads.
void reconvel_store(Reconvel& recon, const RunState& state, const MeshData& mesh,
                    const FieldsRead& fields, const InputFiles& input_files, int nfields,
                    const std::string& filename, std::ostream& out);

/// RECONVEL_LOAD: reads a snapshot file and, when it is complete and matches the mesh,
/// replaces the loaded reconstruction, sets the run's time to the file's first snapshot and
/// switches reconstruction on. scheme: 0 Fourier, 1 polynomial, 2 Akima; tau: the period
/// (0) or the span from the first to the last snapshot (1, 2); keep_p: rebuild the
/// pressure too. False, with why on out and nothing changed, when the file is refused.
bool reconvel_load(Reconvel& recon, RunState& state, const MeshData& mesh, double tau, int scheme,
                   const std::string& filename, bool keep_p, std::ostream& out);

/// The base-flow fields of the loaded reconstruction at the run's time into their newest
/// levels (u, v, w) and the pressure, each when the reconstruction holds it.
void reconvel_rebuild_base(const ReconLoaded& rec, const RunState& state, FlowVectors& flow);

/// The scalar of the loaded reconstruction at the run's time into its newest level.
void reconvel_rebuild_scalar(const ReconLoaded& rec, const RunState& state, FlowVectors& flow);

/// What reconvel_rebuild_base and (with a rebuilt scalar) reconvel_rebuild_scalar would
/// write at time t, into `ahead` instead of the levels (which it only reads the sizes of).
void reconvel_rebuild_ahead(const ReconLoaded& rec, const RunState& state, const FlowVectors& flow,
                            double t, ReconAhead& ahead);

/// The base-flow fields (scalar false) or the scalar (true) of a rebuild made ahead into
/// their newest levels, the same values reconvel_rebuild_base or _scalar would write.
void reconvel_take_ahead(const ReconLoaded& rec, const RunState& state, FlowVectors& flow,
                         const ReconAhead& ahead, bool scalar);

}  // namespace dorun
