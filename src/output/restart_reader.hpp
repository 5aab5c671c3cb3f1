// SPDX-License-Identifier: GPL-2.0-or-later
// The restart file reader (LOAD_NEW): loads a restart file of either version into the base
// flow (or, once those fields are part of the build, into one perturbation field or the
// SE/Fourier modes), replacing or adding to what is held, with a scale factor.
//
// Nothing in memory changes until the whole file is known to be sound. The first pass
// reads the header and every record's fields, bounds every count and length by the bytes
// the file holds, checks the parameters and matches the file to the mesh; the second pass
// reads the values into buffers, which are re-interpolated when the file was saved at
// another element order on the same elements, or (with stored_coords) on another mesh
// whose node coordinates it holds; only then are the parameters applied and the records
// placed. A file that is truncated, damaged, foreign, or of another element count without
// coordinates to map it by, is refused with a message and a negative code and leaves
// every field as it was.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/owner_views.hpp"
#include "output/open_side_record.hpp"

namespace dorun {

struct FunctionStore;
struct ConfigData;
struct MeshData;
struct RunState;

struct LoadArgs {
  std::string file_name = "ff_in.dat";
  int floq_mode = 0;           ///< 0 the base flow (or the stored modes), k perturbation field k
  double scale = 1.0;          ///< every loaded value is multiplied by it
  bool replace = true;         ///< false: loaded values are added to the held ones
  bool stored_coords = false;  ///< the file's node coordinates map it onto this mesh
};

/// Error codes of a load. -1 (no restart-file magic) is the one after which the file may
/// be tried as a field file; the others are restart files that cannot be loaded.
enum LoadCode : int {
  kLoadOk = 0,
  kLoadBadHeader = -1,     ///< the file does not begin with "#!DORUN"
  kLoadBadCount = -2,      ///< NUM_FIELDS negative or beyond what the file can hold
  kLoadBadFieldId = -3,    ///< a record is neither a parameter nor a data record
  kLoadBadParamId = -4,    ///< a parameter record names no known parameter
  kLoadMismatch = -5,      ///< another element count and no mapping by coordinates
  kLoadBadVarType = -6,    ///< a data record's value kind is unknown
  kLoadBadWhichVar = -7,   ///< a data record names no variable its kind can hold
  kLoadTruncated = -8,     ///< the file ends inside its header or a record, or changed
  kLoadInconsistent = -9,  ///< sizes, parameters or targets that cannot be right
  kLoadCannotOpen = -10,   ///< the file cannot be opened
  kLoadBadTarget = -11,    ///< the field number names no field of this run
};

struct LoadResult {
  int code = kLoadOk;
  bool fields_loaded = false;  ///< at least one data record was placed
  /// The open sides' step counts the file carries after its data (output/open_side_record.hpp);
  /// none in a file without them.
  std::optional<std::vector<OpenSideRecordEntry>> open_sides;
};

/// The field that a load with field number k fills, by the checks both file formats share:
/// k above the last perturbation field (or in an SE/Fourier run the highest mode) is
/// lowered to it with a warning; a negative k, or k >= 1 in a run with neither
/// perturbation fields nor modes, is refused with an error line (no value).
std::optional<int> load_target(const RunState& st, int k, std::ostream& out);

/// LOAD_NEW: prints its progress and any failure, and returns the code.
LoadResult load_new(RunState& state, const MeshData& mesh, ConfigData& cfg,
                    const FunctionStore& functions, const Fields& fields, const LoadArgs& args,
                    std::ostream& out);

/// Takes the loaded time, time step and viscosity (those given) into the run. When the
/// solver was initialised with another time step or viscosity, says so and clears the
/// initialised state: its factorised operators hold the old ones.
void apply_loaded_parameters(RunState& st, std::optional<double> t, std::optional<double> dt,
                             std::optional<double> rkv, std::ostream& out);

/// Where a buffered record goes (the route choice of the record loops).
enum class LoadRoute {
  ignored,
  base_flow,
  se_fourier_real,
  se_fourier_complex,
  pert_real,
  pert_complex
};

/// The route of a data record of the given kind, variable and mode number, for target
/// field floq_mode in a run with these flags; coordinates and scalar records of a run
/// without a scalar are ignored. whichvar must be valid for the kind.
LoadRoute route_record(bool complex, int whichvar, int varplane, int floq_mode, bool isfourier3d,
                       bool scalar_active, int maxfourier_mode);

}  // namespace dorun
