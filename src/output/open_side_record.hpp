// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' step counts that a restart file and a field file carry after their data,
// so that a run resumed from either takes at each step the way (two passes or the fixed
// point, numerics/open_side_influences.hpp) that the run continued would have taken:
//
//   "#!DOOPEN"          8 characters
//   N                   int32, the entries that follow (1 to kOpenSideRecordMost)
//   N entries           FIELD (int32: 0 the base flow, k perturbation field k, -1 the
//                       SE/Fourier modes), ORDER (int32), DT, RKV (real64), STEPS (real64,
//                       a whole number): the steps counted at that order, time step and
//                       viscosity since `init`; then what its two passes found there
//                       (OpenSideTwoPassWatch): UNSTABLE, GROWING (int32), D, LAST, LAMBDA (real64)
//
// A reader that knows the data's length ignores what follows it; a file without the record
// (written before it existed, or by another program) loads as it always did.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "numerics/open_side_influences.hpp"

namespace dorun {

class BinaryIn;
class BinaryOut;

inline constexpr std::string_view kOpenSideRecordMagic = "#!DOOPEN";
inline constexpr int kOpenSideRecordMost = 4096;
/// Bytes of a record of n entries.
inline constexpr std::int64_t open_side_record_bytes(std::int64_t n) {
  return 12 + 64 * n;
}

/// One owner's count (OpenSideStepCount) and whose it is.
struct OpenSideRecordEntry {
  int field = 0;  ///< 0 the base flow, k perturbation field k, -1 the SE/Fourier modes
  OpenSideStepCount count;
};

/// Writes the record of `entries` (nothing where there are none).
void put_open_side_record(BinaryOut& out, std::span<const OpenSideRecordEntry> entries);

/// What follows a file's data: none (nullopt) where nothing does; the entries where a whole
/// record does; an empty optional's opposite, `damaged`, where the bytes are no record.
struct OpenSideRecordRead {
  std::optional<std::vector<OpenSideRecordEntry>> entries;
  bool damaged = false;
};
/// Reads the record from `in`'s position to its end.
OpenSideRecordRead read_open_side_record(BinaryIn& in);

}  // namespace dorun
