// SPDX-License-Identifier: GPL-2.0-or-later
// The restart file writer (SAVE_NEW): the parameters of the run and every stored time
// level of every active variable, gathered element by element, optionally followed by
// the node coordinates. Layout in output/restart_format.hpp.
//
// The file is written under a temporary name in the target's directory and renamed over
// the target only once the last byte is on disk and the file closed without error: a
// failed save (full disk, lost device) leaves the previous file of that name whole.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "core/owner_views.hpp"
#include "output/open_side_record.hpp"

namespace dorun {

struct MeshData;
struct RunState;
struct InputFiles;
struct SaveLoadState;

struct SaveArgs {
  std::string file_name = "ff_out.dat";
  bool isnumbered = false;  ///< insert "_" and the field's next sequence number
  int floq_mode = 0;        ///< 0 the base flow, k >= 1 perturbation field k
  bool iscoords = false;    ///< append the node coordinates
  /// The open sides' step counts of the owners saved, written after the data.
  std::vector<OpenSideRecordEntry> open_sides{};
};

/// SAVE_NEW: writes one restart file, printing the variable summary, the record count and
/// one progress line per record. A field number above the perturbation field count is
/// lowered to it. Returns true when the file was written; false after a printed error
/// (negative field number, fields missing, file not creatable or not written), in which
/// case no file of the target name was created or changed.
bool save_new(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
              SaveLoadState& saveload, const InputFiles& files, const SaveArgs& args,
              std::ostream& out);

struct RecordPlan;

/// The element-local values of a base-flow, coordinate or real perturbation record
/// (out.size() of them, gathered through the field's numbering; perturbation records from
/// field floq_mode); false, with out unspecified, when the run does not hold them all.
bool gather_record(const MeshData& mesh, const FieldsRead& fields, const RecordPlan& r,
                   std::span<double> out, int floq_mode = 0);

}  // namespace dorun
